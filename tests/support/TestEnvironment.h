#pragma once

#include <QTemporaryDir>

// Points the XDG folders into `home`, so that nothing a test writes (logs, stores, known_hosts)
// lands in the real home folders, and selects the offscreen platform. Call before the Qt
// application object is made.
inline void prepareTestEnvironment(const QTemporaryDir &home)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!home.isValid())
        qFatal("cannot create a temporary folder for the XDG directories");
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_STATE_HOME", (home.path() + "/state").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
}
