#include <QCoreApplication>
#include <gmock/gmock.h>

// main() for test binaries that need an event loop but no widgets.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
