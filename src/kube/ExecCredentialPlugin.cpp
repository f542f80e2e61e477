/*
 * Runs a kubeconfig exec credential plugin as a child process and takes the bearer token from its
 * JSON output. run builds the environment, resolves a bare command through /usr/bin/which, then
 * runs the plugin with empty input. Both children go through runToEnd, which awaits them without
 * blocking and kills the whole process group at the time limit. Exit status, empty output and the
 * ExecCredential shape are then checked in that order. Each failure is logged and thrown, with
 * stderr capped at 2048 characters.
 */
#include "kube/ExecCredentialPlugin.h"

#include "kube/KubeClientError.h"
#include "kube/KubeServiceError.h"
#include "kube/KubeLog.h"

#include <QCoroProcess>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <signal.h>
#include <unistd.h>

namespace {

const QString category = QStringLiteral("K8sAuth");
// Stderr longer than this many characters is cut and marked with an ellipsis, both in the log and
// in the thrown detail.
constexpr qsizetype maxLoggedStderr = 2048;

void log(const QString &message, LogLevel level)
{
    KubeLog::write(message, category, level);
}

// Starts the process in a session of its own and waits for its end within the limit; at the
// limit the whole process group is killed, so that helpers a wrapper script started end too.
// Returns false when the limit passed. Throws KubeClientError when it cannot start.
QCoro::Task<bool> runToEnd(QProcess &process, std::chrono::milliseconds limit)
{
    // setsid makes the child a session and group leader, so its pid is also the group id that the
    // kill below targets.
    process.setChildProcessModifier([] { ::setsid(); });
    process.start(QIODevice::ReadOnly);
    // Starting is fork and exec: quick, so waiting for it synchronously does not stall the GUI.
    if (!process.waitForStarted(5000) && process.error() == QProcess::FailedToStart)
        throw KubeClientError(KubeClientError::Kind::processStartFailed, process.errorString());
    // A start that merely timed out is not fatal; a process that has already ended skips the wait
    // for its end.
    if (process.state() != QProcess::NotRunning)
        co_await qCoro(process).waitForFinished(limit);
    if (process.state() != QProcess::NotRunning) {
        // A negative pid sends the signal to the whole process group that setsid created.
        if (const qint64 pid = process.processId(); pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        // The direct child is killed too, then given up to one second to be reaped before the
        // timeout is reported.
        process.kill();
        process.waitForFinished(1000);
        co_return false;
    }
    co_return true;
}

QString limitText(std::chrono::milliseconds limit)
{
    // Whole seconds print as seconds and anything else in milliseconds: 30000 gives "30 seconds",
    // 1500 gives "1500 ms".
    if (limit.count() % 1000 != 0)
        return QStringLiteral("%1 ms").arg(limit.count());
    return QStringLiteral("%1 seconds").arg(limit.count() / 1000);
}

} // namespace

QProcessEnvironment ExecCredentialPlugin::environment(const KubeConfig::ExecConfig &exec,
                                                      const QProcessEnvironment &process)
{
    QProcessEnvironment result = process;
    // Fixed folders come first, then the inherited entries not already present: an inherited
    // "/usr/bin:/opt/x" gives the four folders followed by "/opt/x".
    QStringList path = {QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin"),
                        QStringLiteral("/usr/bin"), QStringLiteral("/bin")};
    // Without an inherited PATH, "/usr/bin:/bin" is used; both are already in the list, so the
    // result is the four folders alone.
    const QString inherited = process.contains(QStringLiteral("PATH")) ? process.value(QStringLiteral("PATH"))
                                                                       : QStringLiteral("/usr/bin:/bin");
    for (const QString &entry : inherited.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!path.contains(entry))
            path.append(entry);
    }
    result.insert(QStringLiteral("PATH"), path.join(QLatin1Char(':')));
    // The exec block's variables are inserted last, so they override inherited ones, PATH
    // included.
    for (const KubeConfig::ExecEnvVar &variable : exec.env.value_or(QList<KubeConfig::ExecEnvVar>{}))
        result.insert(variable.name, variable.value);
    return result;
}

QCoro::Task<QString> ExecCredentialPlugin::run(KubeConfig::ExecConfig exec, QString kubeconfigDirectory,
                                               std::chrono::milliseconds timeLimit)
{
    const QString &command = exec.command;
    // A block without args runs the command with no arguments.
    const QStringList args = exec.args.value_or(QStringList{});
    // Arguments may carry secrets: only their number is logged.
    log(QStringLiteral("Running exec credential plugin: %1 (%2 arguments)").arg(command).arg(args.size()),
        LogLevel::info);
    const QProcessEnvironment env = environment(exec);

    QString executable;
    // An absolute path is used as is; a relative path with a slash resolves against the
    // kubeconfig's folder, or is used as given when no folder is known.
    if (command.startsWith(QLatin1Char('/'))) {
        executable = command;
    } else if (command.contains(QLatin1Char('/'))) {
        executable = kubeconfigDirectory.isEmpty() ? command : QDir(kubeconfigDirectory).filePath(command);
    } else {
        // A bare name is looked up with which under the plugin's own environment, so the fixed
        // folders and the exec env count.
        QProcess which;
        which.setProgram(QStringLiteral("/usr/bin/which"));
        which.setArguments({command});
        which.setProcessEnvironment(env);
        // which gets no input and its stderr is dropped; only its stdout is read.
        which.setStandardInputFile(QProcess::nullDevice());
        which.setStandardErrorFile(QProcess::nullDevice());
        if (!co_await runToEnd(which, timeLimit)) {
            throw KubeServiceError::execAuthFailed(
                QStringLiteral("Looking up '%1' did not finish within %2").arg(command, limitText(timeLimit)));
        }
        // An empty answer from which is taken as not found; its exit code is not looked at.
        executable = QString::fromUtf8(which.readAllStandardOutput()).trimmed();
        if (executable.isEmpty())
            throw KubeServiceError::execAuthFailed(QStringLiteral("Command '%1' not found in PATH").arg(command));
    }

    QProcess plugin;
    plugin.setProgram(executable);
    plugin.setArguments(args);
    plugin.setProcessEnvironment(env);
    // A plugin that asks for input gets end of file instead of waiting for us.
    plugin.setStandardInputFile(QProcess::nullDevice());
    if (!co_await runToEnd(plugin, timeLimit)) {
        log(QStringLiteral("Exec plugin '%1' did not finish within %2; killed it").arg(command, limitText(timeLimit)),
            LogLevel::error);
        throw KubeServiceError::execAuthFailed(
            QStringLiteral("'%1' did not finish within %2").arg(command, limitText(timeLimit)));
    }
    // Read only after the process ended; QProcess buffered both streams while the coroutine
    // waited.
    const QByteArray output = plugin.readAllStandardOutput();
    const QString stderrText = QString::fromUtf8(plugin.readAllStandardError()).trimmed();

    // A crash or any non-zero exit fails before the output is examined, even if a token was
    // printed.
    if (plugin.exitStatus() == QProcess::CrashExit || plugin.exitCode() != 0) {
        const QString status = plugin.exitStatus() == QProcess::CrashExit ? QStringLiteral("crash")
                                                                          : QString::number(plugin.exitCode());
        // The error detail is logged again by callers, so it carries the capped text too.
        QString capped = stderrText.left(maxLoggedStderr);
        // Marks the cut: 3000 characters of stderr are logged as the first 2048 followed by " …".
        if (capped.size() < stderrText.size())
            capped += QStringLiteral(" …");
        log(QStringLiteral("Exec plugin '%1' failed (exit %2): %3").arg(command, status, capped), LogLevel::error);
        QString detail = plugin.exitStatus() == QProcess::CrashExit
                             ? QStringLiteral("'%1' crashed").arg(command)
                             : QStringLiteral("'%1' exited with status %2").arg(command, status);
        if (!capped.isEmpty())
            detail += QStringLiteral(": ") + capped;
        throw KubeServiceError::execAuthFailed(detail);
    }
    // Empty stdout with exit 0 is reported apart from invalid JSON.
    if (output.isEmpty()) {
        log(QStringLiteral("Exec plugin '%1' returned empty output").arg(command), LogLevel::error);
        throw KubeServiceError::execAuthFailed(QStringLiteral("Empty output from '%1'").arg(command));
    }
    log(QStringLiteral("Exec plugin '%1' succeeded (%2 bytes)").arg(command).arg(output.size()), LogLevel::info);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(output, &parseError);
    // The lookups run before the checks: after a parse error or on a non-object they yield
    // undefined values, and the check below reports the first failing reason in that order.
    const QJsonValue status = document.object().value(QStringLiteral("status"));
    const QJsonValue token = status.toObject().value(QStringLiteral("token"));
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !status.isObject()
        || !token.isString()) {
        QString reason = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                         : !document.isObject()                       ? QStringLiteral("not a JSON object")
                         : !status.isObject()                         ? QStringLiteral("no \"status\" object")
                                                                      : QStringLiteral("no \"status.token\" string");
        throw KubeClientError(KubeClientError::Kind::decodingFailed,
                              QStringLiteral("The output of '%1' is not a valid ExecCredential: %2").arg(command, reason));
    }
    // An empty token string still passes, because only its type is checked.
    co_return token.toString();
}
