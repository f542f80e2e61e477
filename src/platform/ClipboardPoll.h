#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QObject;
class QTimer;

// The 0.5 s look at the local clipboard that a remote-desktop session makes while connected.
// The session supplies what a tick does and asks for the text to send; the poll keeps the
// timer and the change count it last looked at. GUI thread.
class ClipboardPoll
{
public:
    ClipboardPoll() = default;
    ClipboardPoll(const ClipboardPoll &) = delete;
    ClipboardPoll &operator=(const ClipboardPoll &) = delete;
    ~ClipboardPoll() { stop(); }

    // Takes the clipboard's present change count (what it holds now is never sent) and calls
    // `tick` every 0.5 s from a timer that is a child of `owner`. A running poll is restarted.
    void start(QObject *owner, std::function<void()> tick);
    void stop();
    bool isRunning() const { return m_timer != nullptr; }
    qint64 lastChangeCount() const { return m_lastChangeCount; }

    // Marks what the clipboard holds now as looked at (the program's own write is no local copy);
    // returns that change count.
    qint64 skipCurrentChange();

    // The clipboard's text and its character count when the clipboard changed since the last
    // look and the text may go to the remote side (ClipboardSendRules); each change is looked at
    // once.
    std::optional<std::pair<QString, qsizetype>> takeSendableText(
        const std::optional<QString> &lastRemoteClipboard, const std::optional<QString> &lastSentText);

private:
    QPointer<QTimer> m_timer;
    qint64 m_lastChangeCount = 0;
};
