#pragma once

#include "terminal/TerminalOutputFilter.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <utility>

class QPlainTextEdit;
class SSHSessionManager;
class TerminalTextView;

// Shows a terminal session's output as plain text (UTF-8, escape sequences removed) in a
// read-only, selectable text view and turns keys, IME input and pastes into input for the
// session. Appends coalesce to one per frame (at once after a pause). A line longer than
// maxLineLength characters is shown as several lines, which copy gives back as one. The view
// keeps the last scrollbackLines lines and at most about scrollbackCharacters characters, trimmed
// in batches. Reports its size in cells when it changes. GUI thread.
class TerminalView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int scrollbackLines = 10'000;
    static constexpr int scrollbackCharacters = 2'000'000;
    // The longest line the view keeps in one piece.
    static constexpr int maxLineLength = 1'024;
    // Space between the text and each edge of the view, in pixels.
    static constexpr int inset = 8;

    explicit TerminalView(SSHSessionManager *manager, QWidget *parent = nullptr);
    ~TerminalView() override;

    // Columns and rows that fit a content area of `width` x `height` pixels: the area less the
    // inset on both sides, divided by the cell size and truncated; at least 20 x 5, at most 65535.
    // Nothing when the cell width or the line height is not positive.
    static std::optional<std::pair<quint16, quint16>> cellsFor(int width, int height, qreal cellWidth,
                                                              qreal lineHeight);

    // Absolute count of the session's output bytes already shown.
    qint64 lastProcessedLength() const { return m_lastProcessedLength; }
    // Shows whatever output is still waiting for its frame.
    void flushOutput();

    // The text view, for reading what is shown.
    QPlainTextEdit *textView() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void outputChanged();
    void appendText(const QString &text);
    void reportSize();

    QPointer<SSHSessionManager> m_manager;
    TerminalTextView *m_textView = nullptr;
    TerminalOutputFilter m_filter;
    qint64 m_lastProcessedLength = 0;
    QTimer m_frameTimer;
    QElapsedTimer m_sinceFlush;
    std::optional<std::pair<quint16, quint16>> m_reportedSize;
};
