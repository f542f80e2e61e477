#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

// The first stage of KubeListReader: walks a JSON body in 64-byte blocks, checks what can be
// checked byte by byte (UTF-8, control characters and escapes in strings) and yields the offsets
// where tokens start: '{', '[', '}', ']', ',', the opening quote of each string, and the first byte
// of each number or literal. A '}' or ']' right after its opening bracket yields no token (the
// reader sees the empty value at the opening one), and ':' yields none either: the reader checks
// the colon between each member name and its value and that colons() matches the count of member
// names. Failures throw KubeListReader::Failure. Any thread; the body must outlive the index.
class KubeListIndex
{
public:
    KubeListIndex(const char *data, qsizetype size) : m_data(data), m_size(size) {}

    // JSON's four whitespace bytes.
    static bool isWhitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

    // Throws KubeListReader::Failure for `what` at `offset` of the body.
    [[noreturn]] static void fail(const char *what, qsizetype offset);

    // True once every block has been indexed.
    bool done() const { return m_block >= m_size; }

    // Writes the offsets of the next block's tokens (at most 64) to `out`; returns their count.
    size_t next(qsizetype *out);
    // Indexes blocks until at least `wanted` offsets are written or the body ends; `out` needs room
    // for `wanted` + 63 more. Returns the count written.
    size_t fill(qsizetype *out, size_t wanted);

    // The colons outside strings in the blocks indexed so far.
    quint64 colons() const { return m_colons; }

private:
    void checkEscapes(qsizetype base, const char *bytes, std::uint64_t escaped) const;
    void checkUtf8(qsizetype base, std::uint64_t high);

    const char *m_data;
    qsizetype m_size;
    qsizetype m_block = 0;            // offset of the next block
    qsizetype m_utf8CheckedUpTo = 0;  // bytes before this offset are part of checked sequences
    std::uint64_t m_inString = 0;     // all ones when the previous block ended inside a string
    bool m_escapedCarry = false;      // the next block's first byte is escaped
    bool m_scalarCarry = false;       // the previous block ended in a number or literal
    bool m_openCurlyCarry = false;    // the previous block ended in '{'
    bool m_openSquareCarry = false;   // the previous block ended in '['
    quint64 m_colons = 0;
};
