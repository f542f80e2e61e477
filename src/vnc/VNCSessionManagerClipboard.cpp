// The display and clipboard half of VNCSessionManager: server messages, the desktop image, the
// 0.5 s poll of the local clipboard and texts from the server. Clipboard texts are never logged,
// only their lengths.

#include "vnc/VNCSessionManager.h"

#include "model/AppLogger.h"
#include "platform/ClipboardSendRules.h"
#include "rfb/RFBFramebuffer.h"
#include "rfb/RFBProtocolHandler.h"
#include "rfb/RFBServerMessage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstring>

namespace {

void log(const QString &message, LogLevel level)
{
    AppLogger::shared().log(message, QStringLiteral("VNC"), level);
}

// One X bell reaches the client as several Bell messages.
constexpr qint64 bellIntervalMs = 250;
// The shortest time between two renders: one display frame.
constexpr qint64 renderFrameMs = 16;

} // namespace

void VNCSessionManager::handleServerMessage(const RFBServerMessage &message)
{
    switch (message.kind) {
    case RFBServerMessage::Kind::framebufferUpdate:
        // The reader has already put the rectangles into the pixel buffer; an empty update
        // changes nothing.
        if (!message.rectangles.isEmpty())
            scheduleRender();
        // The server sends the next update only when asked: this request paces the updates.
        send(RFBProtocolHandler::framebufferUpdateRequestMessage(
            true, 0, 0, quint16(m_desktopWidth), quint16(m_desktopHeight)));
        break;
    case RFBServerMessage::Kind::serverCutText:
        // The reader takes no text over its limit: only the announced size is known.
        if (message.text.isEmpty() && message.cutTextLength > 0) {
            log(QStringLiteral("VNC clipboard from remote skipped: %1 bytes is over the size limit")
                    .arg(message.cutTextLength),
                LogLevel::warning);
            break;
        }
        log(QStringLiteral("VNC clipboard received from remote (%1 chars)")
                .arg(ClipboardSendRules::characterCount(message.text)),
            LogLevel::info);
        if (!message.text.isEmpty())
            writeToPasteboard(message.text);
        break;
    case RFBServerMessage::Kind::bell:
        if (!m_lastBell.isValid() || m_lastBell.elapsed() >= bellIntervalMs) {
            m_lastBell.start();
            Q_EMIT bell();
        }
        break;
    case RFBServerMessage::Kind::setColourMapEntries:
        break;
    }
}

void VNCSessionManager::scheduleRender()
{
    if (m_renderTimer.isActive())
        return;
    const qint64 elapsed = m_sinceRender.isValid() ? m_sinceRender.elapsed() : renderFrameMs;
    if (elapsed >= renderFrameMs)
        renderFramebuffer();
    else
        m_renderTimer.start(int(renderFrameMs - elapsed));
}

void VNCSessionManager::renderFramebuffer()
{
    m_renderTimer.stop();
    m_sinceRender.start();
    const RFBFramebuffer *buffer = m_pixelBuffer.get();
    const int w = m_desktopWidth;
    const int h = m_desktopHeight;
    if (!buffer || w < 1 || h < 1 || buffer->width() != w || buffer->height() != h)
        return;
    // The buffer's bytes are blue, green, red, unused: Format_RGB32 once the unused byte is 0xFF.
    // The image before last is written again when nobody holds it any more (the canvas keeps the
    // last one), which spares a fresh 8 MB allocation per 1080p frame.
    QImage image = std::exchange(m_spareImage, QImage());
    if (image.size() != QSize(w, h) || !image.isDetached())
        image = QImage(w, h, QImage::Format_RGB32);
    if (image.isNull()) {
        setFramebufferImage(QImage());
        return;
    }
    // RGB32 lines are w × 4 bytes, as are the buffer's: one pass over the whole frame, four
    // pixels at a time.
    const size_t pixels = size_t(w) * size_t(h);
    const unsigned char *source = buffer->bytes();
    unsigned char *target = image.bits();
    using Quad = quint32 __attribute__((vector_size(16)));
    constexpr Quad opaque = { 0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u };
    size_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        Quad quad;
        std::memcpy(&quad, source + i * 4, sizeof quad);
        quad |= opaque;
        std::memcpy(target + i * 4, &quad, sizeof quad);
    }
    for (; i < pixels; ++i) {
        quint32 pixel;
        std::memcpy(&pixel, source + i * 4, 4);
        pixel |= 0xFF000000u;
        std::memcpy(target + i * 4, &pixel, 4);
    }
    m_spareImage = std::exchange(m_framebufferImage, QImage());
    setFramebufferImage(image);
}

void VNCSessionManager::startClipboardMonitor()
{
    // Whatever the clipboard holds now is not sent.
    m_clipboardPoll.start(this, [this] {
        if (m_state.value == VNCSessionState::Case::connected)
            checkPasteboard();
    });
    log(QStringLiteral("VNC clipboard monitor started (changeCount=%1)").arg(m_clipboardPoll.lastChangeCount()),
        LogLevel::info);
}

void VNCSessionManager::stopClipboardMonitor()
{
    m_clipboardPoll.stop();
}

void VNCSessionManager::checkPasteboard()
{
    const auto sendable = m_clipboardPoll.takeSendableText(m_lastRemoteClipboard, m_lastSentClipboardText);
    if (!sendable)
        return;
    log(QStringLiteral("VNC clipboard monitor sending to remote (%1 chars)").arg(sendable->second),
        LogLevel::info);
    sendClipboard(sendable->first);
}

void VNCSessionManager::sendClipboard(const QString &text)
{
    if (!canSend()) {
        log(QStringLiteral("VNC clipboard send skipped: not connected or no handler"),
            LogLevel::error);
        return;
    }
    log(QStringLiteral("VNC clipboard sending to remote (%1 chars)").arg(ClipboardSendRules::characterCount(text)),
        LogLevel::info);
    setLastRemoteClipboard(text);
    m_lastSentClipboardText = text;
    try {
        send(RFBProtocolHandler::clientCutTextMessage(text));
    } catch (const std::exception &) {
        // Lost with a failing connection, which the session reports itself.
    }
}

void VNCSessionManager::writeToPasteboard(const QString &text)
{
    setLastRemoteClipboard(text);
    QGuiApplication::clipboard()->setText(text);
    // The program's own write is not a local copy.
    const qint64 changeCount = m_clipboardPoll.skipCurrentChange();
    log(QStringLiteral("VNC clipboard written to the clipboard (changeCount=%1)")
            .arg(changeCount),
        LogLevel::info);
}

void VNCSessionManager::setLastRemoteClipboard(const QString &text)
{
    if (m_lastRemoteClipboard == text)
        return;
    m_lastRemoteClipboard = text;
    Q_EMIT lastRemoteClipboardChanged();
}
