/*
 * Runs the user's login shell once, in interactive mode and with a minimal environment, and copies
 * the variables it ends with into this process. The shell comes from SHELL, else the password
 * entry, else /bin/sh. account() also supplies HOME and USER when they are unset here. After a
 * normal exit with status zero, the output after a random marker is checked as UTF-8, split into
 * NUL-separated records and applied with qputenv(), minus excluded names.
 */
#include "kube/ShellEnvironment.h"

#include "kube/KubeLog.h"

#include <QByteArray>
#include <QProcess>
#include <QStringDecoder>
#include <QUuid>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

void log(const QString &message, LogLevel level)
{
    KubeLog::write(message, QStringLiteral("Env"), level);
}

struct Account {
    QString home;
    QString user;
    QString shell;
};

Account account()
{
    // Looks up the real user id; with no entry all three fields are empty.
    const passwd *entry = getpwuid(getuid());
    if (!entry)
        return {};
    return {QString::fromLocal8Bit(entry->pw_dir), QString::fromLocal8Bit(entry->pw_name),
            QString::fromLocal8Bit(entry->pw_shell)};
}

QString variableOr(const char *name, const QString &fallback)
{
    // A variable set to an empty value counts as set and is kept.
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : fallback;
}

bool excluded(const QByteArray &name)
{
    // Per-shell values would overwrite this process's own; an empty name, as from a record "=x",
    // is skipped too.
    return name.isEmpty() || name.startsWith('_') || name == "SHLVL" || name == "PWD" || name == "OLDPWD";
}

} // namespace

void importShellEnvironment(std::chrono::milliseconds timeLimit)
{
    const Account self = account();
    QString shell = qEnvironmentVariable("SHELL");
    if (shell.isEmpty())
        shell = self.shell.isEmpty() ? QStringLiteral("/bin/sh") : self.shell;
    log(QStringLiteral("Importing shell environment from ") + shell, LogLevel::info);

    // The environment follows a marker that no startup file can guess, NUL-separated, so that
    // neither startup output nor multi-line values can make up variables.
    const QByteArray marker = "__tamberlyn_env_" + QUuid::createUuid().toByteArray(QUuid::Id128) + "__";
    QProcess process;
    process.setProgram(shell);
    // -l and -i make the shell read both its login and interactive startup files; printf '%s'
    // prints the marker with no newline directly before the records of env -0.
    process.setArguments({QStringLiteral("-l"), QStringLiteral("-i"), QStringLiteral("-c"),
                          QStringLiteral("printf '%s' ") + QString::fromLatin1(marker) + QStringLiteral("; env -0")});
    // Only these four variables reach the shell; everything else comes from its startup files.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), variableOr("HOME", self.home));
    environment.insert(QStringLiteral("USER"), variableOr("USER", self.user));
    environment.insert(QStringLiteral("SHELL"), shell);
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    process.setProcessEnvironment(environment);
    // With input from the null device, a startup file that reads input gets end-of-file instead of
    // waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Its own session: no controlling terminal to grab, and one process group to kill at the limit.
    process.setChildProcessModifier([] { setsid(); });

    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        log(QStringLiteral("Failed to run login shell: ") + process.errorString(), LogLevel::error);
        return;
    }
    if (!process.waitForFinished(static_cast<int>(timeLimit.count()))) {
        const qint64 pid = process.processId();
        // The negative pid kills the whole process group, including children started by startup
        // files; process.kill() then covers the shell itself.
        if (pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        process.kill();
        process.waitForFinished(1000);
        log(QStringLiteral("Login shell did not finish within %1 ms; killed it").arg(timeLimit.count()),
            LogLevel::warning);
        return;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        log(QStringLiteral("Login shell ended abnormally"), LogLevel::warning);
        return;
    }
    if (process.exitCode() != 0) {
        log(QStringLiteral("Login shell exited with status %1").arg(process.exitCode()), LogLevel::warning);
        return;
    }

    const QByteArray output = process.readAllStandardOutput();
    // Text that startup files printed before the marker is ignored; e.g. "hi\n<marker>A=1\0B=2\0"
    // leaves "A=1\0B=2\0".
    const qsizetype start = output.indexOf(marker);
    if (start < 0) {
        log(QStringLiteral("Login shell printed no environment"), LogLevel::warning);
        return;
    }
    const QByteArray records = output.mid(start + marker.size());
    // Decodes only to check validity: one invalid byte rejects the whole environment, with no log
    // line.
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)QString(decoder(records));
    if (decoder.hasError())
        return;

    int count = 0;
    // The trailing NUL gives an empty last record, which has no '=' and is skipped; only the first
    // '=' splits, so values may contain more.
    for (const QByteArray &record : records.split('\0')) {
        const qsizetype equals = record.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray name = record.left(equals);
        if (excluded(name))
            continue;
        // Overwrites variables of the same name; variables the shell lacks stay as they were.
        qputenv(name.constData(), record.mid(equals + 1));
        ++count;
    }
    log(QStringLiteral("Shell environment loaded (%1 vars)").arg(count), LogLevel::info);

    if (qEnvironmentVariableIsSet("PATH")) {
        // e.g. "/usr/bin::/bin" counts 2 entries.
        const qsizetype entries = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts).size();
        log(QStringLiteral("PATH has %1 entries").arg(entries), LogLevel::debug);
    }
    for (const char *name : {"KUBECONFIG", "AWS_PROFILE", "AWS_DEFAULT_PROFILE", "AWS_REGION"}) {
        if (qEnvironmentVariableIsSet(name))
            log(QLatin1String(name) + QLatin1Char('=') + qEnvironmentVariable(name), LogLevel::info);
    }
}
