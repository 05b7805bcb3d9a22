#include <QApplication>
#include <gmock/gmock.h>

// The notice windows need a QApplication; the offscreen platform is set by the test
// registration.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
