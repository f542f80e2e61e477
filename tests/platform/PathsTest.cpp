/*
 * Points HOME at a temporary directory and checks where data, logs and settings land under the XDG
 * rules, then that the data directory is created with mode 0700.
 */
#include "platform/Paths.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(Paths, FollowXdgVariablesAndFallBackToHome)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_DATA_HOME");
    // A relative XDG value counts as unset, so logs fall back under HOME.
    qputenv("XDG_STATE_HOME", "relative/ignored");
    qputenv("XDG_CONFIG_HOME", (home.path() + "/cfg").toUtf8());

    EXPECT_EQ(Paths::dataDirectory(), home.path() + "/.local/share/Tamberlyn");
    EXPECT_EQ(Paths::logDirectory(), home.path() + "/.local/state/Tamberlyn/Logs");
    EXPECT_EQ(Paths::settingsDirectory(), home.path() + "/cfg/Tamberlyn");

    ASSERT_TRUE(Paths::makePrivateDirectory(Paths::dataDirectory()));
    struct stat info {};
    ASSERT_EQ(::stat(Paths::dataDirectory().toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}
