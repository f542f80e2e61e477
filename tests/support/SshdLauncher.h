#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A running OpenSSH sshd on 127.0.0.1 (free port chosen at run time) that lets one local test
// account log in with a password. The account ("tmb<pid>...", comment "tamberlyn test pid=<pid>")
// is created for this launcher and deleted with it; accounts left behind by dead test processes
// are removed on start. Needs root. The constructor throws std::runtime_error naming sshd and the
// reason when it cannot start. Use on the thread that created it.
class SshdLauncher
{
public:
    SshdLauncher();
    ~SshdLauncher();
    SshdLauncher(const SshdLauncher &) = delete;
    SshdLauncher &operator=(const SshdLauncher &) = delete;

    quint16 port() const { return m_port; }
    QString username() const { return m_username; }
    QString password() const { return m_password; }
    // The public host key line ("ssh-ed25519 AAAA...").
    QString hostPublicKey() const;
    // What sshd wrote to its standard error so far (it logs with -e).
    QString log();

private:
    void createAccount();
    void deleteAccount();
    bool startDaemon(QString &failure);

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_process;
    QString m_log;
    QString m_username;
    QString m_password;
    quint16 m_port = 0;
    int m_uid = -1;
};
