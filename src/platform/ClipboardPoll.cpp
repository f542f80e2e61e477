/*
 * Runs a session's clipboard poll. start() records the shared change count as already seen and
 * runs the caller's tick on a timer owned by `owner`. takeSendableText(), called from that tick,
 * compares the shared count with the recorded one to find a new change, then applies
 * ClipboardSendRules to its text.
 */
#include "platform/ClipboardPoll.h"

#include "platform/ClipboardChangeCounter.h"
#include "platform/ClipboardSendRules.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

namespace {
constexpr int pollIntervalMs = 500;
} // namespace

void ClipboardPoll::start(QObject *owner, std::function<void()> tick)
{
    // Stopping first means a restart never leaves two timers running.
    stop();
    m_lastChangeCount = ClipboardChangeCounter::shared().changeCount();
    auto *timer = new QTimer(owner);
    timer->setInterval(pollIntervalMs);
    QObject::connect(timer, &QTimer::timeout, owner, std::move(tick));
    timer->start();
    m_timer = timer;
}

void ClipboardPoll::stop()
{
    // The QPointer is null when `owner` has already deleted the timer, and deleting null does
    // nothing.
    delete m_timer.data();
    m_timer = nullptr;
}

qint64 ClipboardPoll::skipCurrentChange()
{
    m_lastChangeCount = ClipboardChangeCounter::shared().changeCount();
    return m_lastChangeCount;
}

std::optional<std::pair<QString, qsizetype>> ClipboardPoll::takeSendableText(
    const std::optional<QString> &lastRemoteClipboard, const std::optional<QString> &lastSentText)
{
    const qint64 count = ClipboardChangeCounter::shared().changeCount();
    if (count == m_lastChangeCount)
        return std::nullopt;
    // The count is recorded before the checks, so a change whose text is refused is not looked at
    // again on the next tick.
    m_lastChangeCount = count; // this change is never looked at again

    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return std::nullopt;
    QString text = data->text();
    const std::optional<qsizetype> characters =
        ClipboardSendRules::sendableCharacterCount(text, lastRemoteClipboard, lastSentText);
    if (!characters)
        return std::nullopt;
    return std::pair{std::move(text), *characters};
}
