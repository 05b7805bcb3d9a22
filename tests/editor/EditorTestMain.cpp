#include <QApplication>
#include <gmock/gmock.h>

// The editor's tests drive real widgets, so they need a QApplication (offscreen platform).
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
