#include <QApplication>
#include <gmock/gmock.h>

// main() for test binaries that show windows (offscreen in tests).
int main(int argc, char** argv)
{
    // Test discovery runs the binary outside ctest's environment; windows never need a
    // display here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
