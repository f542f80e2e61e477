#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

struct ssh_session_struct;

// Trust on first use for SSH host keys, in OpenSSH's known_hosts format (written by libssh).
// verify() runs on a session's I/O thread; the other functions are pure.
namespace SSHKnownHosts {

// known_hosts in the data folder.
QString defaultPath();

// The name under which the key of a virtual machine's SSH server is kept: 40 hex digits of the
// SHA-256 of the API server URL, namespace and machine name, then ".vm.tamberlyn". Never the
// ephemeral local port of the forward.
QString vmHostAlias(const QUrl &apiServerURL, const QString &namespace_, const QString &vmName);

// The host field of an entry: "host" on port 22, else "[host]:port".
QString entryName(const QString &host, quint16 port);

// Creates the folder (0700) and the file (0600) when missing. False when it cannot.
bool preparePath(const QString &path);

// Checks the server key of a session whose host and port options name the entry. A known key
// passes; a new one is stored and its fingerprint logged. Returns the error text when the key
// must be refused (changed, of another type, or the file unusable).
std::optional<QString> verify(ssh_session_struct *session, const QString &host, quint16 port,
                              const QString &path,
                              const std::function<void(const QString &)> &logInfo);

} // namespace SSHKnownHosts
