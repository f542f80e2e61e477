#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// How one Xvnc is started.
struct XvncOptions {
    int width = 1024;
    int height = 768;
    // -SecurityTypes; with "VncAuth" the launcher writes a password file from vncPassword.
    QStringList securityTypes = { QStringLiteral("None") };
    QString vncPassword = QStringLiteral("secret");
    // Speaks only RFB 3.3 (-Protocol3.3).
    bool protocol33 = false;
    QStringList extraArguments;
};

// A running TigerVNC Xvnc on a free display ≥ 80 (no lock file, no socket), its RFB port on
// 127.0.0.1 chosen at run time, X clients only over its local socket. Ready once it listens for
// VNC connections and its X socket exists. The constructor throws std::runtime_error, naming Xvnc
// and with its output, when it cannot start; the destructor stops it and every client it started.
// Use on the thread that created it; the helpers block and run no event loop.
class XvncLauncher {
public:
    explicit XvncLauncher(XvncOptions options = {});
    ~XvncLauncher();
    XvncLauncher(const XvncLauncher &) = delete;
    XvncLauncher &operator=(const XvncLauncher &) = delete;

    // The X display, as DISPLAY takes it (":81").
    QString display() const { return QStringLiteral(":%1").arg(m_displayNumber); }
    int displayNumber() const { return m_displayNumber; }
    quint16 rfbPort() const { return m_rfbPort; }
    const XvncOptions &options() const { return m_options; }

    // The calling process's environment with DISPLAY set to this server.
    QProcessEnvironment clientEnvironment() const;

    // Runs an X client on this display to its end, with `input` on its standard input. Returns its
    // exit code, or -1 when it could not start or ran longer than timeoutMs (it is then killed);
    // its merged output goes to *output.
    int runClient(const QString &program, const QStringList &arguments, QString *output = nullptr,
        const QByteArray &input = {}, int timeoutMs = 10000) const;

    // Starts an X client that keeps running (xclip serving a selection); stopped by the destructor.
    // Returns nullptr when it could not start.
    QProcess *startClient(
        const QString &program, const QStringList &arguments, const QByteArray &input = {});

    // What Xvnc has written so far.
    QString output() const;

private:
    bool tryStart(int displayNumber, quint16 port, QString *failure);

    XvncOptions m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    std::vector<std::unique_ptr<QProcess>> m_clients;
    QString m_logPath;
    int m_displayNumber = 0;
    quint16 m_rfbPort = 0;
};
