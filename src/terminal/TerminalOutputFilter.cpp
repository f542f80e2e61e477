#include "terminal/TerminalOutputFilter.h"

#include <QList>

namespace {

constexpr char16_t esc = 0x1B;
constexpr char16_t bel = 0x07;
constexpr char16_t cr = 0x0D;
constexpr char16_t lf = 0x0A;
constexpr char16_t can = 0x18;
constexpr char16_t sub = 0x1A;
// Longer parameter strings are never a mode the filter looks for.
constexpr qsizetype maxParameters = 32;

} // namespace

// Where the UTF-8 sequence that `bytes` ends in is cut off: the offset of its lead byte, or the
// size when the bytes end on a whole character (or on bytes that cannot start one).
qsizetype TerminalOutputFilter::completeLength(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back for the lead
        const qsizetype length = byte >= 0xF0 && byte <= 0xF4 ? 4
                                 : byte >= 0xE0 && byte <= 0xEF ? 3
                                 : byte >= 0xC2 && byte <= 0xDF ? 2
                                                                : 1;
        return length > back ? size - back : size;
    }
    return size;
}

void TerminalOutputFilter::filter(QByteArrayView chunk, QString &out)
{
    // A character cut off at the end waits for the rest of its bytes. Each piece is decoded on
    // its own (Qt's stateful decoder drops the character after a cut-off invalid sequence).
    QByteArrayView bytes = chunk;
    QByteArray joined;
    if (!m_pendingBytes.isEmpty()) {
        joined = m_pendingBytes + chunk.toByteArray();
        m_pendingBytes.clear();
        bytes = joined;
    }
    const qsizetype complete = completeLength(bytes);
    m_pendingBytes = bytes.sliced(complete).toByteArray();
    bytes = bytes.first(complete);

    m_decoded.resize(m_decoder.requiredSpace(bytes.size()));
    const QChar *end = m_decoder.appendToBuffer(m_decoded.data(), bytes);
    const QChar *p = m_decoded.constData();
    out.reserve(out.size() + (end - p));
    while (p < end) {
        if (m_mode == Mode::text && !m_pendingCR) {
            // Plain runs are copied whole.
            const QChar *run = p;
            while (p < end && p->unicode() != esc && p->unicode() != cr)
                ++p;
            out.append(run, p - run);
            if (p == end)
                break;
        }
        step(*p++, out);
    }
}

void TerminalOutputFilter::put(QChar ch, QString &out)
{
    if (ch.unicode() == lf) {
        m_pendingCR = false;
        out.append(QChar(lf));
        return;
    }
    if (ch.unicode() == cr) {
        // Held until the next character: CR LF is one line break.
        if (m_pendingCR)
            out.append(QChar(cr));
        m_pendingCR = true;
        return;
    }
    if (m_pendingCR) {
        out.append(QChar(cr));
        m_pendingCR = false;
    }
    out.append(ch);
}

void TerminalOutputFilter::step(QChar ch, QString &out)
{
    const char16_t c = ch.unicode();
    switch (m_mode) {
    case Mode::text:
        if (c == esc)
            m_mode = Mode::escape;
        else
            put(ch, out);
        return;
    case Mode::escape:
        if (c == esc || c == can || c == sub) {
            m_mode = c == esc ? Mode::escape : Mode::text;
        } else if (c < 0x20) {
            put(ch, out);  // controls inside a sequence still act
        } else if (c == '[') {
            m_parameters.clear();
            m_mode = Mode::csi;
        } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
            m_mode = Mode::string;
        } else if (c >= 0x20 && c <= 0x2F) {
            m_mode = Mode::intermediate;
        } else {
            m_mode = Mode::text;  // final byte, or anything else: both dropped
        }
        return;
    case Mode::intermediate:
        if (c == esc)
            m_mode = Mode::escape;
        else if (c == can || c == sub)
            m_mode = Mode::text;
        else if (c < 0x20)
            put(ch, out);
        else if (c > 0x2F)
            m_mode = Mode::text;
        return;
    case Mode::csi:
        if (c >= 0x40 && c <= 0x7E) {
            finishCsi(ch);
            m_mode = Mode::text;
        } else if (c == esc) {
            m_mode = Mode::escape;
        } else if (c == can || c == sub) {
            m_mode = Mode::text;
        } else if (c < 0x20) {
            put(ch, out);
        } else if (m_parameters.size() < maxParameters) {
            m_parameters.append(ch);
        }
        return;
    case Mode::string:
        if (c == bel)
            m_mode = Mode::text;
        else if (c == esc)
            m_mode = Mode::stringEscape;
        else if (c == can || c == sub)
            m_mode = Mode::text;
        return;
    case Mode::stringEscape:
        if (c == '\\') {
            m_mode = Mode::text;
        } else {
            // Any other ESC ends the string and starts a sequence of its own.
            m_mode = Mode::escape;
            step(ch, out);
        }
        return;
    }
}

void TerminalOutputFilter::finishCsi(QChar final)
{
    if ((final != QLatin1Char('h') && final != QLatin1Char('l'))
        || !m_parameters.startsWith(QLatin1Char('?')))
        return;
    const auto modes = QStringView(m_parameters).mid(1).split(QLatin1Char(';'));
    for (const QStringView mode : modes) {
        if (mode == u"2004")
            m_bracketedPaste = final == QLatin1Char('h');
    }
}
