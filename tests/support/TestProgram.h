#pragma once

#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

// Runs a test program's tests with a Qt application object of type `Application` (so that event
// loops, sockets, coroutines and, for QApplication, the clipboard work), and with XDG folders of
// its own, so that nothing a test writes (logs, stores) lands in the real home folders.
template <typename Application>
int runTestProgram(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir home;
    if (!home.isValid())
        qFatal("cannot create a temporary folder for the XDG directories");
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_STATE_HOME", (home.path() + "/state").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());

    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
