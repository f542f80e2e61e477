/*
 * Sets the offscreen Qt platform and points the data, state and config XDG folders into a new
 * temporary folder. The folder is returned, and qFatal stops the program if it cannot be made.
 */
#include "support/TestEnvironment.h"

#include <QtGlobal>

std::unique_ptr<QTemporaryDir> prepareTestEnvironment()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto home = std::make_unique<QTemporaryDir>();
    if (!home->isValid())
        qFatal("cannot create a temporary folder for the XDG directories");
    qputenv("XDG_DATA_HOME", (home->path() + "/data").toUtf8());
    qputenv("XDG_STATE_HOME", (home->path() + "/state").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home->path() + "/config").toUtf8());
    return home;
}
