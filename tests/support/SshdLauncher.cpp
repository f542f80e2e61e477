/*
 * Starts a private sshd for tests. The constructor checks for root and the sshd binary, removes
 * accounts left by dead test processes, and makes a host key in a temporary folder. It then
 * creates a uniquely named password account and starts sshd with a generated configuration that
 * allows only that account, retrying when the probed port was taken. createAccount must run before
 * startDaemon, because the configuration names the user. deleteAccount kills the account's
 * processes and removes it, and the destructor stops sshd first. Every failure is thrown by fail,
 * after cleaning up what already exists.
 */
#include "support/SshdLauncher.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 15'000;
const QString sshd = QStringLiteral("/usr/sbin/sshd");
const QString accountComment = QStringLiteral("tamberlyn test pid=");

// Every error here becomes a std::runtime_error prefixed with "sshd: ".
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(("sshd: " + message).toStdString());
}

// Runs a tool to its end; its exit code, or -1 when it did not run. `output` gets both streams.
int run(const QString &program, const QStringList &arguments, const QByteArray &input = {},
        QString *output = nullptr)
{
    QProcess process;
    // Standard output and standard error are merged, so `output` holds any error messages.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10'000))
        return -1;
    if (!input.isEmpty())
        process.write(input);
    // Closing the input marks its end, so tools that read until end of input (chpasswd) can
    // finish.
    process.closeWriteChannel();
    // A tool still running after 30 s is killed and counts as not run.
    if (!process.waitForFinished(30'000)) {
        process.kill();
        process.waitForFinished(5'000);
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // A crashed tool gives -1, so callers that check for 0 treat it as a failure.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// useradd and userdel take the account files' lock; under parallel tests they may find it held.
int runWithRetries(const QString &program, const QStringList &arguments, QString *output)
{
    int code = -1;
    for (int attempt = 0; attempt < 20; ++attempt) {
        code = run(program, arguments, {}, output);
        if (code == 0)
            return 0;
        // Sleeps 100–299 ms between the 20 attempts, so parallel programs do not retry in step.
        // The last exit code is returned if none succeeds.
        QThread::msleep(100 + QRandomGenerator::global()->bounded(200));
    }
    return code;
}

// Accounts of test processes that are gone.
void removeStaleAccounts()
{
    QFile passwd(QStringLiteral("/etc/passwd"));
    if (!passwd.open(QIODevice::ReadOnly))
        return;
    const QStringList lines = QString::fromUtf8(passwd.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char(':'));
        // Field 4 of a passwd line is the comment and field 0 is the user name. Lines with fewer
        // fields (such as the empty one after the final newline) are skipped.
        if (fields.size() < 5 || !fields[4].startsWith(accountComment))
            continue;
        bool ok = false;
        const pid_t pid = fields[4].mid(accountComment.size()).toInt(&ok);
        // An account is removed only when its pid gives ESRCH (no such process). A live process,
        // or one this program may not signal, keeps its account.
        if (!ok || pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        // One attempt, with the result ignored; a failed removal is left for a later run.
        run(QStringLiteral("/usr/sbin/userdel"), {QStringLiteral("-f"), fields[0]});
    }
}

// Ends the processes that run as `uid` (the shells of the test account), by their ids.
void killProcessesOf(int uid)
{
    // Numeric /proc entries are process ids, and the owner of /proc/<pid> is that process's user.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok)
            continue;
        struct stat info {};
        // A process that ends between the listing and stat makes stat fail and is skipped.
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &info) == 0
            && int(info.st_uid) == uid)
            ::kill(pid, SIGKILL);
    }
}

QString randomText(int length)
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString text;
    for (int i = 0; i < length; ++i)
        text += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return text;
}

// Counts the launchers made in this process, so each gets its own account name.
std::atomic<int> launcherCount{0};

} // namespace

SshdLauncher::SshdLauncher()
{
    // Root is needed for useradd, userdel, chpasswd, chown and /run/sshd.
    if (::geteuid() != 0)
        fail(QStringLiteral("the SSH test server needs root (test account, /run/sshd)"));
    if (!QFile::exists(sshd))
        fail(sshd + QStringLiteral(" is missing (install openssh-server)"));
    QDir().mkpath(QStringLiteral("/run/sshd"));
    // Clean-up runs before this launcher makes an account, so leftovers from crashed runs do not
    // pile up.
    removeStaleAccounts();

    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        fail(QStringLiteral("cannot create a temporary folder"));
    // The account's shell must reach its home inside the folder.
    QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                             | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                             | QFileDevice::ExeOther);
    QString output;
    // -N with an empty string gives an unencrypted key. ssh-keygen also writes host_ed25519.pub,
    // which hostPublicKey reads.
    if (run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                           QStringLiteral("-N"), QString(), QStringLiteral("-f"),
                                           m_dir->filePath(QStringLiteral("host_ed25519"))},
            {}, &output)
        != 0)
        fail(QStringLiteral("ssh-keygen failed: ") + output);

    // The account must exist first, since the configuration's AllowUsers names it.
    createAccount();
    QString failure;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startDaemon(failure))
            return;
        // Only a port clash is retried, because the probed port is released before sshd binds it.
        // Any other failure stops at once.
        if (!failure.contains(QStringLiteral("Address already in use")))
            break;
    }
    // A constructor that throws runs no destructor, so the account is removed here.
    deleteAccount();
    fail(QStringLiteral("did not start: ") + failure);
}

SshdLauncher::~SshdLauncher()
{
    // sshd gets a terminate request and 5 s to exit, then is killed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }
    deleteAccount();
}

void SshdLauncher::createAccount()
{
    const int serial = launcherCount++;
    // With pid 4321, the first launcher gets "tmb4321" and the second "tmb4321x1".
    m_username = QStringLiteral("tmb%1").arg(QCoreApplication::applicationPid());
    if (serial > 0)
        m_username += QStringLiteral("x%1").arg(serial);
    m_password = randomText(20);
    const QString home = m_dir->filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    QString output;
    // -M stops useradd making the home, which was made above. The pid in the comment lets
    // removeStaleAccounts find this account later.
    const QStringList arguments{QStringLiteral("-M"), QStringLiteral("-d"), home,
                                QStringLiteral("-s"), QStringLiteral("/bin/sh"),
                                QStringLiteral("-c"),
                                accountComment + QString::number(QCoreApplication::applicationPid()),
                                m_username};
    if (runWithRetries(QStringLiteral("/usr/sbin/useradd"), arguments, &output) != 0)
        fail(QStringLiteral("cannot create the test account: ") + output);
    const passwd *entry = ::getpwnam(m_username.toUtf8().constData());
    // The account exists by now, so it is deleted before throwing.
    if (!entry) {
        deleteAccount();
        fail(QStringLiteral("the test account does not resolve"));
    }
    // Stored so that deleteAccount can kill the account's processes; it stays -1 until resolution
    // succeeds.
    m_uid = int(entry->pw_uid);
    if (::chown(QFile::encodeName(home).constData(), entry->pw_uid, entry->pw_gid) != 0) {
        deleteAccount();
        fail(QStringLiteral("cannot hand the home folder to the test account"));
    }
    // chpasswd reads "user:password" lines from standard input.
    if (run(QStringLiteral("/usr/sbin/chpasswd"), {}, (m_username + ':' + m_password + '\n').toUtf8(),
            &output)
        != 0) {
        deleteAccount();
        fail(QStringLiteral("chpasswd failed: ") + output);
    }
}

void SshdLauncher::deleteAccount()
{
    // Clearing the name at the end makes any later call do nothing.
    if (m_username.isEmpty())
        return;
    // The account's shells are killed before the account is removed.
    if (m_uid >= 0)
        killProcessesOf(m_uid);
    QString output;
    runWithRetries(QStringLiteral("/usr/sbin/userdel"), {QStringLiteral("-f"), m_username}, &output);
    m_username.clear();
}

bool SshdLauncher::startDaemon(QString &failure)
{
    {
        // Listening on port 0 lets the system pick a free port. The probe closes at the end of the
        // block, before sshd binds that port.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            failure = QStringLiteral("no free port: ") + probe.errorString();
            return false;
        }
        m_port = probe.serverPort();
    }
    const QString config = m_dir->filePath(QStringLiteral("sshd_config"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        failure = QStringLiteral("cannot write its configuration");
        return false;
    }
    // sshd listens only on loopback and accepts only this account, by password, with the host key
    // and pid file in the temporary folder.
    file.write(QStringLiteral("ListenAddress 127.0.0.1\n"
                              "Port %1\n"
                              "HostKey %2\n"
                              "PidFile %3\n"
                              "UsePAM no\n"
                              "PasswordAuthentication yes\n"
                              "KbdInteractiveAuthentication no\n"
                              "PubkeyAuthentication no\n"
                              "PermitRootLogin no\n"
                              "PrintMotd no\n"
                              "AllowUsers %4\n")
                   .arg(m_port)
                   .arg(m_dir->filePath(QStringLiteral("host_ed25519")),
                        m_dir->filePath(QStringLiteral("sshd.pid")), m_username)
                   .toUtf8());
    file.close();

    // A retry starts with an empty log, so earlier attempts' output is not mixed in.
    m_log.clear();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // -D keeps sshd in the foreground so that QProcess tracks it, and -e sends its log to standard
    // error, which is merged into what log() reads.
    m_process.start(sshd, {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config});
    if (!m_process.waitForStarted(startTimeoutMs)) {
        failure = m_process.errorString();
        return false;
    }
    const QString ready = QStringLiteral("Server listening on 127.0.0.1 port %1.").arg(m_port);
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!m_log.contains(ready)) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            // Collects the last output so the failure can quote it.
            log();
            failure = m_log.isEmpty() ? QStringLiteral("no answer") : m_log;
            m_process.kill();
            m_process.waitForFinished(5'000);
            return false;
        }
        // Waits at least 1 ms, even when the deadline has just run out; the check at the top then
        // ends the loop.
        m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        log();
    }
    return true;
}

QString SshdLauncher::log()
{
    // Appends whatever arrived since the last call. startDaemon also calls this to build the log
    // it watches.
    m_log += QString::fromLocal8Bit(m_process.readAll());
    return m_log;
}

QString SshdLauncher::hostPublicKey() const
{
    QFile file(m_dir->filePath(QStringLiteral("host_ed25519.pub")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Trimmed to drop the file's trailing newline. The result is empty when the file cannot be
    // read.
    return QString::fromLatin1(file.readAll()).trimmed();
}
