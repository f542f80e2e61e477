// The clipboard half of RDPSessionManager: a 0.5 s poll of the local clipboard while connected,
// and texts from the server put on it. Texts are never logged, only their lengths.

#include "rdp/RDPSessionManager.h"

#include "model/AppLogger.h"
#include "platform/ClipboardSendRules.h"
#include "rdp/RDPConnection.h"
#include "rdp/bridge/rdp_bridge.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

// Every message of this file goes to the shared logger under the category RDP.
void log(const QString &message, LogLevel level)
{
    AppLogger::shared().log(message, QStringLiteral("RDP"), level);
}

} // namespace

void RDPSessionManager::startClipboardMonitor()
{
    // Whatever the clipboard holds now is not sent.
    m_clipboardPoll.start(this, [this] {
        // The state is checked on every tick, so the poll keeps running outside `connected` but
        // sends nothing then.
        if (m_state.value == RDPSessionState::Case::connected)
            checkPasteboard();
    });
    log(QStringLiteral("RDP clipboard monitor started (changeCount=%1)").arg(m_clipboardPoll.lastChangeCount()),
        LogLevel::info);
}

void RDPSessionManager::stopClipboardMonitor()
{
    m_clipboardPoll.stop();
}

void RDPSessionManager::checkPasteboard()
{
    // The last text from the server and the last text sent go in; what comes back pairs the text
    // with the count that is logged.
    const auto sendable = m_clipboardPoll.takeSendableText(m_lastRemoteClipboard, m_lastSentClipboardText);
    if (!sendable)
        return;
    log(QStringLiteral("RDP clipboard monitor sending to remote (%1 chars)").arg(sendable->second),
        LogLevel::info);
    sendClipboardText(sendable->first);
}

void RDPSessionManager::sendClipboardText(const QString &text)
{
    // The empty call only tests that the connection still has an instance; no connection, no
    // instance or any other state skips the send and logs an error.
    const bool sendable = m_state.value == RDPSessionState::Case::connected && m_current
                          && m_current->withInstance([](rdp_freerdp *) {});
    if (!sendable) {
        log(QStringLiteral("RDP clipboard send skipped: not connected or no instance"),
            LogLevel::error);
        return;
    }
    log(QStringLiteral("RDP clipboard sending to remote (%1 chars)").arg(ClipboardSendRules::characterCount(text)),
        LogLevel::info);
    // Both records are set before the send, so they reach takeSendableText on the next poll.
    setLastRemoteClipboard(text);
    m_lastSentClipboardText = text;
    // The length passed is the UTF-8 byte count, e.g. 2 for one é, not the character count that is
    // logged.
    const QByteArray bytes = text.toUtf8();
    m_current->withInstance([&](rdp_freerdp *instance) {
        send_clipboard_text(instance, bytes.constData(), quint32(bytes.size()));
    });
}

void RDPSessionManager::receiveRemoteClipboard(const QString &text)
{
    log(QStringLiteral("RDP clipboard received from remote (%1 chars)").arg(ClipboardSendRules::characterCount(text)),
        LogLevel::info);
    setLastRemoteClipboard(text);
    QGuiApplication::clipboard()->setText(text);
    // The program's own write is not a local copy.
    const qint64 changeCount = m_clipboardPoll.skipCurrentChange();
    log(QStringLiteral("RDP clipboard written to the clipboard (changeCount=%1)")
            .arg(changeCount),
        LogLevel::info);
}

void RDPSessionManager::setLastRemoteClipboard(const QString &text)
{
    // An unchanged text neither stores nor emits anything.
    if (m_lastRemoteClipboard == text)
        return;
    m_lastRemoteClipboard = text;
    Q_EMIT lastRemoteClipboardChanged();
}
