// The built application as its own process, found and driven with xdotool like a desktop user's
// keyboard: Ctrl+N opens a second window, Ctrl+Q quits.

#include "e2e/E2eEnvironment.h"
#include "e2e/E2eUi.h"
#include "e2e/E2eWorld.h"
#include "support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

// Runs xdotool on the test display; its output lines, or nothing when it failed.
QStringList xdotool(const QStringList &arguments, bool *ok = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    const bool finished = process.waitForFinished(10'000);
    if (!finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    const bool succeeded = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (ok)
        *ok = succeeded;
    return succeeded ? QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList{};
}

// The visible top-level windows of the application (WM-less X: the windows named Tamberlyn).
QStringList applicationWindows()
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Tamberlyn")});
}

} // namespace

TEST(EndToEnd, SeparateProcessOpensAWindowAndQuitsFromTheKeyboard)
{
    E2eEnvironment *environment = E2eEnvironment::current;
    ASSERT_TRUE(environment);
    E2eWorld world(environment->kubeconfigPath, false);
    ASSERT_TRUE(world.failure.isEmpty()) << "a peer did not start: " << world.failure.toStdString();

    // The same environment as the user's session; the cluster is found through the login shell.
    QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
    processEnvironment.remove(QStringLiteral("KUBECONFIG"));
    processEnvironment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{type}: %{category}: %{message}"));
    const QString leakOptions = processEnvironment.value(QStringLiteral("LSAN_OPTIONS"));
    processEnvironment.insert(QStringLiteral("LSAN_OPTIONS"),
                              (leakOptions.isEmpty() ? QString() : leakOptions + QLatin1Char(':'))
                                  + QStringLiteral("suppressions=" TAMBERLYN_E2E_LSAN_SUPPRESSIONS));
    processEnvironment.insert(QStringLiteral("XDG_STATE_HOME"), environment->home->path() + QStringLiteral("/separate-state"));
    QProcess app;
    app.setProcessEnvironment(processEnvironment);
    app.setProgram(QStringLiteral(TAMBERLYN_APP_BINARY));
    app.start();
    ASSERT_TRUE(app.waitForStarted(10'000)) << "bin/tamberlyn did not start: " << app.errorString().toStdString();
    // Ended by its PID whatever happens below.
    struct Stop {
        QProcess &process;
        ~Stop() { stopChildProcess(process); }
    } stop{app};

    QStringList windows;
    ASSERT_TRUE(waitUntil([&] { return (windows = applicationWindows()).size() == 1; },
                          QStringLiteral("one window named Tamberlyn (xdotool search --name Tamberlyn)")));
    bool focused = false;
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows.first()}, &focused);
    ASSERT_TRUE(focused) << "xdotool could not focus the window";
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+n")});
    ASSERT_TRUE(waitUntil([&] { return (windows = applicationWindows()).size() == 2; },
                          QStringLiteral("a second window after Ctrl+N")));
    saveScreenshot(QStringLiteral("30-separate-process-two-windows"));

    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows.last()}, &focused);
    ASSERT_TRUE(focused) << "xdotool could not focus the second window";
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    ASSERT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning || app.waitForFinished(50); },
                          QStringLiteral("the application's exit after Ctrl+Q")));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);

    const QString output = QString::fromUtf8(app.readAllStandardError() + app.readAllStandardOutput());
    for (const QString &line : output.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.startsWith(QStringLiteral("critical"))) << "a critical line: " << line.toStdString();
    const QStringList logs = QDir(environment->home->path() + QStringLiteral("/separate-state/Tamberlyn/Logs"))
                                 .entryList({QStringLiteral("*.log")}, QDir::Files);
    ASSERT_EQ(logs.size(), 1) << "no log file";
    QFile log(environment->home->path() + QStringLiteral("/separate-state/Tamberlyn/Logs/") + logs.first());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("=== Tamberlyn started at "))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("] [ERROR] "))) << text.toStdString();
}
