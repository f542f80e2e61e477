#include "terminal/views/TerminalView.h"

#include "terminal/SSHSessionManager.h"
#include "terminal/TerminalKeyTable.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int frameMs = 16;
// Lines above the scrollback allowed before the oldest are removed in one go.
constexpr int trimBatch = 5'000;

const QColor backgroundColor = QColor::fromRgbF(0.12f, 0.12f, 0.14f);
const QColor foregroundColor = QColor::fromRgbF(0.9f, 0.9f, 0.9f);

} // namespace

// The text view that takes the terminal's keys, IME input and pastes; typing inserts nothing
// locally (the remote side echoes).
class TerminalTextView : public QPlainTextEdit
{
public:
    TerminalTextView(SSHSessionManager *manager, const TerminalOutputFilter *filter, QWidget *parent)
        : QPlainTextEdit(parent), m_manager(manager), m_filter(filter)
    {
    }

    void pasteClipboard()
    {
        const QString text = QGuiApplication::clipboard()->text();
        if (!text.isEmpty())
            sendBytes(TerminalKeyTable::pasteBytes(text, m_filter->bracketedPaste()));
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (TerminalKeyTable::overridesShortcut(key->key(), key->modifiers())) {
                key->accept();
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            // Tab and Backtab go to the remote side, not to focus changes.
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                keyPressEvent(key);
                return true;
            }
        }
        return QPlainTextEdit::event(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        switch (TerminalKeyTable::actionFor(event->key(), event->modifiers())) {
        case TerminalKeyTable::Action::copy:
            copy();
            break;
        case TerminalKeyTable::Action::paste:
            pasteClipboard();
            break;
        case TerminalKeyTable::Action::window:
            event->ignore();
            return;
        case TerminalKeyTable::Action::send:
            sendBytes(TerminalKeyTable::bytesFor(event->key(), event->modifiers(), event->text()));
            break;
        }
        event->accept();
    }

    void inputMethodEvent(QInputMethodEvent *event) override
    {
        if (!event->commitString().isEmpty())
            sendBytes(event->commitString().toUtf8());
        event->accept();
    }

    bool focusNextPrevChild(bool) override { return false; }

private:
    void sendBytes(const QByteArray &bytes)
    {
        if (m_manager && !bytes.isEmpty())
            m_manager->send(bytes);
    }

    QPointer<SSHSessionManager> m_manager;
    const TerminalOutputFilter *m_filter;
};

TerminalView::TerminalView(SSHSessionManager *manager, QWidget *parent)
    : QWidget(parent), m_manager(manager)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13);

    m_textView = new TerminalTextView(manager, &m_filter, this);
    m_textView->setReadOnly(true);
    m_textView->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_textView->setAttribute(Qt::WA_InputMethodEnabled, true);
    m_textView->setFocusPolicy(Qt::StrongFocus);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_textView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_textView->setUndoRedoEnabled(false);
    m_textView->document()->setDocumentMargin(inset);
    m_textView->setFont(font);
    QPalette palette = m_textView->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, backgroundColor);
        palette.setColor(group, QPalette::Window, backgroundColor);
        palette.setColor(group, QPalette::Text, foregroundColor);
    }
    m_textView->setPalette(palette);
    m_textView->setBackgroundVisible(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_textView);
    setFocusProxy(m_textView);
    m_textView->viewport()->installEventFilter(this);

    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &TerminalView::flushOutput);
    if (manager) {
        connect(manager, &SSHSessionManager::outputDataChanged, this, &TerminalView::outputChanged);
        // Everything the session has kept so far shows at once.
        m_lastProcessedLength = manager->outputStart();
    }
    m_sinceFlush.start();
    flushOutput();
}

TerminalView::~TerminalView() = default;

QPlainTextEdit *TerminalView::textView() const
{
    return m_textView;
}

std::optional<std::pair<quint16, quint16>> TerminalView::cellsFor(int width, int height,
                                                                  qreal cellWidth, qreal lineHeight)
{
    if (!(cellWidth > 0) || !(lineHeight > 0))
        return std::nullopt;
    const auto count = [](int pixels, qreal cell, double minimum) {
        const double cells = std::floor(double(pixels - 2 * inset) / cell);
        return quint16(std::clamp(cells, minimum, 65535.0));
    };
    return std::make_pair(count(width, cellWidth, 20), count(height, lineHeight, 5));
}

void TerminalView::outputChanged()
{
    if (m_frameTimer.isActive())
        return;
    const qint64 elapsed = m_sinceFlush.elapsed();
    if (elapsed >= frameMs)
        flushOutput();
    else
        m_frameTimer.start(int(frameMs - elapsed));
}

void TerminalView::flushOutput()
{
    m_frameTimer.stop();
    m_sinceFlush.restart();
    if (!m_manager)
        return;
    // Bytes the session no longer keeps are skipped.
    const qint64 from = std::max(m_lastProcessedLength, m_manager->outputStart());
    const qint64 end = m_manager->outputLength();
    if (from >= end)
        return;
    const QByteArrayView bytes =
        QByteArrayView(m_manager->outputData()).sliced(from - m_manager->outputStart());
    m_lastProcessedLength = end;
    QString text;
    m_filter.filter(bytes, text);
    appendText(text);
    reportSize();
}

void TerminalView::appendText(const QString &text)
{
    if (text.isEmpty())
        return;
    QTextDocument *document = m_textView->document();
    // A burst longer than the scrollback replaces the document with its own last lines.
    // (A final line break ends the last line; it does not start one.)
    qsizetype position = text.endsWith(QLatin1Char('\n')) ? text.size() - 1 : text.size();
    int lines = 0;
    while (lines < scrollbackLines && position > 0) {
        position = text.lastIndexOf(QLatin1Char('\n'), position - 1);
        if (position < 0)
            break;
        ++lines;
    }
    if (lines >= scrollbackLines && position >= 0) {
        document->setPlainText(text.mid(position + 1));
    } else {
        // One edit block: the layout hears of the append and the trim as one change. Removing
        // the oldest lines on their own costs far more.
        QTextCursor cursor(document);
        cursor.beginEditBlock();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        const int excess = document->blockCount() - scrollbackLines;
        if (excess > trimBatch) {
            cursor.movePosition(QTextCursor::Start);
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
            cursor.removeSelectedText();
        }
        cursor.endEditBlock();
    }
    QScrollBar *bar = m_textView->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TerminalView::reportSize()
{
    // A view not shown yet has no size of its own to report.
    if (!m_manager || !m_textView->isVisible())
        return;
    const QFontMetricsF metrics(m_textView->font());
    const QSize area = m_textView->viewport()->size();
    const auto cells = cellsFor(area.width(), area.height(), metrics.horizontalAdvance(QLatin1Char('M')),
                                metrics.lineSpacing());
    if (!cells || cells == m_reportedSize)
        return;
    m_reportedSize = cells;
    m_manager->resize(cells->first, cells->second);
}

bool TerminalView::eventFilter(QObject *watched, QEvent *event)
{
    // The text area's own size decides the cells, after every layout.
    if (watched == m_textView->viewport() && event->type() == QEvent::Resize)
        reportSize();
    return QWidget::eventFilter(watched, event);
}

void TerminalView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    m_textView->setFocus();
}
