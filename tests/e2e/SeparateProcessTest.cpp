// The built application as its own process under a window manager, found and driven with xdotool
// like a desktop user's keyboard: at its first start (no saved window frame) the whole frame with
// its title bar is on the screen, Ctrl+N opens a second window beside the first, Ctrl+Q quits.

#include "e2e/E2eEnvironment.h"
#include "e2e/E2eUi.h"
#include "e2e/E2eWindowManager.h"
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

// The visible top-level windows of the application (the windows named Tamberlyn; the manager's
// frames have no name).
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

// Waits until the window manager has framed `window` and the whole frame lies inside the work
// area of `display` (the screen less panels); a test failure naming what was seen otherwise.
std::optional<ScreenFrame> frameOnScreen(const XvfbDisplay &display, const QString &window, const QSize &screen)
{
    std::optional<ScreenFrame> frame;
    QRect area;
    QString error;
    const bool inside = QTest::qWaitFor(
        [&] {
            area = workArea(display).value_or(QRect(QPoint(), screen));
            frame = screenFrame(display, window, error);
            return frame && area.contains(frame->frame());
        },
        20'000);
    if (!frame) {
        ADD_FAILURE() << "the window manager did not frame the window: " << error.toStdString();
        return std::nullopt;
    }
    const QRect outer = frame->frame();
    EXPECT_TRUE(inside) << "the frame is not on the screen: frame " << outer.x() << "," << outer.y() << " "
                        << outer.width() << "x" << outer.height() << " (window " << frame->client.x() << ","
                        << frame->client.y() << ", title bar " << frame->extents.top() << "), work area "
                        << area.width() << "x" << area.height() << " at " << area.x() << "," << area.y();
    EXPECT_GT(frame->extents.top(), 0) << "no title bar was drawn";
    return frame;
}

} // namespace

TEST(EndToEnd, SeparateProcessOpensAWindowAndQuitsFromTheKeyboard)
{
    E2eEnvironment *environment = E2eEnvironment::current;
    ASSERT_TRUE(environment);
    E2eWorld world(environment->kubeconfigPath, false);
    ASSERT_TRUE(world.failure.isEmpty()) << "a peer did not start: " << world.failure.toStdString();

    // A first start: no saved window frame.
    QProcessEnvironment processEnvironment = applicationEnvironment(*environment, QStringLiteral("separate"));
    processEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), environment->home->path() + QStringLiteral("/separate-config"));
    RunningApp running(processEnvironment);
    QProcess &app = running.process;
    ASSERT_TRUE(app.waitForStarted(10'000)) << "bin/tamberlyn did not start: " << app.errorString().toStdString();

    QStringList windows;
    ASSERT_TRUE(waitUntil([&] { return (windows = applicationWindows()).size() == 1; },
                          QStringLiteral("one window named Tamberlyn (xdotool search --name Tamberlyn)")));
    const QString firstWindow = windows.first();
    const std::optional<ScreenFrame> first = frameOnScreen(environment->display, firstWindow, QSize(1600, 1000));
    ASSERT_TRUE(first);
    QTest::qWait(2000);  // for the picture: the cluster's lists painted in the sidebar
    saveScreenshot(QStringLiteral("30-first-start-scale-1"));
    bool focused = false;
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), firstWindow}, &focused);
    ASSERT_TRUE(focused) << "xdotool could not focus the window";
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+n")});
    ASSERT_TRUE(waitUntil([&] { return (windows = applicationWindows()).size() == 2; },
                          QStringLiteral("a second window after Ctrl+N")));
    // The second window steps aside from the first, inside the screen too.
    for (const QString &window : windows) {
        const auto frame = frameOnScreen(environment->display, window, QSize(1600, 1000));
        if (frame && window != firstWindow) {
            EXPECT_NE(frame->frame().topLeft(), first->frame().topLeft()) << "the second window covers the first";
        }
    }
    saveScreenshot(QStringLiteral("30b-separate-process-two-windows"));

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

// A second run at scale factor 2 on a 2560x1440 screen under its own window manager, with no
// saved window frame: the first window's whole frame opens inside the screen (its default
// 1200x800 would be 2400x1600 pixels).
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
    E2eWindowManager manager;
    ASSERT_TRUE(manager.start(large, environment->home->path() + QStringLiteral("/scaled-window-manager"), error))
        << "the window manager did not start: " << error.toStdString();

    QProcessEnvironment processEnvironment = applicationEnvironment(*environment, QStringLiteral("scaled"));
    processEnvironment.insert(QStringLiteral("DISPLAY"), large.name());
    processEnvironment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    processEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), environment->home->path() + QStringLiteral("/scaled-config"));
    // The application's one window on the large screen, once it shows.
    const auto findWindow = [&](QProcess &app) {
        QString window;
        if (!app.waitForStarted(10'000)) {
            ADD_FAILURE() << "bin/tamberlyn did not start: " << app.errorString().toStdString();
            return window;
        }
        waitUntil(
            [&] {
                QByteArray found;
                large.runClient(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--name"), QStringLiteral("^Tamberlyn")}, &found);
                window = QString::fromUtf8(found).trimmed();
                return !window.isEmpty();
            },
            QStringLiteral("a window named Tamberlyn on the 2560x1440 screen"));
        return window;
    };
    const auto quit = [&](QProcess &app, const QString &window) {
        large.runClient(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        large.runClient(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")});
        return waitUntil([&] { return app.state() == QProcess::NotRunning || app.waitForFinished(50); },
                         QStringLiteral("the application's exit after Ctrl+Q"));
    };

    {
        RunningApp running(processEnvironment);
        const QString window = findWindow(running.process);
        ASSERT_FALSE(window.isEmpty());
        const std::optional<ScreenFrame> frame = frameOnScreen(large, window, QSize(2560, 1440));
        ASSERT_TRUE(frame);
        EXPECT_GE(frame->client.width(), 1600) << "the window is not drawn at scale 2: " << frame->client.width();

        // The first picture once the cluster's lists are in (the pod row paints in the sidebar).
        QTest::qWait(2000);
        const QString path = environment->screenshotDirectory + QStringLiteral("/31-first-start-scale-2.png");
        EXPECT_TRUE(large.runClient(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}, nullptr, 20'000))
            << "import could not save " << path.toStdString();

        // Where an earlier first start put the window: its content at 0,0, 2400x1440 pixels, the
        // title bar above the screen. The application saves that when it quits.
        large.runClient(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QStringLiteral("--sync"), window,
                                                    QStringLiteral("2400"), QStringLiteral("1440")});
        large.runClient(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"), window,
                                                    QStringLiteral("0"), QStringLiteral("0")});
        ASSERT_TRUE(quit(running.process, window));
    }

    // The next start brings that frame back inside the screen.
    RunningApp running(processEnvironment);
    const QString window = findWindow(running.process);
    ASSERT_FALSE(window.isEmpty());
    EXPECT_TRUE(frameOnScreen(large, window, QSize(2560, 1440)));
    EXPECT_TRUE(quit(running.process, window));
}
