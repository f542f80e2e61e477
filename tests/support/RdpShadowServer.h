#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The FreeRDP shadow server sharing an X display, on 127.0.0.1 and a free port, with HOME in a
// folder of its own (where it makes its TLS certificate: another HOME, another certificate).
// Stopped with the object.
class RdpShadowServer
{
public:
    RdpShadowServer() = default;
    ~RdpShadowServer();
    RdpShadowServer(const RdpShadowServer &) = delete;
    RdpShadowServer &operator=(const RdpShadowServer &) = delete;

    // Starts on `display` (":N"). Without `checkLogin` any login is taken over TLS; with it the
    // login is checked through PAM (and NLA is off). False with the reason in `error`.
    bool start(const QString &display, QString &error, bool checkLogin = false);

    // More command-line options for the next start (say "/sec:nla" for a server that accepts only NLA).
    void setExtraArguments(const QStringList &arguments) { m_extraArguments = arguments; }

    quint16 port() const { return m_port; }
    QString home() const { return m_home.path(); }

private:
    bool startOnce(const QString &display, QString &error, bool checkLogin);

    QTemporaryDir m_home;
    QProcess m_process;
    QStringList m_extraArguments;
    quint16 m_port = 0;
};

// A port on 127.0.0.1 that nothing listens on at the moment of the call.
quint16 freeLocalPort();
