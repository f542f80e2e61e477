#pragma once

#include <QString>

// Where the app keeps its files on Linux (XDG base directories).
namespace Paths {

// $XDG_DATA_HOME/Tamberlyn (default ~/.local/share/Tamberlyn): the JSON stores, known_hosts.
QString dataDirectory();

// $XDG_STATE_HOME/Tamberlyn/Logs (default ~/.local/state/Tamberlyn/Logs): the daily log files.
QString logDirectory();

// $XDG_CONFIG_HOME/Tamberlyn (default ~/.config/Tamberlyn): the settings folder.
QString settingsDirectory();

// Creates the folder and its parents; the last component gets mode 0700. Returns false on failure.
bool makePrivateDirectory(const QString &path);

} // namespace Paths
