#include "terminal/views/TerminalView.h"

#include "terminal/SSHSessionManager.h"
#include "terminal/TerminalKeyTable.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int frameMs = 16;
// Lines above the scrollback allowed before the oldest are removed in one go.
constexpr int trimBatch = 5'000;
// Characters above the scrollback allowed before the oldest lines are removed in one go.
constexpr int trimCharacters = 1'000'000;
// The block state of a line that the view broke because it was too long: its text goes on in
// the next block without a line break of its own.
constexpr int continuedLine = 1;

// Characters that end a block of a QTextDocument when inserted as text.
bool endsBlock(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

// Text ready for the document: every line cut into pieces of at most maxLineLength characters,
// given that the document's last line already holds `column` characters. The document lays out
// a whole block again whenever text is added to it; short blocks keep that cost bounded.
struct WrappedText {
    QString text;
    std::vector<qsizetype> breakEnds;  // the index just after each block break, in order
    std::vector<bool> inserted;        // per break: true when it was added here
};

WrappedText wrapLines(const QString &text, qsizetype column)
{
    WrappedText out;
    out.text.reserve(text.size() + text.size() / TerminalView::maxLineLength + 1);
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text.at(i);
        if (endsBlock(c)) {
            out.text += c;
            ++i;
            // CR LF ends one block, not two.
            if (c == u'\r' && i < size && text.at(i) == u'\n')
                out.text += text.at(i++);
            out.breakEnds.push_back(out.text.size());
            out.inserted.push_back(false);
            column = 0;
            continue;
        }
        // A surrogate pair stays in one piece.
        if (column >= TerminalView::maxLineLength && !c.isLowSurrogate()) {
            out.text += u'\n';
            out.breakEnds.push_back(out.text.size());
            out.inserted.push_back(true);
            column = 0;
        }
        // The run up to the next block break or the piece's end, in one append.
        qsizetype end = i + 1;
        const qsizetype limit = std::min(size, i + (TerminalView::maxLineLength - column));
        while (end < limit && !endsBlock(text.at(end)))
            ++end;
        out.text += QStringView(text).sliced(i, end - i);
        column += end - i;
        i = end;
    }
    return out;
}

// Marks the blocks from `block` on whose ending breaks were inserted, from break `first` on.
void markContinuedLines(QTextBlock block, const WrappedText &wrapped, size_t first)
{
    for (size_t i = first; i < wrapped.inserted.size() && block.isValid(); ++i, block = block.next())
        block.setUserState(wrapped.inserted[i] ? continuedLine : -1);
}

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

    // A copied line that the view broke into pieces comes back whole.
    QMimeData *createMimeDataFromSelection() const override
    {
        const QTextCursor cursor = textCursor();
        const int start = cursor.selectionStart();
        const int end = cursor.selectionEnd();
        QString text;
        for (QTextBlock block = document()->findBlock(start); block.isValid(); block = block.next()) {
            const int blockEnd = block.position() + block.length() - 1;  // before its break
            const int from = std::max(start, block.position());
            text += QStringView(block.text()).sliced(from - block.position(), std::min(end, blockEnd) - from);
            if (end <= blockEnd)
                break;
            if (block.userState() != continuedLine)
                text += u'\n';
        }
        auto *mime = new QMimeData;
        mime->setText(text);
        return mime;
    }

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
    const WrappedText wrapped = wrapLines(text, document->lastBlock().length() - 1);
    const qsizetype breaks = qsizetype(wrapped.breakEnds.size());
    // A burst longer than the scrollback replaces the document with its own last lines: the
    // last scrollbackLines lines (a final line break ends the last line; it does not start one)
    // and no more than scrollbackCharacters characters.
    const qsizetype lines = wrapped.text.endsWith(u'\n') ? breaks - 1 : breaks;
    qsizetype cut = lines >= scrollbackLines ? lines - scrollbackLines : -1;
    if (wrapped.text.size() > scrollbackCharacters) {
        const auto first = std::lower_bound(wrapped.breakEnds.cbegin(), wrapped.breakEnds.cend(),
                                            wrapped.text.size() - scrollbackCharacters);
        cut = std::max(cut, std::min(qsizetype(first - wrapped.breakEnds.cbegin()), breaks - 1));
    }
    if (cut >= 0) {
        document->setPlainText(wrapped.text.mid(wrapped.breakEnds[size_t(cut)]));
        markContinuedLines(document->firstBlock(), wrapped, size_t(cut) + 1);
    } else {
        // One edit block: the layout hears of the append and the trim as one change. Removing
        // the oldest lines on their own costs far more.
        QTextCursor cursor(document);
        cursor.beginEditBlock();
        const int lastBlock = document->blockCount() - 1;
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(wrapped.text);
        markContinuedLines(document->findBlockByNumber(lastBlock), wrapped, 0);
        int trimTo = 0;
        const int excess = document->blockCount() - scrollbackLines;
        if (excess > trimBatch)
            trimTo = document->findBlockByNumber(excess).position();
        const int characters = document->characterCount();
        if (characters > scrollbackCharacters + trimCharacters)
            trimTo = std::max(trimTo, document->findBlock(characters - scrollbackCharacters).position());
        if (trimTo > 0) {
            cursor.setPosition(0);
            cursor.setPosition(trimTo, QTextCursor::KeepAnchor);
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
