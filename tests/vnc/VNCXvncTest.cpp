// The VNC session manager end to end against TigerVNC Xvnc: the desktop image, keys, clicks and
// wheel steps as an X client sees them, the bell, the clipboard both ways, the ends of a session;
// and the same session through the fake API server's VNC WebSocket.

#include "vnc/VNCTestSupport.h"

#include "rfb/WebSocketTransport.h"
#include "streams/K8sStreamTestSupport.h"
#include "support/LogCapture.h"
#include "support/RefusedPort.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>

namespace {

// Must stay equal to the "#3366cc" given to xsetroot, since centreIs compares the centre pixel
// with it.
constexpr QRgb rootColour = qRgb(0x33, 0x66, 0xCC);

// False while the manager has no image yet, so it can be polled with waitUntil before the first
// framebuffer update arrives.
bool centreIs(const VNCSessionManager &manager, QRgb colour)
{
    const QImage image = manager.framebufferImage();
    return !image.isNull() && image.pixel(image.width() / 2, image.height() / 2) == colour;
}

// Lines the input helper has printed so far.
struct HelperOutput {
    // The helper process started through startClient; HelperOutput only reads from it and never
    // deletes it.
    QProcess *process;
    // Everything read so far: readAll drains the process buffer, so each query appends to this
    // before searching, and earlier lines stay findable.
    QByteArray text;
    bool has(const QByteArray &line)
    {
        text += process->readAll();
        // Searching for the line plus '\n' keeps a line that is still half written from matching
        // too early.
        return text.contains(line + '\n');
    }
    int count(const QByteArray &line)
    {
        text += process->readAll();
        return int(text.count(line + '\n'));
    }
    // The X key codes pressed and not released, from the "press" and "release" lines.
    QList<QByteArray> keysDown()
    {
        text += process->readAll();
        QList<QByteArray> down;
        // Replays the whole output in order, e.g. "press 50", "press 10", "release 50" leaves
        // ["10"]; removeOne drops only the first equal entry, and the empty piece after the last
        // newline matches neither prefix.
        for (const QByteArray &line : text.split('\n')) {
            if (line.startsWith("press "))
                down.append(line.mid(6));
            else if (line.startsWith("release "))
                down.removeOne(line.mid(8));
        }
        return down;
    }
};

} // namespace

TEST(VNCXvnc, aSessionShowsTheDesktopAndCarriesInputBellAndClipboard)
{
    // The 1920×1080 size comes back through desktopWidth and desktopHeight below.
    auto xvnc = startXvnc(1920, 1080);
    ASSERT_TRUE(xvnc);
    QString output;
    // Filling the root before connecting makes rootColour the centre of the first image the client
    // gets.
    ASSERT_EQ(xvnc->runClient("xsetroot", { "-solid", "#3366cc" }, &output), 0) << output.toStdString();

    LogCapture logs;
    VNCSessionManager manager;
    int bells = 0;
    QObject::connect(&manager, &VNCSessionManager::bell, [&] { ++bells; });
    manager.connectDirect(QStringLiteral("127.0.0.1"), xvnc->rfbPort());
    ASSERT_TRUE(reachesState(manager, VNCSessionState::Case::connected));
    EXPECT_EQ(manager.desktopWidth(), 1920);
    EXPECT_EQ(manager.desktopHeight(), 1080);
    // Waited for separately because the connected state can come before the first framebuffer
    // update.
    ASSERT_TRUE(waitUntil([&] { return centreIs(manager, rootColour); })) << "the desktop never showed";
    EXPECT_EQ(manager.framebufferImage().format(), QImage::Format_RGB32);

    // One X bell (several Bell messages) rings once; the fill after it marks the stream's point.
    ASSERT_EQ(xvnc->runClient("xkbbell", {}, &output), 0) << output.toStdString();
    // The fill spans x 900–1020 and y 500–580, which covers the centre (960, 540) of 1920×1080;
    // seeing it means the stream has passed the Bell messages, so the count below is final.
    ASSERT_EQ(xvnc->runClient(TAMBERLYN_RFB_XDRAW, { "fill", "900", "500", "120", "80", "ff2200" }), 0);
    ASSERT_TRUE(waitUntil([&] { return centreIs(manager, qRgb(0xff, 0x22, 0x00)); }));
    EXPECT_EQ(bells, 1);

    // Remote to local, and not sent back.
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString remoteText = QString::fromUtf8("h\u00e9llo");
    // Started rather than run to completion: with -quiet, xclip stays in the foreground to serve
    // the selection.
    ASSERT_TRUE(xvnc->startClient("xclip", { "-quiet", "-selection", "clipboard" }, remoteText.toUtf8()));
    ASSERT_TRUE(waitUntil([&] { return clipboard->text() == remoteText; })) << "the remote text never arrived";
    EXPECT_EQ(manager.lastRemoteClipboard(), remoteText);
    // Called directly while the local clipboard holds the remote text; a "sending" log line would
    // mean that text was sent back.
    manager.checkPasteboard();
    EXPECT_FALSE(logs.all().contains("VNC clipboard monitor sending")) << logs.all().toStdString();
    // The clipboard text itself must never be logged.
    EXPECT_FALSE(logs.all().contains(remoteText)) << "a clipboard text reached the log";

    // Local to remote, through the 0.5 s poll.
    const QString localText = QStringLiteral("copied here");
    clipboard->setText(localText);
    QString pasted;
    // Each try runs xclip -o with a 2000 ms limit, repeated until the poll has pushed the local
    // text.
    EXPECT_TRUE(waitUntil([&] {
        xvnc->runClient("xclip", { "-o", "-selection", "clipboard" }, &pasted, {}, 2000);
        return pasted == localText;
    })) << pasted.toStdString();
    EXPECT_EQ(manager.lastSentClipboardText(), localText);

    // Keys and pointer, as an X client under the canvas sees them.
    QProcess *helper = xvnc->startClient(TAMBERLYN_RFB_XDRAW, { "input" });
    ASSERT_TRUE(helper);
    HelperOutput seen { helper, {} };
    ASSERT_TRUE(waitUntil([&] { return seen.has("ready"); })) << seen.text.toStdString();
    // From the expectations: 56 held around 0 gives "key A A", and 18 alone gives "key 1 1".
    manager.sendKeyEvent(56, true);
    manager.sendKeyEvent(0, true);
    manager.sendKeyEvent(0, false);
    manager.sendKeyEvent(56, false);
    manager.sendKeyEvent(18, true);
    manager.sendKeyEvent(18, false);
    EXPECT_TRUE(waitUntil([&] { return seen.has("key A A") && seen.has("key 1 1"); })) << seen.text.toStdString();
    using namespace PointerFlags;
    // In the expectations, Button2 reaches X as button 3, and each Wheel call becomes one button 4
    // press.
    manager.sendMouseEvent(Move, 100, 50);
    manager.sendMouseEvent(Down | Button1, 100, 50);
    manager.sendMouseEvent(Button1, 100, 50);
    manager.sendMouseEvent(Wheel | 0x78, 300, 200);
    manager.sendMouseEvent(Wheel | 0x78, 300, 200);
    manager.sendMouseEvent(Down | Button2, 301, 200);
    // Events arrive in the order they were sent, so once this last press is seen, the earlier ones
    // are checked without waiting.
    EXPECT_TRUE(waitUntil([&] { return seen.has("button 3 301 200"); })) << seen.text.toStdString();
    EXPECT_TRUE(seen.has("button 1 100 50")) << seen.text.toStdString();
    EXPECT_EQ(seen.count("button 4 300 200"), 2) << seen.text.toStdString();
    // Releases Button2 so no button is still held when the session ends.
    manager.sendMouseEvent(Button2, 301, 200);

    manager.disconnect();
    ASSERT_TRUE(reachesState(manager, VNCSessionState::Case::disconnected));
    // Disconnecting drops the image but keeps the last desktop size.
    EXPECT_TRUE(manager.framebufferImage().isNull());
    EXPECT_EQ(manager.desktopWidth(), 1920);
    EXPECT_FALSE(manager.isClipboardMonitorRunning());
    const QStringList lines = logs.lines(QStringLiteral("VNC"));
    const int at = int(lines.indexOf("INFO VNC disconnecting"));
    ASSERT_GE(at, 0);
    // The clipboard monitor's stop must be logged directly after "disconnecting".
    EXPECT_EQ(lines.value(at + 1), "INFO VNC clipboard monitor stopped");
}

TEST(VNCXvnc, aKeyIsReleasedWithTheKeysymOfItsPress)
{
    auto xvnc = startXvnc(640, 480);
    ASSERT_TRUE(xvnc);
    VNCSessionManager manager;
    manager.connectDirect(QStringLiteral("127.0.0.1"), xvnc->rfbPort());
    ASSERT_TRUE(reachesState(manager, VNCSessionState::Case::connected));
    QProcess *helper = xvnc->startClient(TAMBERLYN_RFB_XDRAW, { "input" });
    ASSERT_TRUE(helper);
    HelperOutput seen { helper, {} };
    ASSERT_TRUE(waitUntil([&] { return seen.has("ready"); })) << seen.text.toStdString();

    // Shift down, 1 down, Shift up, 1 up: "!" is pressed, and "!" must be what is released.
    manager.sendKeyEvent(56, true);
    manager.sendKeyEvent(18, true);
    manager.sendKeyEvent(56, false);
    manager.sendKeyEvent(18, false);
    // A plain z closes the sequence: once it is back up, nothing may be held.
    manager.sendKeyEvent(6, true);
    manager.sendKeyEvent(6, false);
    // Waiting for z, the last key sent, means the "!" line has already been printed.
    ASSERT_TRUE(waitUntil([&] { return seen.has("key z z"); })) << seen.text.toStdString();
    EXPECT_TRUE(seen.has("key exclam !")) << seen.text.toStdString();
    // Polled, because release lines may still trail the "key z z" line.
    EXPECT_TRUE(waitUntil([&] { return seen.keysDown().isEmpty(); }))
        << "still held: " << seen.keysDown().join(' ').toStdString() << "\n" << seen.text.toStdString();
}

TEST(VNCXvnc, aLostServerAndARefusedPortEndInError)
{
    {
        SCOPED_TRACE("desktop resized with xrandr");
        auto xvnc = startXvnc(640, 480);
        ASSERT_TRUE(xvnc);
        VNCSessionManager manager;
        manager.connectDirect(QStringLiteral("127.0.0.1"), xvnc->rfbPort());
        ASSERT_TRUE(reachesState(manager, VNCSessionState::Case::connected));
        ASSERT_TRUE(waitUntil([&] { return !manager.framebufferImage().isNull(); }));
        // In this test, resizing the remote desktop ends the session as an error with the message
        // below.
        ASSERT_EQ(xvnc->runClient("xrandr", { "-s", "800x600" }), 0);
        ASSERT_TRUE(reachesState(manager, VNCSessionState::Case::error));
        EXPECT_EQ(manager.state().message, "Server disconnected unexpectedly");
        EXPECT_TRUE(manager.framebufferImage().isNull());
    }
    {
        SCOPED_TRACE("nothing listens");
        LogCapture logs;
        // A port nothing listens on; 0 means none could be reserved.
        const RefusedPort refused;
        ASSERT_NE(refused.port(), 0);
        const quint16 port = refused.port();
        VNCSessionManager manager;
        manager.connectDirect(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(reachesState(manager, VNCSessionState::Case::error));
        EXPECT_EQ(manager.state().message, "Connection refused");
        // The direct connection's error is logged at CRITICAL with the socket's message.
        EXPECT_TRUE(logs.lines("VNC").contains("CRITICAL VNC direct connection error: Connection refused"));
    }
}

TEST(VNCXvnc, theVirtualMachineConsoleThroughTheApiServer)
{
    auto xvnc = startXvnc(320, 240);
    ASSERT_TRUE(xvnc);
    ASSERT_EQ(xvnc->runClient("xsetroot", { "-solid", "#3366cc" }), 0);
    QJsonObject scenario = streamScenario();
    // Points the fake server's VNC WebSocket for vms/vm1 at this Xvnc's RFB port.
    scenario["vnc"] = QJsonObject { { "vms/vm1", xvnc->rfbPort() } };
    auto fake = startStreamFake(scenario);
    ASSERT_TRUE(fake);
    const QUrl url = WebSocketTransport::vncURL(fake->serverURL(), "vms", "vm1");

    LogCapture logs;
    VNCSessionManager manager;
    // Starting from connecting, so the check below shows that connect() emits no stateChanged when
    // the state would not change.
    manager.setState(VNCSessionState::connecting());
    int stateChanges = 0;
    QObject::connect(&manager, &VNCSessionManager::stateChanged, [&] { ++stateChanges; });
    manager.connect(url, FakeApiServer::defaultToken, fake->caPEM());
    EXPECT_EQ(stateChanges, 0) << "connecting again notified";
    ASSERT_TRUE(reachesState(manager, VNCSessionState::Case::connected)) << fake->standardError().toStdString();
    EXPECT_TRUE(waitUntil([&] { return centreIs(manager, rootColour); }));
    // The log names only the host; the token is checked as absent just after.
    EXPECT_TRUE(logs.lines("VNC").contains("INFO VNC connecting to 127.0.0.1"));
    EXPECT_FALSE(logs.all().contains(FakeApiServer::defaultToken)) << "the token reached the log";
    // A second connect while connected does nothing.
    manager.connect(url, FakeApiServer::defaultToken, fake->caPEM());
    EXPECT_EQ(manager.state(), VNCSessionState::connected());
    manager.disconnect();
    ASSERT_TRUE(reachesState(manager, VNCSessionState::Case::disconnected));
    // A session through the WebSocket URL leaves no direct host recorded.
    EXPECT_FALSE(manager.lastDirectHost());

    // The fake server rejects this token, and the HTTP status shows up in the error message.
    manager.connect(url, QStringLiteral("wrong-token"), fake->caPEM());
    ASSERT_TRUE(reachesState(manager, VNCSessionState::Case::error));
    EXPECT_TRUE(manager.state().message.contains("HTTP 401")) << manager.state().message.toStdString();
}
