// The built application as its own process, found and driven with xdotool like a desktop user's
// keyboard: Ctrl+N opens a second window, Ctrl+Q quits.

#include "e2e/E2eEnvironment.h"
#include "e2e/E2eUi.h"
#include "e2e/E2eWorld.h"
#include "support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QHash>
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

// The same environment as the user's session (the cluster is found through the login shell),
// with the application's state in "<HOME>/<name>-state".
QProcessEnvironment applicationEnvironment(const E2eEnvironment &environment, const QString &name)
{
    QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
    processEnvironment.remove(QStringLiteral("KUBECONFIG"));
    processEnvironment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{type}: %{category}: %{message}"));
    const QString leakOptions = processEnvironment.value(QStringLiteral("LSAN_OPTIONS"));
    processEnvironment.insert(QStringLiteral("LSAN_OPTIONS"),
                              (leakOptions.isEmpty() ? QString() : leakOptions + QLatin1Char(':'))
                                  + QStringLiteral("suppressions=" TAMBERLYN_E2E_LSAN_SUPPRESSIONS));
    processEnvironment.insert(QStringLiteral("XDG_STATE_HOME"), environment.home->path() + QLatin1Char('/') + name + QStringLiteral("-state"));
    return processEnvironment;
}

// bin/tamberlyn started in an environment, ended by its PID whatever a test does.
struct RunningApp {
    QProcess process;

    explicit RunningApp(const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(TAMBERLYN_APP_BINARY));
        process.start();
    }
    ~RunningApp() { stopChildProcess(process); }
};

} // namespace

TEST(EndToEnd, SeparateProcessOpensAWindowAndQuitsFromTheKeyboard)
{
    E2eEnvironment *environment = E2eEnvironment::current;
    ASSERT_TRUE(environment);
    E2eWorld world(environment->kubeconfigPath, false);
    ASSERT_TRUE(world.failure.isEmpty()) << "a peer did not start: " << world.failure.toStdString();

    RunningApp running(applicationEnvironment(*environment, QStringLiteral("separate")));
    QProcess &app = running.process;
    ASSERT_TRUE(app.waitForStarted(10'000)) << "bin/tamberlyn did not start: " << app.errorString().toStdString();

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

// A second run at scale factor 2 on a 2560x1440 screen, with no saved window frame: the first
// window opens inside the screen (its default 1200x800 would be 2400x1600 pixels).
TEST(EndToEnd, AtScaleFactorTwoTheFirstWindowFitsTheScreen)
{
    E2eEnvironment *environment = E2eEnvironment::current;
    ASSERT_TRUE(environment);
    E2eWorld world(environment->kubeconfigPath, false);
    ASSERT_TRUE(world.failure.isEmpty()) << "a peer did not start: " << world.failure.toStdString();
    XvfbDisplay large;
    large.setScreen(QStringLiteral("2560x1440x24"));
    QString error;
    ASSERT_TRUE(large.start(error)) << "Xvfb 2560x1440 did not start: " << error.toStdString();
    large.setRootColour(QStringLiteral("#2e3440"));

    QProcessEnvironment processEnvironment = applicationEnvironment(*environment, QStringLiteral("scaled"));
    processEnvironment.insert(QStringLiteral("DISPLAY"), large.name());
    processEnvironment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    processEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), environment->home->path() + QStringLiteral("/scaled-config"));
    RunningApp running(processEnvironment);
    QProcess &app = running.process;
    ASSERT_TRUE(app.waitForStarted(10'000)) << "bin/tamberlyn did not start: " << app.errorString().toStdString();

    QString window;
    ASSERT_TRUE(waitUntil(
        [&] {
            QByteArray found;
            large.runClient(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                        QStringLiteral("--name"), QStringLiteral("^Tamberlyn")}, &found);
            window = QString::fromUtf8(found).trimmed();
            return !window.isEmpty();
        },
        QStringLiteral("a window named Tamberlyn on the 2560x1440 screen")));
    // The window's place and size in screen pixels, as X has them.
    QByteArray shell;
    ASSERT_TRUE(large.runClient(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, &shell));
    QHash<QString, int> geometry;
    for (const QString &line : QString::fromUtf8(shell).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        geometry.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    EXPECT_GE(geometry.value(QStringLiteral("X")), 0) << shell.toStdString();
    EXPECT_GE(geometry.value(QStringLiteral("Y")), 0) << shell.toStdString();
    EXPECT_LE(geometry.value(QStringLiteral("X")) + geometry.value(QStringLiteral("WIDTH")), 2560) << shell.toStdString();
    EXPECT_LE(geometry.value(QStringLiteral("Y")) + geometry.value(QStringLiteral("HEIGHT")), 1440) << shell.toStdString();
    EXPECT_GE(geometry.value(QStringLiteral("WIDTH")), 1600) << "the window is not drawn at scale 2: " << shell.toStdString();

    // The first picture once the cluster's lists are in (the pod row paints in the sidebar).
    QTest::qWait(2000);
    const QString path = environment->screenshotDirectory + QStringLiteral("/31-scale-2-first-window.png");
    EXPECT_TRUE(large.runClient(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}, nullptr, 20'000))
        << "import could not save " << path.toStdString();

    large.runClient(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    large.runClient(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")});
    EXPECT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning || app.waitForFinished(50); },
                          QStringLiteral("the application's exit after Ctrl+Q")));
}
