// The VNC views offscreen: the page of each session state, the canvas fed with each image of a
// session against Xvnc, and the port-forward overlay of a forward whose target refuses, whose
// "Reconnect" brings the session back on the forward's new port.

#include "vnc/VNCTestSupport.h"

#include "desktop/PortForwardLostOverlay.h"
#include "desktop/RDPFramebufferView.h"
#include "streams/PortForwardManager.h"
#include "support/FakeApiServer.h"
#include "support/LogCapture.h"
#include "vnc/views/VNCDesktopView.h"
#include "vnc/views/VNCSessionView.h"
#include "support/RefusedPort.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>

namespace {

// Equal to the "#3366cc" that xsetroot paints, as checked by showsTheDesktop.
constexpr QRgb rootColour = qRgb(0x33, 0x66, 0xCC);

// Texts of the visible labels of the state page (the overlay left out), top to bottom.
QStringList pageTexts(const VNCSessionView &view)
{
    // Labels inside the overlay, hidden labels and empty labels are left out, so only the state
    // page's own texts are compared.
    QStringList texts;
    for (const QLabel *label : view.findChildren<QLabel *>()) {
        if (!view.overlay()->isAncestorOf(label) && label->isVisibleTo(&view) && !label->text().isEmpty())
            texts << label->text();
    }
    return texts;
}

RDPFramebufferView *canvasOf(const VNCSessionView &view)
{
    // Null when there is no desktop view, or when it is not a VNCDesktopView.
    auto *desktop = qobject_cast<VNCDesktopView *>(view.desktopView());
    return desktop ? desktop->canvas() : nullptr;
}

// Saves what the view shows to <build>/screenshots/<name> for a person to look at.
void saveShot(QWidget &view, const char *name)
{
    // Creates the directory first so that save does not fail on a missing path.
    QDir().mkpath(QStringLiteral(TAMBERLYN_SCREENSHOT_DIR));
    EXPECT_TRUE(view.grab().save(QStringLiteral(TAMBERLYN_SCREENSHOT_DIR "/") + QLatin1String(name))) << name;
}

bool showsTheDesktop(VNCSessionView &view)
{
    // Reads the rendered widget, not the manager's image, so it also covers drawing through the
    // canvas.
    const QImage shot = view.grab().toImage();
    return shot.pixel(shot.width() / 2, shot.height() / 2) == rootColour;
}

} // namespace

TEST(VNCSessionView, onePagePerState)
{
    VNCSessionManager manager;
    struct Case {
        QString name;
        VNCSessionState state;
        RemoteSessionView::Page page;
        QStringList texts;
        const char *shot;
    };
    // The name shows only in the connecting text, e.g. "" gives "Connecting..." and "vm-a" gives
    // "Connecting to vm-a..."; only cases with a file name are saved.
    const Case cases[] = {
        { "", VNCSessionState::disconnected(), RemoteSessionView::Page::disconnected, { "Disconnected" }, nullptr },
        { "", VNCSessionState::connecting(), RemoteSessionView::Page::connecting, { "Connecting..." }, nullptr },
        { "vm-a", VNCSessionState::connecting(), RemoteSessionView::Page::connecting, { "Connecting to vm-a..." },
            "vnc-connecting.png" },
        { "vm-a", VNCSessionState::disconnecting(), RemoteSessionView::Page::disconnecting, { "Disconnecting..." },
            nullptr },
        { "vm-a", VNCSessionState::error("Server disconnected unexpectedly"), RemoteSessionView::Page::error,
            { "Connection Error", "Server disconnected unexpectedly" }, "vnc-error.png" },
    };
    for (const Case &c : cases) {
        // Each view is built while the manager is disconnected, and the state is set afterwards,
        // so the page is reached through a state change.
        manager.setState(VNCSessionState::disconnected());
        VNCSessionView view(&manager, c.name, nullptr);
        view.resize(640, 400);
        view.show();
        manager.setState(c.state);
        EXPECT_EQ(view.page(), c.page) << c.texts.join(' ').toStdString();
        EXPECT_EQ(pageTexts(view), c.texts);
        // The view was given no port-forward manager (nullptr).
        EXPECT_FALSE(view.overlay()->isVisibleTo(&view)) << "no overlay without a port-forward manager";
        if (c.shot)
            saveShot(view, c.shot);
    }
}

TEST(VNCSessionView, theCanvasShowsEachImageOfTheSession)
{
    auto xvnc = startXvnc(1024, 768);
    ASSERT_TRUE(xvnc);
    ASSERT_EQ(xvnc->runClient("xsetroot", { "-solid", "#3366cc" }), 0);
    VNCSessionManager manager;
    VNCSessionView view(&manager, QStringLiteral("desk"), nullptr);
    view.resize(800, 600);
    view.show();
    manager.connectDirect(QStringLiteral("127.0.0.1"), xvnc->rfbPort());
    ASSERT_TRUE(reachesState(manager, VNCSessionState::Case::connected));
    ASSERT_EQ(view.page(), RemoteSessionView::Page::connected);
    RDPFramebufferView *canvas = canvasOf(view);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->sessionManager(), &manager);
    ASSERT_TRUE(waitUntil([&] { return showsTheDesktop(view); })) << "the desktop never showed";
    // The fill covers x 100–400 and y 100–300, so the pixel at (200, 200) turns red once the
    // update is applied.
    ASSERT_EQ(xvnc->runClient(TAMBERLYN_RFB_XDRAW, { "fill", "100", "100", "300", "200", "ff2200" }), 0);
    ASSERT_TRUE(waitUntil([&] {
        const QImage image = manager.framebufferImage();
        return !image.isNull() && image.pixel(200, 200) == qRgb(0xff, 0x22, 0x00);
    }));
    // The canvas must hold the manager's current image, not an earlier one.
    EXPECT_EQ(canvas->currentImage(), manager.framebufferImage());
    EXPECT_FALSE(view.overlay()->isVisibleTo(&view));
    saveShot(view, "vnc-connected.png");

    // QPointer becomes null when the widget is deleted, which lets the test see the desktop view
    // go away.
    QPointer<QWidget> desktop = view.desktopView();
    manager.disconnect();
    ASSERT_TRUE(reachesState(manager, VNCSessionState::Case::disconnected));
    EXPECT_EQ(pageTexts(view), QStringList { "Disconnected" });
    // Polled, since the desktop view may be deleted some time after the state change.
    EXPECT_TRUE(QTest::qWaitFor([&] { return desktop.isNull(); }, 5000)) << "the desktop outlived the session";
}

TEST(VNCSessionView, aLostForwardOffersReconnectWhichBringsTheSessionBack)
{
    auto xvnc = startXvnc(640, 480);
    ASSERT_TRUE(xvnc);
    ASSERT_EQ(xvnc->runClient("xsetroot", { "-solid", "#3366cc" }), 0);
    const RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    const quint16 refusedPort = refused.port();

    const QString podNamespace = QStringLiteral("vms");
    const QString podName = QStringLiteral("virt-launcher-vm-a-abcde");
    // Builds the scenario entry that forwards the pod's port 5900 to a given port, first the
    // refused one and later Xvnc's.
    const auto forwardTo = [&](quint16 port) {
        return QJsonObject { { podNamespace + "/" + podName, QJsonObject { { "ports", QJsonObject { { "5900", port } } } } } };
    };
    FakeApiServerOptions options;
    options.scenario = QJsonObject {
        { "namespaces", QJsonArray { podNamespace } },
        { "pods", QJsonArray { QJsonObject { { "metadata", QJsonObject { { "name", podName }, { "namespace", podNamespace } } } } } },
        { "portForward", forwardTo(refusedPort) },
    };
    std::unique_ptr<FakeApiServer> fake;
    try {
        fake = std::make_unique<FakeApiServer>(options);
    } catch (const std::exception &error) {
        // FAIL returns from the test, so fake is never used while null.
        FAIL() << "the fake API server did not start: " << error.what();
    }
    PortForwardManager forward;
    // runSync waits for start to finish and returns the forward's first local port.
    const quint16 firstPort = runSync(
        forward.start(fake->serverURL(), podNamespace, podName, 5900, FakeApiServer::defaultToken, fake->caPEM()));

    LogCapture logs;
    VNCSessionManager manager;
    VNCSessionView view(&manager, QStringLiteral("vm-a"), &forward);
    view.resize(800, 600);
    view.show();
    manager.connectDirect(QStringLiteral("127.0.0.1"), firstPort);
    // The forward fails on reaching the refused target, and the session on top of it then ends in
    // error.
    ASSERT_TRUE(waitUntil([&] { return forward.state().isError(); })) << fake->standardError().toStdString();
    ASSERT_TRUE(reachesState(manager, VNCSessionState::Case::error));
    ASSERT_TRUE(view.overlay()->isVisibleTo(&view));
    // The overlay shows the forward's own error message as its reason.
    EXPECT_EQ(view.overlay()->reason(), forward.state().message);
    EXPECT_TRUE(forward.state().message.contains("connection refused")) << forward.state().message.toStdString();
    auto *reconnect = view.overlay()->findChild<QPushButton *>();
    ASSERT_TRUE(reconnect && reconnect->isVisibleTo(&view));
    EXPECT_EQ(view.page(), RemoteSessionView::Page::error) << "the session's end shows under the overlay";
    saveShot(view, "vnc-forward-lost.png");

    // Moves the target to Xvnc before the click, so the restarted forward reaches a live server.
    fake->patchScenario(QJsonObject { { "portForward", forwardTo(xvnc->rfbPort()) } });
    QTest::mouseClick(reconnect, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return forward.state().isActive(); })) << fake->standardError().toStdString();
    const quint16 newPort = forward.state().port;
    // The restarted forward listens on a new local port.
    EXPECT_NE(newPort, firstPort);
    // The view reconnects the session to the new port by itself, as the log line below records.
    ASSERT_TRUE(waitUntil([&] { return manager.lastDirectPort() == newPort; }));
    ASSERT_TRUE(reachesState(manager, VNCSessionState::Case::connected));
    EXPECT_FALSE(view.overlay()->isVisibleTo(&view));
    EXPECT_TRUE(waitUntil([&] { return showsTheDesktop(view); }));
    EXPECT_TRUE(logs.lines("VNC").contains(
        QStringLiteral("INFO VNC port-forward reconnected on port %1, reconnecting VNC session").arg(newPort)));
    manager.disconnect();
    EXPECT_TRUE(reachesState(manager, VNCSessionState::Case::disconnected));
}
