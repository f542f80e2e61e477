// RDPSessionManager without a server: what it does while not connected, and its log lines.

#include "RdpTestSupport.h"

#include "platform/ClipboardChangeCounter.h"
#include "rdp/RDPConnection.h"

#include <QApplication>
#include <QClipboard>

TEST(RDPSessionManagerOffline, ClipboardWhileNotConnected)
{
    LogCapture log;
    RDPSessionManager manager(loopbackConnection(1));
    manager.sendClipboardText(QStringLiteral("nowhere to go"));
    EXPECT_FALSE(manager.lastSentClipboardText().has_value());
    EXPECT_FALSE(manager.lastRemoteClipboard().has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("RDP"), QStringLiteral("RDP clipboard send skipped: not connected or no instance")));

    // A text from the server lands on the clipboard whatever the state, and the program's own
    // write is not taken for a local copy.
    manager.receiveRemoteClipboard(QStringLiteral("from far away"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("from far away"));
    EXPECT_EQ(manager.lastRemoteClipboard(), QStringLiteral("from far away"));
    EXPECT_EQ(manager.lastPasteboardChangeCount(), ClipboardChangeCounter::shared().changeCount());
    for (const auto &line : log.lines())
        EXPECT_FALSE(line.second.contains(QStringLiteral("far away"))) << "clipboard text in the log";
}

TEST(RDPSessionManagerOffline, BridgeLinesAreLoggedWithoutLineBreaks)
{
    LogCapture log;
    RDPConnection::logCallback("[CLIPRDR] a line\n");
    RDPConnection::logCallback("\r\n");
    RDPConnection::logCallback(nullptr);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, QStringLiteral("CLIPRDR"));
    EXPECT_EQ(lines[0].second, QStringLiteral("[CLIPRDR] a line"));
}

TEST(RDPSessionManagerOffline, FramesAreCopiedWithAnOpaquePaddingByte)
{
    // Two BGRX pixels in a row of stride 12 (4 bytes of row padding), X bytes zero.
    const uint8_t pixels[24] = {0x10, 0x20, 0x30, 0x00, 0x40, 0x50, 0x60, 0x00, 9, 9, 9, 9,
                                0x01, 0x02, 0x03, 0x00, 0x04, 0x05, 0x06, 0x00, 9, 9, 9, 9};
    const QImage image = RDPConnection::imageFromFramebuffer(pixels, 2, 2, 12);
    ASSERT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixel(0, 0), 0xFF302010u);
    EXPECT_EQ(image.pixel(1, 0), 0xFF605040u);
    EXPECT_EQ(image.pixel(1, 1), 0xFF060504u);
    EXPECT_TRUE(RDPConnection::imageFromFramebuffer(pixels, 4, 2, 12).isNull()) << "stride shorter than a row";
    EXPECT_TRUE(RDPConnection::imageFromFramebuffer(pixels, 0, 2, 12).isNull());
    EXPECT_TRUE(RDPConnection::imageFromFramebuffer(nullptr, 2, 2, 12).isNull());
}
