#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

// Turns a terminal's output bytes into plain text: decodes UTF-8 (invalid bytes become U+FFFD)
// and removes escape sequences by their ECMA-48 ends: CSI at its first final byte 0x40-0x7E;
// OSC, DCS, APC, PM and SOS at BEL or ESC "\"; ESC with intermediates at 0x30-0x7E. Characters
// and sequences split across chunks come out whole, and CR LF becomes one "\n" even when split.
// Other control characters (BS, BEL, a lone CR) are kept. It also notes whether the remote side
// turned on bracketed paste (CSI ?2004h / l). Plain code, any one thread.
class TerminalOutputFilter
{
public:
    // Appends the text of the next chunk to `out`.
    void filter(QByteArrayView chunk, QString &out);
    QString filter(QByteArrayView bytes)
    {
        QString out;
        filter(bytes, out);
        return out;
    }

    bool bracketedPaste() const { return m_bracketedPaste; }

private:
    enum class Mode { text, escape, intermediate, csi, string, stringEscape };

    void step(QChar ch, QString &out);
    void put(QChar ch, QString &out);
    void finishCsi(QChar final);

    static qsizetype completeLength(QByteArrayView bytes);

    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    QByteArray m_pendingBytes;  // the start of a character cut off at the previous chunk's end
    QString m_decoded;
    Mode m_mode = Mode::text;
    bool m_pendingCR = false;
    QString m_parameters;  // of the current CSI, bounded
    bool m_bracketedPaste = false;
};
