// RDPSessionManager against the loopback test peer: clipboard both ways through the real
// QClipboard, the rules that keep texts off the remote clipboard, the shared folder as a drive,
// a desktop resize, proxy variables that must not reroute the connection, and the ends a server
// chooses (a redirection, a connection sequence that never completes).

#include "RdpTestSupport.h"

#include "platform/ClipboardChangeCounter.h"
#include "rdp/RDPSessionManager.h"
#include "support/EnvironmentGuard.h"
#include "support/RdpTestPeer.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

class PeerSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(m_peer.start(error)) << "the RDP test peer cannot start: " << error.toStdString();
    }

    // Connects and waits until the clipboard channel is in use (the client's first format list).
    void connectWithClipboard()
    {
        m_manager.connect();
        ASSERT_TRUE(connectsWithFrame(m_manager));
        ASSERT_TRUE(m_peer.takeLine("CLIENT_LIST")) << m_peer.transcript().toStdString();
    }

    // Puts a text on the clipboard and waits until the session's poll has looked at it.
    void copy(const QString &text)
    {
        QApplication::clipboard()->setText(text);
        waitForPoll();
    }
    void waitForPoll()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return m_manager.lastPasteboardChangeCount() == ClipboardChangeCounter::shared().changeCount();
        }, 5000));
    }
    // The next text the peer received from the client.
    QString nextClientText()
    {
        const auto line = m_peer.takeLine("CLIENT_TEXT ");
        return line ? QString::fromUtf8(QByteArray::fromHex(line->mid(12))) : QStringLiteral("<nothing>");
    }

    RdpTestPeer m_peer{QStringLiteral(TAMBERLYN_RDP_TEST_PEER)};
    RDPSessionManager m_manager{loopbackConnection(0)};
};

} // namespace

TEST_F(PeerSession, ClipboardTravelsBothWaysWithoutEcho)
{
    QApplication::clipboard()->setText(QStringLiteral("held before the connection"));
    m_manager.reconnectOnNewPort(m_peer.port());
    ASSERT_TRUE(connectsWithFrame(m_manager));
    ASSERT_TRUE(m_peer.takeLine("CLIENT_LIST"));

    const QString local = QStringLiteral("local text é 😀");
    copy(local);
    EXPECT_EQ(nextClientText(), local) << "what the clipboard held before connecting is not sent";

    const QString remote = QStringLiteral("from the server ✓");
    m_peer.send("copy " + remote.toUtf8().toHex());
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::clipboard()->text() == QStringLiteral("from the server ✓"); }, 10'000))
        << QApplication::clipboard()->text().toStdString();
    EXPECT_EQ(m_manager.lastRemoteClipboard(), remote);

    // The server's text is not sent back: once the session has looked at that clipboard change,
    // the next text the server receives is the next local copy.
    waitForPoll();
    copy(QStringLiteral("next local"));
    EXPECT_EQ(nextClientText(), QStringLiteral("next local")) << m_peer.transcript().toStdString();
}

TEST_F(PeerSession, OnlyTextsThatPassTheRulesReachTheServer)
{
    m_manager.reconnectOnNewPort(m_peer.port());
    ASSERT_TRUE(connectsWithFrame(m_manager));
    ASSERT_TRUE(m_peer.takeLine("CLIENT_LIST"));

    const QString tenThousand(10000, QLatin1Char('x'));
    QString combining;  // 10000 characters of two UTF-16 units each
    for (int i = 0; i < 10000; ++i)
        combining += QStringLiteral("e\u0301");
    const struct {
        QString text;
        bool sent;
    } cases[] = {
        {QStringLiteral("a clipboard word alone"), true},
        {QStringLiteral("line [CLIPRDR] from a log"), false},
        {QStringLiteral("clipboard ... category: RDP"), false},
        {tenThousand, true},
        {tenThousand + QLatin1Char('y'), false},
        {tenThousand + QLatin1Char('y'), false},  // copied again: still not sent
        {combining, true},                         // characters, not UTF-16 units, are counted
        {QStringLiteral("abc"), true},
        {QStringLiteral("xabcx"), false},          // holds the last sent text and is longer
        {QStringLiteral("abd"), true},
        {QStringLiteral("ab"), true},
        {QStringLiteral("ab"), false},             // the same text again
        {QStringLiteral("end"), true},
    };
    for (const auto &c : cases) {
        copy(c.text);
        // A skipped text shows as the next sent one arriving first.
        if (c.sent) {
            EXPECT_EQ(nextClientText(), c.text) << "case " << c.text.left(40).toStdString();
        }
    }

    // A copy without text (an image) is looked at and sends nothing.
    auto *image = new QMimeData;
    image->setImageData(QImage(4, 4, QImage::Format_RGB32));
    QApplication::clipboard()->setMimeData(image);
    waitForPoll();
    copy(QStringLiteral("after the image"));
    EXPECT_EQ(nextClientText(), QStringLiteral("after the image"));
}

TEST_F(PeerSession, SharedFolderIsReadableThroughTheDrive)
{
    QFile file(RDPSessionManager::sharedFilesDirectory() + QStringLiteral("/drive-test.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("read through the drive channel");
    file.close();
    m_manager.reconnectOnNewPort(m_peer.port());
    ASSERT_TRUE(connectsWithFrame(m_manager));
    // The announce carries the 8-character DOS name; the full name travels in the device data.
    ASSERT_EQ(m_peer.takeLine("DRIVE "), QByteArray("DRIVE Tamberly")) << m_peer.transcript().toStdString();
    m_peer.send("read drive-test.txt");
    const auto line = m_peer.takeLine("FILE");
    ASSERT_TRUE(line) << m_peer.transcript().toStdString();
    EXPECT_EQ(*line, "FILE " + QByteArray("read through the drive channel").toHex());
    file.remove();
}

TEST_F(PeerSession, DesktopResizeBringsFramesOfTheNewSize)
{
    m_manager.reconnectOnNewPort(m_peer.port());
    ASSERT_TRUE(connectsWithFrame(m_manager));
    EXPECT_EQ(m_manager.framebufferImage().size(), QSize(1024, 768));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_manager.framebufferImage().pixel(512, 384) == qRgb(0x33, 0x66, 0xCC); }, 10'000));
    m_peer.send("resize 800 600 cc6633");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QImage frame = m_manager.framebufferImage();
        return frame.size() == QSize(800, 600) && frame.pixel(400, 300) == qRgb(0xCC, 0x66, 0x33);
    }, 10'000)) << m_peer.transcript().toStdString();
    EXPECT_EQ(m_manager.framebufferImage().bytesPerLine(), 3200);
    EXPECT_EQ(m_manager.desktopWidth(), 800);
    EXPECT_EQ(m_manager.desktopHeight(), 600);
    EXPECT_EQ(m_manager.state(), RDPSessionState::connected());
}

// Proxy variables from a login shell must not reroute a session: it goes straight to the server,
// whether no_proxy lists the server or not, and the proxy (one that accepts and never answers)
// sees nothing.
TEST_F(PeerSession, ProxyVariablesOfTheEnvironmentAreNotUsed)
{
    QTcpServer proxy;
    ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<QTcpSocket>> proxied;
    QObject::connect(&proxy, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = proxy.nextPendingConnection())
            proxied.emplace_back(socket);
    });
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(proxy.serverPort());
    EnvironmentGuard lower("https_proxy", address);
    EnvironmentGuard upper("HTTPS_PROXY", address);
    EnvironmentGuard all("all_proxy", address);
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "no_proxy lists the server" : "no no_proxy");
        EnvironmentGuard noProxy("no_proxy", listed ? std::optional<QString>(QStringLiteral("127.0.0.1,localhost"))
                                                    : std::nullopt);
        RDPSessionManager manager(loopbackConnection(m_peer.port()));
        manager.connect();
        EXPECT_TRUE(connectsWithFrame(manager));
        manager.disconnect();
        EXPECT_TRUE(reachesState(manager, RDPSessionState::Case::disconnected));
    }
    QTest::qWait(50);
    EXPECT_TRUE(proxied.empty()) << proxied.size() << " connections went to the proxy";
}

// A redirection is not followed: the session ends in an error that says why, not as if the user
// had disconnected.
TEST_F(PeerSession, AServerRedirectionEndsTheSessionInAnErrorThatSaysSo)
{
    m_manager.reconnectOnNewPort(m_peer.port());
    ASSERT_TRUE(connectsWithFrame(m_manager));
    m_peer.send("redirect");
    ASSERT_TRUE(m_peer.takeLine("REDIRECTED")) << m_peer.transcript().toStdString();
    ASSERT_TRUE(reachesState(m_manager, RDPSessionState::Case::error));
    EXPECT_EQ(m_manager.state().message,
              QStringLiteral("Connection lost: the server redirected the session to another server, which this app "
                             "does not follow"));
    EXPECT_TRUE(m_manager.framebufferImage().isNull());
}

// FreeRDP gives up on a server that never completes the connection sequence (here it never
// answers the licensing) without an error code of its own; nobody cancelled anything.
TEST_F(PeerSession, AConnectionSequenceThatNeverCompletesEndsInAnErrorThatNamesNoCancel)
{
    m_peer.send("hold");
    ASSERT_TRUE(m_peer.takeLine("HOLDING"));
    m_manager.reconnectOnNewPort(m_peer.port());
    ASSERT_TRUE(m_peer.takeLine("HELD")) << m_peer.transcript().toStdString();
    // FreeRDP waits its activation bound (9 s) first.
    ASSERT_TRUE(reachesState(m_manager, RDPSessionState::Case::error, 60'000));
    EXPECT_EQ(m_manager.state().message, QStringLiteral("Connection failed: the connection sequence did not complete"));
}
