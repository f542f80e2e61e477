#pragma once

#include "app/SessionBackend.h"
#include "model/KubeVirtVM.h"
#include "model/SavedConnection.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The connect operations of a terminal session (SSH, pod shell, serial console). Each returns
// at once; the session connects in a task of its own and reports through its state.
class TerminalSession : public SessionBackend
{
public:
    using SessionBackend::SessionBackend;
    virtual void connectDirect(const QString &host, quint16 port, const QString &username, const QString &password) = 0;
    virtual void connectExec(const QUrl &apiServerURL, const QString &namespace_, const QString &podName,
                             const std::optional<QString> &container, const QString &token,
                             const std::optional<QByteArray> &caData) = 0;
    virtual void connectConsole(const QUrl &url, const QString &token, const std::optional<QByteArray> &caData) = 0;
    virtual void connectViaPortForward(const KubeVirtVM &vm, const QString &podName, const QUrl &apiServerURL,
                                       const QString &token, const std::optional<QByteArray> &caData,
                                       const QString &username, const QString &password) = 0;
};

// An RDP session, made from its connection; connect() returns at once.
class RDPSession : public SessionBackend
{
public:
    using SessionBackend::SessionBackend;
    virtual void connect() = 0;
    virtual SavedConnection connection() const = 0;
};

// A VNC session: put into connecting before its tab exists, then connected over a virtual
// machine's WebSocket or directly; fail() records an error found before the connect.
class VNCSession : public SessionBackend
{
public:
    using SessionBackend::SessionBackend;
    virtual void setConnecting() = 0;
    virtual void connect(const QUrl &url, const QString &token, const std::optional<QByteArray> &caData) = 0;
    virtual void connectDirect(const QString &host, quint16 port) = 0;
    virtual void fail(const QString &message) = 0;
};

// Makes the session managers of each kind. A kind this build cannot make has no function; its
// flows then say so instead of opening a tab.
struct SessionFactory {
    std::function<std::shared_ptr<TerminalSession>()> terminal;
    // The connection and the name under which the server's certificate is trusted ("" for the
    // connection's host:port).
    std::function<std::shared_ptr<RDPSession>(const SavedConnection &, const QString &trustTarget)> rdp;
    std::function<std::shared_ptr<VNCSession>()> vnc;

    // The managers of this build.
    static SessionFactory standard();
};
