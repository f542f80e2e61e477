// The shared session view: one page per session state, and the port-forward overlay following a
// real PortForwardManager whose forward runs through the fake API server.

#include "desktop/RecordingInputHandler.h"

#include "desktop/PortForwardLostOverlay.h"
#include "desktop/RDPFramebufferView.h"
#include "desktop/RemoteSessionView.h"
#include "streams/PortForwardManager.h"
#include "streams/PortForwardTestSupport.h"
#include "support/FakeApiServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A session view without a protocol: the test drives its states and records reconnects.
class TestSessionView : public RemoteSessionView
{
public:
    using RemoteSessionView::RemoteSessionView;
    using RemoteSessionView::showConnected;
    using RemoteSessionView::showConnecting;
    using RemoteSessionView::showDisconnected;
    using RemoteSessionView::showDisconnecting;
    using RemoteSessionView::showError;

    // Ports passed to each reconnect, in call order.
    std::vector<quint16> reconnectedPorts;

protected:
    // A new canvas per call, so each connect gets its own desktop widget.
    QWidget *createDesktopView() override { return new RDPFramebufferView; }
    void reconnectSessionOnNewPort(quint16 port) override { reconnectedPorts.push_back(port); }
    QString protocolName() const override { return QStringLiteral("RDP"); }
};

// Texts of the visible labels of the state page (the overlay left out), top to bottom.
QStringList pageTexts(const RemoteSessionView &view)
{
    // Labels inside the overlay are skipped, as are hidden ones and those with empty text.
    QStringList texts;
    for (const QLabel *label : view.findChildren<QLabel *>()) {
        if (!view.overlay()->isAncestorOf(label) && label->isVisibleTo(&view) && !label->text().isEmpty())
            texts << label->text();
    }
    return texts;
}

bool pageIsBusy(const RemoteSessionView &view)
{
    // Any visible progress bar outside the overlay marks the page busy.
    for (const QProgressBar *bar : view.findChildren<QProgressBar *>()) {
        if (!view.overlay()->isAncestorOf(bar) && bar->isVisibleTo(&view))
            return true;
    }
    return false;
}

// What the overlay shows: title, reason, busy bar, button; empty when hidden.
struct OverlayLook {
    // The defaults are the look lookOf returns for a hidden overlay.
    bool shown = false;
    QString title;
    QString reason;
    bool busy = false;
    bool button = false;
    bool operator==(const OverlayLook &) const = default;
};

// Lets gtest print both looks when an EXPECT_EQ on them fails.
std::ostream &operator<<(std::ostream &out, const OverlayLook &look)
{
    return out << "{shown " << look.shown << ", \"" << look.title.toStdString() << "\", \""
               << look.reason.toStdString() << "\", busy " << look.busy << ", button " << look.button << "}";
}

OverlayLook lookOf(const PortForwardLostOverlay &overlay, const QWidget &within)
{
    // The visibility check is skipped when the overlay is its own reference, as in the Forms test,
    // where the overlay is never shown.
    if (&overlay != &within && !overlay.isVisibleTo(&within))
        return {};
    const auto labels = overlay.findChildren<QLabel *>();
    QString title;
    QString reason;
    // The first visible non-empty label becomes the title; each later one overwrites reason, so
    // the reason is the last such label.
    for (const QLabel *label : labels) {
        if (!label->isVisibleTo(&overlay) || label->text().isEmpty())
            continue;
        (title.isEmpty() ? title : reason) = label->text();
    }
    // Busy and button come from the overlay's first progress bar and push button, each judged
    // visible relative to the overlay.
    return {true, title, reason, overlay.findChild<QProgressBar *>()->isVisibleTo(&overlay),
            overlay.findChild<QPushButton *>()->isVisibleTo(&overlay)};
}

} // namespace

TEST(RemoteSessionViewTest, OnePagePerSessionState)
{
    // A null manager: this view has no port-forward manager.
    TestSessionView view(nullptr);
    view.resize(800, 600);
    view.show();
    EXPECT_EQ(view.page(), RemoteSessionView::Page::disconnected);
    EXPECT_EQ(pageTexts(view), QStringList{"Disconnected"});

    // The error text runs past 300 characters so the wrap check below has something to wrap.
    const QString longMessage = QStringLiteral("Connection lost (error 131085): ") + QString(300, QLatin1Char('x'));
    struct Case {
        std::function<void()> show;
        RemoteSessionView::Page page;
        QStringList texts;
        bool busy;
    };
    // Cases run in sequence on one view, so each state is reached from the previous one; only the
    // connected page shows no labels, and only connecting and disconnecting are busy.
    const Case cases[] = {
        {[&] { view.showConnecting(QStringLiteral("Connecting to win-vm...")); }, RemoteSessionView::Page::connecting,
         {"Connecting to win-vm..."}, true},
        {[&] { view.showConnected(); }, RemoteSessionView::Page::connected, {}, false},
        {[&] { view.showDisconnecting(); }, RemoteSessionView::Page::disconnecting, {"Disconnecting..."}, true},
        {[&] { view.showError(longMessage); }, RemoteSessionView::Page::error, {"Connection Error", longMessage},
         false},
        {[&] { view.showDisconnected(); }, RemoteSessionView::Page::disconnected, {"Disconnected"}, false},
    };
    for (const Case &c : cases) {
        c.show();
        EXPECT_EQ(view.page(), c.page);
        EXPECT_EQ(pageTexts(view), c.texts);
        EXPECT_EQ(pageIsBusy(view), c.busy);
        // The desktop view exists in the connected state alone.
        EXPECT_EQ(view.desktopView() != nullptr, c.page == RemoteSessionView::Page::connected);
    }

    // The desktop exists only while connected: a new one at each connect.
    view.showConnected();
    // A QPointer turns null when its widget is destroyed, which the wait below relies on.
    QPointer<QWidget> first = view.desktopView();
    ASSERT_TRUE(first);
    // One event-loop pass so the layout gives the desktop its geometry before it is checked.
    QTest::qWait(0);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->geometry(), view.rect());
    view.showDisconnecting();
    EXPECT_FALSE(first->isVisible());
    // Destruction may come in a later pass, so this waits up to a second rather than checking at
    // once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 1000))
        << "the desktop view outlived the connected state";
    view.showConnected();
    // A fresh desktop is created on the next connect.
    EXPECT_TRUE(view.desktopView());

    // A long error message wraps inside the view.
    view.showError(longMessage);
    QTest::qWait(0);
    int shown = 0;
    for (const QLabel *label : view.findChildren<QLabel *>()) {
        if (label->text() == longMessage && label->isVisibleTo(&view)) {
            ++shown;
            EXPECT_GT(label->width(), 0);
            // The label's right edge within the view width shows the text wrapped rather than
            // widening the label.
            EXPECT_LE(label->geometry().right(), view.width());
        }
    }
    // Exactly one visible label carries the message.
    EXPECT_EQ(shown, 1) << "the error message is not shown";
}

TEST(RemoteSessionViewTest, StateChangeFromInsideTheDesktopsOwnInput)
{
    // A session whose input fails ends its connection at once: the page changes while the canvas
    // is still handling the click that caused it.
    class FailingInput : public RecordingInputHandler
    {
    public:
        // Called from sendMouseEvent; it must be set before the canvas gets any pointer input.
        std::function<void()> onInput;
        void sendMouseEvent(uint16_t, uint16_t, uint16_t) override { onInput(); }
    };
    TestSessionView view(nullptr);
    view.resize(400, 300);
    view.show();
    view.showConnected();
    // The cast holds because createDesktopView above returns an RDPFramebufferView.
    auto *canvas = static_cast<RDPFramebufferView *>(view.desktopView());
    // A frame plus the recorder's default desktop size let the click map to a remote point and
    // reach sendMouseEvent.
    canvas->setCurrentImage(QImage(400, 300, QImage::Format_RGB32));
    FailingInput handler;
    // Switching to the error page leaves the connected state, which takes the desktop down while
    // its own mouse handler is still running.
    handler.onInput = [&] { view.showError(QStringLiteral("Connection lost")); };
    canvas->setSessionManager(&handler);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(view.page(), RemoteSessionView::Page::error);
    // Processes pending events, including any deferred deletion of the desktop, before the view
    // and the handler go out of scope.
    QTest::qWait(0);
}

TEST(RemoteSessionViewTest, TheKeyboardGoesToTheDesktopWhenTheSessionConnects)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    auto *view = new TestSessionView(nullptr, &window);
    layout->addWidget(field);
    layout->addWidget(view);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Given the focus while connecting, the view hands it to the desktop when it shows, and
    // keeps it through an error and a reconnect.
    view->showConnecting(QStringLiteral("Connecting..."));
    // The view holds the focus while it shows the connecting page.
    view->setFocus();
    view->showConnected();
    // On connect the focus moves from the view to its new desktop.
    EXPECT_EQ(QApplication::focusWidget(), view->desktopView());
    view->showError(QStringLiteral("Connection lost"));
    view->showConnecting(QStringLiteral("Connecting..."));
    // Through the error and the reconnect the focus stays with the view, and the new desktop takes
    // it.
    view->showConnected();
    EXPECT_EQ(QApplication::focusWidget(), view->desktopView());
    // Focus given to the connected view is the desktop's.
    field->setFocus();
    view->setFocus();
    // Focusing the connected view lands on its desktop.
    EXPECT_EQ(QApplication::focusWidget(), view->desktopView());

    // A session that connects while the user types elsewhere leaves the keys there.
    field->setFocus();
    view->showDisconnected();
    // The view did not have the focus at connect, so the line edit keeps it.
    view->showConnected();
    EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST(PortForwardLostOverlayTest, Forms)
{
    // A standalone overlay, never shown, so lookOf uses the overlay as its own reference.
    PortForwardLostOverlay overlay;
    int runs = 0;
    struct Case {
        QString reason;
        bool reconnecting;
        bool withAction;
        OverlayLook look;
    };
    const QString reason = QStringLiteral("Connection lost: the remote host closed the connection");
    const Case cases[] = {
        {reason, false, true, {true, "Port-Forward Lost", reason, false, true}},
        {reason, false, false, {true, "Port-Forward Lost", reason, false, false}},
        {QString(), true, false, {true, "Reconnecting...", QString(), true, false}},
    };
    for (const Case &c : cases) {
        overlay.setReason(c.reason);
        overlay.setReconnecting(c.reconnecting);
        // An empty std::function is passed when the case has no action, which hides the button.
        overlay.setOnReconnect(c.withAction ? std::function<void()>([&] { ++runs; }) : std::function<void()>());
        EXPECT_EQ(lookOf(overlay, overlay), c.look);
    }

    overlay.setReconnecting(false);
    overlay.setOnReconnect([&] { ++runs; });
    // The click runs the callback set just above once.
    QTest::mouseClick(overlay.findChild<QPushButton *>(), Qt::LeftButton);
    EXPECT_EQ(runs, 1);

    // A long reason is cut to three lines, the last ending in an ellipsis.
    overlay.setReason(QString(40, QLatin1Char(' ')).replace(QLatin1Char(' '), QStringLiteral("word ")));
    const QStringList lines = overlay.displayedReason().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    // The overlay stays at most 316 pixels wide however long the reason.
    EXPECT_LE(overlay.width(), 280 + 2 * 16 + 4);
}

TEST(RemoteSessionViewTest, NoOverlayWithoutAPortForwardManager)
{
    TestSessionView view(nullptr);
    // The view is never shown, so visibility is judged relative to the view itself.
    view.showConnected();
    EXPECT_FALSE(view.overlay()->isVisibleTo(&view));
    view.showError(QStringLiteral("Server disconnected unexpectedly"));
    EXPECT_FALSE(view.overlay()->isVisibleTo(&view));
}

namespace {

// Records the unified log's lines of one category while it lives.
class LogLines
{
public:
    // State is static because qInstallMessageHandler takes a plain function pointer; two instances
    // alive at once would share one category and one list of lines.
    explicit LogLines(const char *category)
    {
        s_category = category;
        s_lines.clear();
        // The previous handler is kept only to be restored; messages are not passed on to it while
        // this one lives.
        m_previous = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines() { qInstallMessageHandler(m_previous); }
    QStringList lines() const
    {
        // Copied under the lock, since handle may run on another thread.
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        QMutexLocker lock(&s_mutex);
        // Messages without a category or of another category are dropped.
        if (context.category && QByteArray(context.category) == s_category)
            s_lines << message;
    }

    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QByteArray s_category;
    QtMessageHandler m_previous;
};

} // namespace

TEST(RemoteSessionViewTest, OverlayFollowsALostForwardAndReconnectMovesTheSession)
{
    WebSocketsFreedAtEnd freedAtEnd;
    const QString podNamespace = QStringLiteral("vms");
    const QString podName = QStringLiteral("virt-launcher-win-abcde");
    // The fake server's scenario maps the pod's port 3389 to this listener's port, so connections
    // through the forward arrive here and are counted in accepted.
    QTcpServer target;
    ASSERT_TRUE(target.listen(QHostAddress::LocalHost, 0));
    int accepted = 0;
    QObject::connect(&target, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = target.nextPendingConnection()) {
            ++accepted;
            // Each accepted socket deletes itself once the peer disconnects.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    FakeApiServerOptions options;
    options.scenario = QJsonObject{
        {"namespaces", QJsonArray{podNamespace}},
        {"pods", QJsonArray{QJsonObject{{"metadata", QJsonObject{{"name", podName}, {"namespace", podNamespace}}}}}},
        {"portForward",
         QJsonObject{{podNamespace + "/" + podName, QJsonObject{{"ports", QJsonObject{{"3389", target.serverPort()}}}}}}},
    };
    FakeApiServer fake(options);

    PortForwardManager manager;
    TestSessionView view(&manager);
    view.resize(900, 600);
    view.showConnected();
    // runSync waits for the start and gives the local port the forward listens on.
    const quint16 firstPort = runSync(manager.start(fake.serverURL(), podNamespace, podName, 3389,
                                                    FakeApiServer::defaultToken, fake.caPEM()));
    EXPECT_EQ(lookOf(*view.overlay(), view), OverlayLook{}) << "an active forward shows no overlay";

    // A session's connection through the forward; then the API server drops it, no close frame.
    auto client = std::make_unique<Client>(firstPort);
    // Waits until the forward relays one connection and the listener has accepted it, so the drop
    // below hits a live relay; on failure the fake server's standard error is printed.
    ASSERT_TRUE(waitUntil([&] { return manager.forwarder()->relayingCount() == 1 && accepted == 1; }))
        << fake.standardError().toStdString();
    // The fake server drops the pod's one forward, which the manager then reports as an error
    // state.
    EXPECT_EQ(fake.dropPortForwards(podNamespace, podName), 1);
    ASSERT_TRUE(waitUntil([&] { return manager.state().isError(); }));

    const OverlayLook lost = lookOf(*view.overlay(), view);
    EXPECT_EQ(lost.title, "Port-Forward Lost");
    // The overlay's reason is the manager's error message unchanged.
    EXPECT_EQ(lost.reason, manager.state().message);
    EXPECT_FALSE(lost.reason.isEmpty());
    EXPECT_TRUE(lost.button) << "the manager has its parameters: Reconnect is offered";
    // The overlay sits 32 pixels from the top, centred horizontally.
    EXPECT_EQ(view.overlay()->y(), 32);
    EXPECT_EQ(view.overlay()->x(), (view.width() - view.overlay()->width()) / 2);
    // Losing the forward leaves the session page on connected.
    EXPECT_EQ(view.page(), RemoteSessionView::Page::connected) << "the session content stays";

    // Reconnect: the overlay shows its reconnecting form, then goes once the forward is active.
    std::vector<OverlayLook> looks;
    // Connected before the click so the first state change after it records the reconnecting look.
    QObject::connect(&manager, &PortForwardManager::stateChanged, &view,
                     [&] { looks.push_back(lookOf(*view.overlay(), view)); });
    // Created before the click so the reconnect's log line is captured.
    LogLines log("com.orvell.tamberlyn.RDP");
    client.reset();
    QTest::mouseClick(view.overlay()->findChild<QPushButton *>(), Qt::LeftButton);
    // The view's reconnect hook receives the new port, and by then the manager is active on it.
    ASSERT_TRUE(waitUntil([&] { return !view.reconnectedPorts.empty(); }));
    const quint16 newPort = view.reconnectedPorts.front();
    EXPECT_EQ(manager.state(), PortForwardState::active(newPort));
    EXPECT_NE(newPort, firstPort);
    ASSERT_FALSE(looks.empty());
    // The first recorded look is the reconnecting form; once the view has reconnected the overlay
    // is hidden again.
    EXPECT_EQ(looks.front(), (OverlayLook{true, "Reconnecting...", QString(), true, false}));
    EXPECT_EQ(lookOf(*view.overlay(), view), OverlayLook{});
    // On failure every captured line is printed, joined with bars.
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("RDP port-forward reconnected on port %1, reconnecting RDP session").arg(newPort)))
        << log.lines().join(" | ").toStdString();

    // The new port reaches the pod.
    Client again(newPort);
    // A second accepted connection shows the new port reaches the listener.
    EXPECT_TRUE(waitUntil([&] { return accepted == 2; }));
}

TEST(RemoteSessionViewTest, ErrorPageShowsTheRemoteTextAsTyped)
{
    TestSessionView view(nullptr);
    view.resize(800, 600);
    view.show();
    // Markup that, rendered as rich text, would be a heading and a 20000x20000 image.
    const QString markup = QStringLiteral("<h1>Update required</h1><img src=\"/usr/share/pixmaps/debian-logo.png\" "
                                          "width=\"20000\" height=\"20000\">");
    view.showError(markup);
    EXPECT_EQ(pageTexts(view), (QStringList{"Connection Error", markup}));
    for (const QLabel *label : view.findChildren<QLabel *>()) {
        if (label->text() == markup) {
            // Plain text makes the label show the markup characters as typed.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    // A minimum height under 2000 shows no 20000-pixel image was laid out.
    EXPECT_LT(view.minimumSizeHint().height(), 2'000);
}
