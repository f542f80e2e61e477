/*
 * Resolves the per-user data, state and config folders from the XDG base-directory variables,
 * falling back to fixed folders under the home directory. It also creates folders that only their
 * owner may open. Each getter appends its own app subfolder to the base that xdgBase picks.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

namespace {

QString xdgBase(const char *variable, const char *fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative paths in these variables.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    // An unset, empty or relative value lands here; for example XDG_DATA_HOME set to "data" still
    // gives the home directory plus "/.local/share".
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackUnderHome);
}

} // namespace

namespace Paths {

QString dataDirectory()
{
    return xdgBase("XDG_DATA_HOME", ".local/share") + QStringLiteral("/Tamberlyn");
}

QString logDirectory()
{
    return xdgBase("XDG_STATE_HOME", ".local/state") + QStringLiteral("/Tamberlyn/Logs");
}

QString settingsDirectory()
{
    return xdgBase("XDG_CONFIG_HOME", ".config") + QStringLiteral("/Tamberlyn");
}

bool makePrivateDirectory(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    // mkpath gives missing parents the default permissions and only the final folder gets
    // owner-only rwx, so a folder can exist and still make this return false.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                           | QFileDevice::ExeOwner);
}

} // namespace Paths
