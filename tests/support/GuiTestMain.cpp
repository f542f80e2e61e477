#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The main of test programs that build widgets: like the shared main, with a widget application
// on the offscreen platform.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // Nothing a test writes (logs, stores) may land in the real home folders.
    QTemporaryDir home;
    if (!home.isValid())
        qFatal("cannot create a temporary folder for the XDG directories");
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_STATE_HOME", (home.path() + "/state").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());

    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
