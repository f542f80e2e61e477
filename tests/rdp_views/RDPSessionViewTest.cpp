// The RDP session view against the FreeRDP shadow server on Xvfb: pages, the canvas's input as the
// X server sees it, and a session through the fake API server's port-forward that loses the forward
// and comes back on a new port with "Reconnect".

#include "rdp/RdpTestSupport.h"

#include "desktop/PortForwardLostOverlay.h"
#include "desktop/RDPFramebufferView.h"
#include "rdp/views/RDPDesktopView.h"
#include "rdp/views/RDPSessionView.h"
#include "streams/PortForwardManager.h"
#include "support/FakeApiServer.h"
#include "support/RefusedPort.h"
#include "support/RunSync.h"
#include "support/ShadowDesktop.h"

#include <QJsonArray>
#include <QKeyEvent>
#include <QProcess>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

#include <memory>

namespace {

// The colour the shared shadow server's desktop shows; showsTheDesktop compares the view's centre
// pixel with it.
constexpr QRgb shadowColour = qRgb(0x33, 0x66, 0xCC);

// Fixture whose one ShadowDesktop peer is shared by every test in the suite, while each test
// builds its own session manager and view against it.
class RDPSessionViewTest : public ::testing::Test
{
protected:
    // Started once for the whole suite. A peer that cannot start is not fatal here; SetUp reports
    // it in each test.
    static void SetUpTestSuite() { peer = std::make_unique<ShadowDesktop>(); }
    static void TearDownTestSuite() { peer.reset(); }
    void SetUp() override
    {
        // Each test stops here with the peer's own startError, instead of failing later on a
        // connection that cannot work.
        ASSERT_TRUE(peer->startError.isEmpty())
            << "the shadow-server peer cannot start: " << peer->startError.toStdString();
    }

    // The port the shared shadow server listens on. Tests connect to it directly over loopback, or
    // forward the fake pod's 3389 to it.
    static quint16 serverPort() { return peer->server.port(); }
    // Runs xdotool getmouselocation on the peer's X display and returns its raw output. That
    // output starts with "x:<n> y:<n> ", which the tests match by prefix.
    static QByteArray pointerLocation()
    {
        QByteArray location;
        peer->display.runClient(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")}, &location);
        return location;
    }

    // Owned by the suite and released in TearDownTestSuite.
    static std::unique_ptr<ShadowDesktop> peer;
};
std::unique_ptr<ShadowDesktop> RDPSessionViewTest::peer;

// Collects the non-empty texts of labels visible within the view, in findChildren order, so one
// list compares the whole page's wording. Hidden labels of other pages drop out.
QStringList labelTexts(const QWidget &view)
{
    QStringList texts;
    for (const QLabel *label : view.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&view) && !label->text().isEmpty())
            texts << label->text();
    }
    return texts;
}

// Returns null while the session view holds no RDPDesktopView, as before connecting or once the
// desktop view is deleted on disconnect.
RDPFramebufferView *canvasOf(const RDPSessionView &view)
{
    auto *desktop = qobject_cast<RDPDesktopView *>(view.desktopView());
    return desktop ? desktop->canvas() : nullptr;
}

// The view as a user sees it shows the shadow server's colour in the middle.
bool showsTheDesktop(RDPSessionView &view)
{
    // grab renders the view as a user sees it, with any overlay on top.
    const QImage shot = view.grab().toImage();
    // Only the centre pixel is compared, so a canvas that has not yet painted a frame there reads
    // as not showing the desktop.
    return shot.pixel(shot.width() / 2, shot.height() / 2) == shadowColour;
}

// The namespace and pod appear both in the fake server's scenario and in the forward's start, and
// the two must match.
const QString podNamespace = QStringLiteral("vms");
const QString podName = QStringLiteral("virt-launcher-win-abcde");

// A fake API server whose pod forwards its port 3389 to `rdpPort` on this machine.
FakeApiServerOptions forwardingTo(quint16 rdpPort)
{
    FakeApiServerOptions options;
    // The scenario has one namespace, one pod in it, and a port-forward entry keyed
    // "namespace/pod" that maps the pod's 3389 to rdpPort. Whatever listens on rdpPort is then
    // reached through the forward.
    options.scenario = QJsonObject{
        {"namespaces", QJsonArray{podNamespace}},
        {"pods", QJsonArray{QJsonObject{{"metadata", QJsonObject{{"name", podName}, {"namespace", podNamespace}}}}}},
        {"portForward", QJsonObject{{podNamespace + "/" + podName, QJsonObject{{"ports", QJsonObject{{"3389", rdpPort}}}}}}},
    };
    return options;
}

// Starts the forward to the fake's pod; returns its local port.
quint16 startForward(PortForwardManager &forward, const FakeApiServer &fake)
{
    // Blocks until the forward is up. It uses the fake's default token and its CA certificate for
    // the fake's URL.
    return runSync(forward.start(fake.serverURL(), podNamespace, podName, 3389, FakeApiServer::defaultToken, fake.caPEM()));
}

} // namespace

// Walks one view through the disconnected, connecting, connected, disconnecting and disconnected
// pages. On the way it checks that mouse and key events sent to the canvas arrive at the X server
// behind the shadow server.
TEST_F(RDPSessionViewTest, PagesFollowTheSessionAndAClickLandsWhereTheCanvasShowsIt)
{
    RDPSessionManager manager(loopbackConnection(serverPort()));
    RDPSessionView view(&manager, nullptr);
    // 800/1024 and 600/768 are both 0.78125, so the desktop scales the same way on both axes.
    view.resize(800, 600); // the 1024x768 desktop at 0.78125
    view.show();
    EXPECT_EQ(view.page(), RemoteSessionView::Page::disconnected);
    EXPECT_EQ(labelTexts(view), QStringList{"Disconnected"});

    // connect switches the page at once, before the server has answered.
    manager.connect();
    EXPECT_EQ(view.page(), RemoteSessionView::Page::connecting);
    EXPECT_EQ(labelTexts(view), QStringList{"Connecting to Loopback..."});
    // The canvas is looked up only after the session is connected with a frame.
    ASSERT_TRUE(connectsWithFrame(manager));
    ASSERT_EQ(view.page(), RemoteSessionView::Page::connected);
    RDPFramebufferView *canvas = canvasOf(view);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->sessionManager(), &manager);
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsTheDesktop(view); }, 10'000)) << "the grab never showed the desktop";
    EXPECT_FALSE(view.overlay()->isVisible()) << "a saved connection has no overlay";

    // Canvas (400, 300) is desktop (512, 384); (100, 50) is (128, 64).
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->size() == QSize(800, 600); }, 2000));
    // The click moves the pointer as well as pressing; only the pointer's new position is checked.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(400, 300));
    QByteArray location;
    // The trailing space in the prefix stops "x:512 y:384" from matching a longer number such as
    // y:3841. xdotool's output has more fields after it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return (location = pointerLocation()).startsWith("x:512 y:384 "); }, 10'000))
        << location.toStdString();
    // Built by hand with a global position mapped from the canvas. sendEvent delivers it
    // synchronously, with no button held.
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 50), canvas->mapToGlobal(QPointF(100, 50)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    EXPECT_TRUE(QTest::qWaitFor([&] { return (location = pointerLocation()).startsWith("x:128 y:64 "); }, 10'000))
        << location.toStdString();

    // Keys typed into the canvas, by their X11 key codes, reach an X client under the pointer:
    // right Shift + A arrives as a capital A.
    std::unique_ptr<QProcess> keyWindow(peer->display.startClient(
        QStringLiteral("stdbuf"), {"-oL", "xev", "-event", "keyboard", "-geometry", "300x300+0+0"}));
    // xev's 300x300 window at the display's origin contains the pointer, left at desktop (128,
    // 64). stdbuf -oL line-buffers xev's output so it can be read while xev runs.
    ASSERT_TRUE(keyWindow->waitForStarted(5000));
    // Each event carries the X11 key code as its native scan code, with no modifiers and no native
    // virtual key.
    const auto type = [&](QEvent::Type kind, quint32 x11KeyCode, int qtKey) {
        QKeyEvent event(kind, qtKey, Qt::NoModifier, x11KeyCode, 0, 0);
        QApplication::sendEvent(canvas, &event);
    };
    QByteArray typed;
    // The whole press and release sequence is sent again on every pass, so keys sent before xev is
    // ready are retried. Output is added to typed because readAllStandardOutput drains it.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        type(QEvent::KeyPress, 62, Qt::Key_Shift);
        type(QEvent::KeyPress, 38, Qt::Key_A);
        type(QEvent::KeyRelease, 38, Qt::Key_A);
        type(QEvent::KeyRelease, 62, Qt::Key_Shift);
        // Lets events run for 100 ms so the keys can travel and xev can print before its output is
        // read.
        QTest::qWait(100);
        typed += keyWindow->readAllStandardOutput();
        // xev prints keysym 0x41 for a capital A. That needs the Shift press to be held when the A
        // press arrives.
        return typed.contains("(keysym 0x41, A)");
    }, 10'000)) << typed.right(400).toStdString();
    // Right Alt goes out as right Alt, which AltGr layouts on the remote side type with; Insert
    // and keypad Enter arrive too.
    typed.clear();
    // Each key is both pressed and released, so none stays held into the next pass. Each is
    // recognised by the keysym name xev prints after the comma.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        type(QEvent::KeyPress, 108, Qt::Key_AltGr);
        type(QEvent::KeyRelease, 108, Qt::Key_AltGr);
        type(QEvent::KeyPress, 118, Qt::Key_Insert);
        type(QEvent::KeyRelease, 118, Qt::Key_Insert);
        type(QEvent::KeyPress, 104, Qt::Key_Enter);
        type(QEvent::KeyRelease, 104, Qt::Key_Enter);
        QTest::qWait(100);
        typed += keyWindow->readAllStandardOutput();
        return typed.contains(", Alt_R)") && typed.contains(", Insert)") && typed.contains(", KP_Enter)");
    }, 10'000)) << typed.right(800).toStdString();
    // Checked over all the output collected across every pass.
    EXPECT_FALSE(typed.contains(", Alt_L)")) << "right Alt went out as left Alt";
    // Killed and waited on so xev does not outlive the test on the shared display.
    keyWindow->kill();
    keyWindow->waitForFinished(2000);

    // A QPointer turns null when the desktop view is deleted, which the wait below watches for.
    QPointer<QWidget> desktop = view.desktopView();
    manager.disconnect();
    // The page shows disconnecting before the session has finished closing.
    EXPECT_EQ(view.page(), RemoteSessionView::Page::disconnecting);
    EXPECT_EQ(labelTexts(view), QStringList{"Disconnecting..."});
    EXPECT_TRUE(QTest::qWaitFor([&] { return desktop.isNull(); }, 1000))
        << "the desktop view outlived the connection";
    // Only once the manager itself reaches disconnected does the page return to the plain
    // "Disconnected" label.
    ASSERT_TRUE(reachesState(manager, RDPSessionState::Case::disconnected));
    EXPECT_EQ(labelTexts(view), QStringList{"Disconnected"});
}

TEST_F(RDPSessionViewTest, AFailedConnectionShowsTheError)
{
    // A zero port fails the test before any connection is tried.
    const RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    RDPSessionManager manager(loopbackConnection(refused.port()));
    RDPSessionView view(&manager, nullptr);
    manager.connect();
    ASSERT_TRUE(reachesState(manager, RDPSessionState::Case::error));
    EXPECT_EQ(view.page(), RemoteSessionView::Page::error);
    // The error page shows a fixed heading and then the manager's own message, so the expected
    // message is read from the manager rather than spelled out.
    EXPECT_EQ(labelTexts(view), (QStringList{"Connection Error", manager.state().message}));
}

// Drops the port-forward under a live session, then checks that Reconnect restarts the forward and
// brings the session back on the new local port.
TEST_F(RDPSessionViewTest, ALostForwardIsReconnectedOnANewPortWithTheSessionOnIt)
{
    // The fake forwards the pod's 3389 to the shared shadow server, so the session reaches it only
    // through the forward.
    FakeApiServer fake(forwardingTo(serverPort()));
    PortForwardManager forward;
    const quint16 firstPort = startForward(forward, fake);

    RDPSessionManager manager(loopbackConnection(firstPort), QStringLiteral("test/vms/win:3389"));
    // Passing the forward lets the view show its overlay when the forward fails. The first test
    // passes null.
    RDPSessionView view(&manager, &forward);
    view.resize(640, 480);
    view.show();
    manager.connect();
    ASSERT_TRUE(connectsWithFrame(manager)) << fake.standardError().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsTheDesktop(view); }, 10'000));
    EXPECT_FALSE(view.overlay()->isVisible());

    // The API server drops the forward: the overlay offers "Reconnect".
    EXPECT_GE(fake.dropPortForwards(podNamespace, podName), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return forward.state().isError(); }, 10'000));
    ASSERT_TRUE(view.overlay()->isVisible());
    // The overlay shows the forward's own error message as its reason.
    EXPECT_EQ(view.overlay()->reason(), forward.state().message);
    // The first QPushButton found in the overlay is taken as the Reconnect button.
    auto *reconnect = view.overlay()->findChild<QPushButton *>();
    ASSERT_TRUE(reconnect && reconnect->isVisible());
    // The session behind it notices the end of its connection and shows that, under the overlay.
    ASSERT_TRUE(reachesState(manager, RDPSessionState::Case::error));
    EXPECT_EQ(view.page(), RemoteSessionView::Page::error);
    EXPECT_TRUE(view.overlay()->isVisible());

    // After the click the test expects the forward to restart on a new port and the overlay to
    // hide. It also expects the manager's connection to move to that port and the session to
    // connect again without another call to connect().
    QTest::mouseClick(reconnect, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return forward.state().isActive(); }, 10'000));
    const quint16 newPort = forward.state().port;
    // A different port shows the forward was started again and not left on its old listener.
    EXPECT_NE(newPort, firstPort);
    EXPECT_FALSE(view.overlay()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.connection().port == newPort; }, 10'000));
    ASSERT_TRUE(connectsWithFrame(manager)) << fake.standardError().toStdString();
    EXPECT_EQ(view.page(), RemoteSessionView::Page::connected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsTheDesktop(view); }, 10'000));
    // The canvas of the new desktop view is bound to the same manager.
    EXPECT_EQ(canvasOf(view)->sessionManager(), &manager);

    manager.disconnect();
    EXPECT_TRUE(reachesState(manager, RDPSessionState::Case::disconnected));
}

// The RDP server behind a live forward goes away: the session shows its own error page, and the
// forward, still up, shows no overlay.
TEST_F(RDPSessionViewTest, AServerThatGoesAwayBehindALiveForwardShowsTheSessionError)
{
    // A second shadow server on the shared display, owned by this test, so it can be stopped
    // mid-session while the shared one keeps running.
    auto target = std::make_unique<RdpShadowServer>();
    QString error;
    ASSERT_TRUE(target->start(peer->display.name(), error)) << error.toStdString();
    FakeApiServer fake(forwardingTo(target->port()));
    PortForwardManager forward;
    const quint16 localPort = startForward(forward, fake);
    RDPSessionManager manager(loopbackConnection(localPort));
    RDPSessionView view(&manager, &forward);
    view.resize(640, 480);
    view.show();
    manager.connect();
    ASSERT_TRUE(connectsWithFrame(manager)) << fake.standardError().toStdString();

    // Destroying the server ends the RDP connection behind the forward. The forward's own link to
    // the fake API server stays up.
    target.reset();
    ASSERT_TRUE(reachesState(manager, RDPSessionState::Case::error));
    EXPECT_EQ(view.page(), RemoteSessionView::Page::error);
    EXPECT_EQ(labelTexts(view), (QStringList{"Connection Error", manager.state().message}));
    // The forward keeps its port and has no error, so the overlay stays hidden and only the
    // session's page reports the loss.
    EXPECT_TRUE(forward.state().isActive()) << forward.state().message.toStdString();
    EXPECT_EQ(forward.state().port, localPort);
    EXPECT_FALSE(view.overlay()->isVisible());
}
