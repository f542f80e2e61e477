// RDPSessionManager against the FreeRDP shadow server sharing an Xvfb display.

#include "RdpTestSupport.h"

#include "platform/RemoteDesktopInputHandler.h"
#include "rdp/RDPCertificateStore.h"
#include "rdp/RDPSessionManager.h"
#include "support/RdpShadowServer.h"
#include "support/RefusedPort.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <memory>
#include <vector>

namespace {

// One Xvfb display and one shadow server serve every test in the suite. A start failure is stored
// in startError instead of being asserted in SetUpTestSuite, so that each test then fails in SetUp
// with the reason.
class ShadowSession : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The display starts before the server because the server is started on display->name().
        display = std::make_unique<XvfbDisplay>();
        server = std::make_unique<RdpShadowServer>();
        QString error;
        // The conditions short-circuit: the root colour is set only on a running display, and the
        // server starts only after the colour is set; xsetroot reports no error text, hence the
        // fallback message.
        if (!display->start(error) || !display->setRootColour(QStringLiteral("#3366cc"))
            || !server->start(display->name(), error))
            startError = error.isEmpty() ? QStringLiteral("xsetroot failed") : error;
    }
    static void TearDownTestSuite()
    {
        // Reset in the reverse order of starting, so the shadow server stops before the display it
        // shares goes away.
        server.reset();
        display.reset();
    }
    void SetUp() override
    {
        // Being an ASSERT in SetUp, this stops the test body from running against a missing peer.
        ASSERT_TRUE(startError.isEmpty()) << "the shadow-server peer cannot start: " << startError.toStdString();
    }

    static std::unique_ptr<XvfbDisplay> display;
    static std::unique_ptr<RdpShadowServer> server;
    static QString startError;
};
std::unique_ptr<XvfbDisplay> ShadowSession::display;
std::unique_ptr<RdpShadowServer> ShadowSession::server;
QString ShadowSession::startError;

// Integer halves of the size; for the 1024x768 desktop this is pixel (512, 384), which the root
// colour fills while no window is open there.
QRgb centre(const QImage &image)
{
    return image.pixel(image.width() / 2, image.height() / 2);
}

} // namespace

TEST_F(ShadowSession, ShowsTheDesktopAndPassesPointerAndKeys)
{
    RDPSessionManager manager(loopbackConnection(server->port()));
    manager.connect();
    // connect() sets connecting at once, before the event loop has run.
    EXPECT_EQ(manager.state(), RDPSessionState::connecting());
    ASSERT_TRUE(connectsWithFrame(manager));
    EXPECT_EQ(manager.framebufferImage().size(), QSize(1024, 768));
    EXPECT_EQ(manager.framebufferImage().format(), QImage::Format_RGB32);
    EXPECT_EQ(manager.desktopWidth(), 1024);
    EXPECT_EQ(manager.desktopHeight(), 768);
    // The first frame may be delivered before it shows the root colour set in SetUpTestSuite, so
    // the test polls until the centre pixel equals #3366cc; the hex dump shows the last value
    // seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return centre(manager.framebufferImage()) == qRgb(0x33, 0x66, 0xCC); }, 10'000))
        << std::hex << centre(manager.framebufferImage());

    // Input reaches the X server asynchronously, so xdotool is polled; the trailing space in the
    // expected prefix keeps, for example, x:3210 from matching.
    manager.sendMouseEvent(PointerFlags::Move, 321, 234);
    QByteArray location;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        display->runClient(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")}, &location);
        return location.startsWith("x:321 y:234 ");
    }, 10'000)) << location.toStdString();

    // A keyboard-event window under the pointer (X gives the focus to the window under it).
    std::unique_ptr<QProcess> xev(display->startClient(
        QStringLiteral("stdbuf"), {QStringLiteral("-oL"), QStringLiteral("xev"), QStringLiteral("-event"), QStringLiteral("keyboard"),
                                QStringLiteral("-geometry"), QStringLiteral("300x300+0+0")}));
    // stdbuf -oL makes xev flush each line, so its key reports reach readAllStandardOutput while
    // the loop below is still polling.
    ASSERT_TRUE(xev->waitForStarted(5000));
    QByteArray seen;
    // Puts the pointer inside xev's 300x300 window at the origin, which gives that window the
    // keyboard focus.
    manager.sendMouseEvent(PointerFlags::Move, 150, 150);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // The press and release are repeated on each poll because the xev window may not be mapped
        // yet on the first tries; seen accumulates because each read consumes the output.
        manager.sendKeyEvent(0, true);  // the macOS code of A
        manager.sendKeyEvent(0, false);
        QTest::qWait(100);
        seen += xev->readAllStandardOutput();
        return seen.contains("(keysym 0x61, a)");
    }, 10'000)) << seen.right(400).toStdString();
    // Killed and then waited for, so the process is reaped before the test goes on.
    xev->kill();
    xev->waitForFinished(2000);

    manager.disconnect();
    EXPECT_EQ(manager.state(), RDPSessionState::disconnecting());
    ASSERT_TRUE(reachesState(manager, RDPSessionState::Case::disconnected));
    // After the disconnect the framebuffer is cleared, while the desktop size reported by the
    // manager keeps its last value.
    EXPECT_TRUE(manager.framebufferImage().isNull());
    EXPECT_EQ(manager.desktopWidth(), 1024) << "the last size stays";
    EXPECT_EQ(manager.desktopHeight(), 768);
    manager.disconnect();  // nothing to do any more
    EXPECT_EQ(manager.state(), RDPSessionState::disconnected());
}

// The pointer is first parked at 5,5 with xdotool; moves sent while disconnected and while
// connecting must leave it there once the session is up.
TEST_F(ShadowSession, InputWhileNotConnectedIsDropped)
{
    RDPSessionManager manager(loopbackConnection(server->port()));
    display->runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
    manager.sendMouseEvent(PointerFlags::Move, 600, 600);
    manager.connect();
    manager.sendMouseEvent(PointerFlags::Move, 600, 600);  // connecting: dropped
    ASSERT_TRUE(connectsWithFrame(manager));
    QByteArray location;
    display->runClient(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")}, &location);
    EXPECT_TRUE(location.startsWith("x:5 y:5 ")) << location.toStdString();
    manager.disconnect();
    EXPECT_TRUE(reachesState(manager, RDPSessionState::Case::disconnected));
}

// RefusedPort supplies a loopback port with nothing accepting on it; port 0 means it could not get
// one. From error, disconnect changes nothing and connect starts a fresh attempt that fails the
// same way.
TEST_F(ShadowSession, RefusedPortEndsInErrorAndCanBeRetried)
{
    const RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    RDPSessionManager manager(loopbackConnection(refused.port()));
    manager.connect();
    ASSERT_TRUE(reachesState(manager, RDPSessionState::Case::error));
    EXPECT_EQ(manager.state().message,
              QStringLiteral("Connection failed (error 131078, ERRCONNECT_CONNECT_FAILED: The connection failed.)"));
    manager.disconnect();  // not connecting or connected: nothing
    EXPECT_TRUE(manager.state().isError());
    manager.connect();
    EXPECT_EQ(manager.state(), RDPSessionState::connecting()) << "connect() starts afresh from error";
    EXPECT_TRUE(reachesState(manager, RDPSessionState::Case::error));
}

TEST_F(ShadowSession, WrongPasswordUnderLoginCheckEndsInError)
{
    RdpShadowServer checking;
    QString error;
    // This second server is started with login checking on (the true argument), so a wrong
    // password is rejected instead of accepted as on the shared server.
    ASSERT_TRUE(checking.start(display->name(), error, true)) << error.toStdString();
    RDPSessionManager manager(loopbackConnection(checking.port(), QStringLiteral("not-the-password")));
    manager.connect();
    ASSERT_TRUE(reachesState(manager, RDPSessionState::Case::error));
    EXPECT_EQ(manager.state().message, QStringLiteral("Connection lost (error 131085, ERRCONNECT_CONNECT_TRANSPORT_FAILED: "
                                                      "The connection transport layer failed.)"));
}

// This client offers TLS only; a server that accepts only NLA refuses the negotiation, and the
// error says so.
TEST_F(ShadowSession, AServerThatRequiresNLAIsNamedInTheError)
{
    RdpShadowServer nlaOnly;
    // /sec:nla limits the server to NLA, which this client never offers.
    nlaOnly.setExtraArguments({QStringLiteral("/sec:nla")});
    QString error;
    ASSERT_TRUE(nlaOnly.start(display->name(), error)) << error.toStdString();
    RDPSessionManager manager(loopbackConnection(nlaOnly.port()));
    manager.connect();
    ASSERT_TRUE(reachesState(manager, RDPSessionState::Case::error));
    EXPECT_EQ(manager.state().message,
              QStringLiteral("Connection failed (error 131084, ERRCONNECT_SECURITY_NEGO_CONNECT_FAILED: The connection failed "
                             "at negotiating security settings.) The server requires Network Level Authentication (NLA), "
                             "which this app does not use."));
}

TEST_F(ShadowSession, ChangedCertificateIsRefusedWithBothFingerprints)
{
    // Certificates are stored under this target string, not under host and port, so a second
    // server on another port with the same target is checked against the first server's
    // fingerprint.
    const QString target = QStringLiteral("ctx/ns/vm-cert:3389");
    RDPSessionManager first(loopbackConnection(server->port()), target);
    first.connect();
    ASSERT_TRUE(connectsWithFrame(first));
    first.disconnect();
    ASSERT_TRUE(reachesState(first, RDPSessionState::Case::disconnected));
    QFile store(RDPCertificateStore().path());
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    QByteArray line;
    for (const QByteArray &each : store.readAll().split('\n'))
        if (each.startsWith("ctx/ns/vm-cert:3389 "))
            line = each;
    ASSERT_FALSE(line.isEmpty()) << "the certificate was not stored under its target";
    // Qt reports the owner and user bits alike for the current user; no group or other bits may be
    // set.
    EXPECT_EQ(store.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                       | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // A store line is the target, a space, then the fingerprint; everything after the first space,
    // trimmed, is taken as the fingerprint.
    const QString storedFingerprint = QString::fromLatin1(line.mid(line.indexOf(' ') + 1)).trimmed();

    // The same target served by another server (another HOME, another certificate).
    RdpShadowServer other;
    QString error;
    ASSERT_TRUE(other.start(display->name(), error)) << error.toStdString();
    RDPSessionManager second(loopbackConnection(other.port()), target);
    second.connect();
    ASSERT_TRUE(reachesState(second, RDPSessionState::Case::error));
    const QString message = second.state().message;
    EXPECT_TRUE(message.contains(storedFingerprint)) << message.toStdString();
    EXPECT_TRUE(message.contains(RDPCertificateStore().path())) << message.toStdString();
    // The refusal must show the stored fingerprint, the store's path and the newly offered
    // fingerprint, here matched as at least 64 hex digits or colons.
    EXPECT_TRUE(message.contains(QRegularExpression(QStringLiteral("Offered now: [0-9a-fA-F:]{64,}"))))
        << message.toStdString();

    // The stored certificate still passes.
    first.connect();
    // Connecting again to the first server, whose fingerprint is stored, must still succeed after
    // the refusal.
    EXPECT_TRUE(connectsWithFrame(first));
}

TEST_F(ShadowSession, ReconnectOnNewPortConnectsThere)
{
    RdpShadowServer other;
    QString error;
    ASSERT_TRUE(other.start(display->name(), error)) << error.toStdString();
    RDPSessionManager manager(loopbackConnection(server->port()));
    manager.connect();
    ASSERT_TRUE(connectsWithFrame(manager));
    // The switch is synchronous in its first step: the state becomes disconnecting and
    // connection().port already holds the new port before the old session has ended.
    manager.reconnectOnNewPort(other.port());
    EXPECT_EQ(manager.state(), RDPSessionState::disconnecting());
    EXPECT_EQ(manager.connection().port, other.port());
    ASSERT_TRUE(connectsWithFrame(manager));
    EXPECT_EQ(manager.connection().port, other.port());
}

// Runs the same check twice: once with disconnect called before the connection is dialled, and
// once after the log shows the dial. The states seen through stateChanged must be connecting,
// disconnecting, then disconnected or error, then connecting and connected for the next attempt.
TEST_F(ShadowSession, DisconnectWhileConnectingNeverConnectsAndTheSessionConnectsAgain)
{
    // At once (before the connection thread has its FreeRDP instance), and once it dials. An
    // attempt cut short before FreeRDP started ends disconnected; one cut short inside the connect
    // fails it and ends in error (a silent server makes that case certain: StalledConnect).
    for (const bool onceDialling : {false, true}) {
        SCOPED_TRACE(onceDialling ? "once dialling" : "at once");
        LogCapture log;
        RDPSessionManager manager(loopbackConnection(server->port()));
        QList<RDPSessionState::Case> seen;
        QObject::connect(&manager, &RDPSessionManager::stateChanged, [&] { seen.append(manager.state().value); });
        manager.connect();
        if (onceDialling) {
            // The log line of the dial carries the port, followed by "(", so only this manager's
            // attempt on the shared server matches.
            const QString dialling = QStringLiteral("RDP connecting to 127.0.0.1:%1 (").arg(server->port());
            ASSERT_TRUE(QTest::qWaitFor([&] {
                const auto lines = log.lines();
                return std::any_of(lines.begin(), lines.end(), [&](const auto &line) {
                    return line.first == QStringLiteral("RDP") && line.second.startsWith(dialling);
                });
            }, 10'000));
        }
        manager.disconnect();
        EXPECT_EQ(manager.state(), RDPSessionState::disconnecting());
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return manager.state().value == RDPSessionState::Case::disconnected || manager.state().isError();
        }, 20'000)) << describe(manager.state()).toStdString();
        // A late callback of the abandoned attempt would show as a state before the next attempt's.
        manager.connect();
        EXPECT_TRUE(connectsWithFrame(manager)) << "the session can connect again";
        using Case = RDPSessionState::Case;
        // At least five states are needed before positions 0 to 4 are read below.
        ASSERT_GE(seen.size(), 5);
        EXPECT_EQ(seen.mid(0, 2), (QList<Case>{Case::connecting, Case::disconnecting}));
        EXPECT_TRUE(seen.at(2) == Case::disconnected || seen.at(2) == Case::error);
        EXPECT_EQ(seen.mid(3, 2), (QList<Case>{Case::connecting, Case::connected}));
        manager.disconnect();
        EXPECT_TRUE(reachesState(manager, Case::disconnected));
    }
}

// Setting the local clipboard makes the manager send the text; the root colour is then changed,
// and a frame with the new colour proves the session still receives updates after the copy.
TEST_F(ShadowSession, LocalCopyKeepsTheSessionUp)
{
    RDPSessionManager manager(loopbackConnection(server->port()));
    manager.connect();
    ASSERT_TRUE(connectsWithFrame(manager));
    QApplication::clipboard()->setText(QStringLiteral("copied while connected"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.lastSentClipboardText().has_value(); }, 5000));
    ASSERT_TRUE(display->setRootColour(QStringLiteral("#cc6633")));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return !manager.framebufferImage().isNull() && centre(manager.framebufferImage()) == qRgb(0xCC, 0x66, 0x33);
    }, 10'000)) << "no new frame after the copy: " << describe(manager.state()).toStdString();
    EXPECT_EQ(manager.state(), RDPSessionState::connected());
    // The display is shared by the whole suite, so the root colour goes back to #3366cc for later
    // tests.
    display->setRootColour(QStringLiteral("#3366cc"));
    manager.disconnect();
    EXPECT_TRUE(reachesState(manager, RDPSessionState::Case::disconnected));
}

// The manager is destroyed while connected; the colour change makes the server send updates during
// the teardown, and the test waits for the connection thread to log that its event loop has ended.
TEST_F(ShadowSession, DestroyingAConnectedManagerEndsItsConnection)
{
    LogCapture log;
    auto manager = std::make_unique<RDPSessionManager>(loopbackConnection(server->port()));
    manager->connect();
    ASSERT_TRUE(connectsWithFrame(*manager));
    manager.reset();
    // Paints that race with the end must not reach the destroyed manager.
    display->setRootColour(QStringLiteral("#112233"));
    EXPECT_TRUE(log.waitFor(QStringLiteral("RDP"), QStringLiteral("RDP event loop ended, cleaning up")));
    display->setRootColour(QStringLiteral("#3366cc"));
}

// Eight managers on the same server connect and disconnect together; each must reach connected and
// then disconnected on its own.
TEST_F(ShadowSession, EightSessionsConnectAtOnce)
{
    // Their threads create FreeRDP's loggers at the same time (in a fresh process, for the first
    // time): run alone in new processes to check that.
    std::vector<std::unique_ptr<RDPSessionManager>> managers;
    for (int i = 0; i < 8; ++i)
        managers.push_back(std::make_unique<RDPSessionManager>(loopbackConnection(server->port())));
    for (const auto &manager : managers)
        manager->connect();
    for (const auto &manager : managers)
        EXPECT_TRUE(reachesState(*manager, RDPSessionState::Case::connected));
    for (const auto &manager : managers)
        manager->disconnect();
    for (const auto &manager : managers)
        EXPECT_TRUE(reachesState(*manager, RDPSessionState::Case::disconnected));
}
