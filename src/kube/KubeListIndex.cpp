/*
 * Scans JSON text in 64-byte blocks, builds one bitmask per byte class, and turns those masks into
 * the offsets of tokens: brackets, commas, opening quotes and the first byte of each bare scalar.
 * State carried between blocks (inside a string, a pending backslash, an open bracket or a scalar
 * at the last byte) lets a string, an escape or a token span a block boundary. Each block is also
 * checked for control bytes in strings, invalid escapes and malformed UTF-8, and any fault throws
 * KubeListReader::Failure with its byte offset.
 */
#include "kube/KubeListIndex.h"

#include "kube/KubeListReader.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bit i of the result is the parity of bits 0..i of x.
std::uint64_t prefixXor(std::uint64_t x)
{
    // For example, quotes at bits 2 and 5 give bits 2 to 4 set, which marks the opening quote and
    // the string body but not the closing quote.
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// Set bits of x, without relying on a population-count instruction (not in the x86-64 baseline).
int bitCount(std::uint64_t x)
{
    // The bits are summed in pairs, then nibbles, then bytes; the multiply adds the eight byte
    // counts into the top byte.
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int((x * 0x0101010101010101ull) >> 56);
}

// One bit per byte of a 64-byte block for each class of byte the index needs.
struct BlockMasks {
    std::uint64_t quote = 0;
    std::uint64_t backslash = 0;
    std::uint64_t control = 0;  // below 0x20
    std::uint64_t whitespace = 0;
    std::uint64_t openCurly = 0;
    std::uint64_t closeCurly = 0;
    std::uint64_t openSquare = 0;
    std::uint64_t closeSquare = 0;
    std::uint64_t comma = 0;
    std::uint64_t colon = 0;
    std::uint64_t high = 0;  // 0x80 and above
};

#if defined(__SSE2__)
void classify(const char *block, BlockMasks &m)
{
    // Each movemask gives 16 bits for one 16-byte load, and the shift by 16*i puts them at that
    // load's place in the 64-bit mask.
    const auto bits = [](__m128i v) { return std::uint64_t(std::uint32_t(_mm_movemask_epi8(v))); };
    const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i));
        const int shift = 16 * i;
        m.quote |= bits(is(v, '"')) << shift;
        m.backslash |= bits(is(v, '\\')) << shift;
        // min(v, 0x1F) equals v exactly for bytes 0x00 to 0x1F, which gives an unsigned below-0x20
        // test with SSE2 operations.
        m.control |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v)) << shift;
        m.whitespace |= bits(_mm_or_si128(_mm_or_si128(is(v, ' '), is(v, '\n')), _mm_or_si128(is(v, '\r'), is(v, '\t'))))
                        << shift;
        m.openCurly |= bits(is(v, '{')) << shift;
        m.closeCurly |= bits(is(v, '}')) << shift;
        m.openSquare |= bits(is(v, '[')) << shift;
        m.closeSquare |= bits(is(v, ']')) << shift;
        m.comma |= bits(is(v, ',')) << shift;
        m.colon |= bits(is(v, ':')) << shift;
        // movemask takes each byte's top bit, and that bit is set for exactly the bytes 0x80 and
        // above.
        m.high |= bits(v) << shift;
    }
}
#else
void classify(const char *block, BlockMasks &m)
{
    for (int i = 0; i < 64; ++i) {
        const unsigned char c = static_cast<unsigned char>(block[i]);
        const std::uint64_t bit = std::uint64_t(1) << i;
        m.quote |= c == '"' ? bit : 0;
        m.backslash |= c == '\\' ? bit : 0;
        m.control |= c < 0x20 ? bit : 0;
        m.whitespace |= KubeListIndex::isWhitespace(char(c)) ? bit : 0;
        m.openCurly |= c == '{' ? bit : 0;
        m.closeCurly |= c == '}' ? bit : 0;
        m.openSquare |= c == '[' ? bit : 0;
        m.closeSquare |= c == ']' ? bit : 0;
        m.comma |= c == ',' ? bit : 0;
        m.colon |= c == ':' ? bit : 0;
        m.high |= c >= 0x80 ? bit : 0;
    }
}
#endif

} // namespace

void KubeListIndex::fail(const char *what, qsizetype offset)
{
    throw KubeListReader::Failure{QStringLiteral("%1 at offset %2").arg(QLatin1String(what)).arg(offset)};
}

size_t KubeListIndex::next(qsizetype *out)
{
    const qsizetype base = m_block;
    char padded[64];
    const char *bytes = m_data + base;
    // A final short block is padded with spaces, which classify as whitespace, open no string and
    // add no scalar; offsets past the end are masked off below.
    if (m_size - base < 64) {
        std::memset(padded, ' ', sizeof padded);
        std::memcpy(padded, bytes, size_t(m_size - base));
        bytes = padded;
    }
    m_block += 64;

    BlockMasks m;
    classify(bytes, m);
    if (m.high)
        checkUtf8(base, m.high);

    std::uint64_t escaped = 0;
    // Each backslash escapes the next byte, and an escaped backslash escapes nothing, so in two
    // backslashes followed by a quote the quote stays a real quote.
    if (m.backslash || m_escapedCarry) {
        std::uint64_t backslashes = m.backslash;
        // A backslash at byte 63 of the previous block escapes byte 0 here, so byte 0 can never
        // start an escape itself.
        if (m_escapedCarry) {
            escaped = 1;
            backslashes &= ~std::uint64_t(1);
        }
        m_escapedCarry = false;
        while (backslashes) {
            const int i = std::countr_zero(backslashes);
            backslashes &= backslashes - 1;
            // The escaped byte is the first byte of the next block, so it is carried over instead
            // of being shifted past bit 63.
            if (i == 63) {
                m_escapedCarry = true;
                break;
            }
            escaped |= std::uint64_t(1) << (i + 1);
            backslashes &= ~(std::uint64_t(1) << (i + 1));
        }
        checkEscapes(base, bytes, escaped);
    }

    const std::uint64_t realQuotes = m.quote & ~escaped;
    // Xoring with the carried mask (all ones or zero) flips the parity when the previous block
    // ended inside a string.
    const std::uint64_t strings = prefixXor(realQuotes) ^ m_inString;  // opening quote and contents
    // The arithmetic shift spreads bit 63 over the whole word, giving all ones when this block
    // ends inside a string.
    m_inString = std::uint64_t(std::int64_t(strings) >> 63);
    if (m.control & strings)
        fail("control character in string", base + std::countr_zero(m.control & strings));

    const std::uint64_t outside = ~strings;
    const std::uint64_t openCurly = m.openCurly & outside;
    const std::uint64_t openSquare = m.openSquare & outside;
    // A close that directly follows its open, as in "{}" or "[]" (also across the block edge
    // through the carries), is dropped, so an adjacent empty container gives a single token at its
    // open bracket.
    const std::uint64_t emptyCloses = (m.closeCurly & ((openCurly << 1) | std::uint64_t(m_openCurlyCarry)))
                                      | (m.closeSquare & ((openSquare << 1) | std::uint64_t(m_openSquareCarry)));
    m_openCurlyCarry = openCurly >> 63;
    m_openSquareCarry = openSquare >> 63;
    const std::uint64_t brackets = (openCurly | openSquare | m.closeCurly | m.closeSquare) & outside & ~emptyCloses;
    const std::uint64_t scalars = ~(m.whitespace | m.openCurly | m.closeCurly | m.openSquare | m.closeSquare
                                    | m.comma | m.colon | m.quote)
                                  & outside;
    // A scalar starts where a scalar byte follows a non-scalar byte, or follows the end of a block
    // whose last byte was not scalar; for example, "true" gives one offset, at 't'.
    const std::uint64_t scalarStarts = scalars & ~((scalars << 1) | std::uint64_t(m_scalarCarry));
    m_scalarCarry = scalars >> 63;
    m_colons += std::uint64_t(bitCount(m.colon & outside));

    // realQuotes & strings keeps only opening quotes, because each closing quote's parity bit is
    // clear.
    std::uint64_t tokens = brackets | (m.comma & outside) | (realQuotes & strings) | scalarStarts;
    // For example, with 10 bytes left, only bits 0 to 9 stay, so the padding bytes never yield
    // offsets.
    if (m_size - base < 64)
        tokens &= (std::uint64_t(1) << (m_size - base)) - 1;
    size_t count = 0;
    while (tokens) {
        out[count++] = base + std::countr_zero(tokens);
        tokens &= tokens - 1;
    }
    // This check runs only after the last block, when the carried string state still says the text
    // is inside a string.
    if (done() && m_inString)
        fail("unterminated string", m_size);
    return count;
}

size_t KubeListIndex::fill(qsizetype *out, size_t wanted)
{
    size_t count = 0;
    // Each next() may add up to 64 offsets, so out needs room for wanted plus 63 more, and the
    // count returned can exceed wanted.
    while (count < wanted && !done())
        count += next(out + count);
    return count;
}

// The escaped bytes must form valid escapes: one of "\/bfnrt or u and four hex digits.
void KubeListIndex::checkEscapes(qsizetype base, const char *bytes, std::uint64_t escaped) const
{
    while (escaped) {
        const int i = std::countr_zero(escaped);
        escaped &= escaped - 1;
        const char e = bytes[i];
        const qsizetype at = base + i;
        if (e == 'u') {
            // The four hex digits may lie in the next block, so they are read from m_data instead
            // of from the block copy.
            if (m_size - at < 5 || !isHex(m_data[at + 1]) || !isHex(m_data[at + 2]) || !isHex(m_data[at + 3])
                || !isHex(m_data[at + 4]))
                fail("invalid escape", at);
        } else if (at >= m_size || !(e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n'
                                   || e == 'r' || e == 't')) {
            // This also catches a backslash as the very last byte, whose escaped position lies in
            // the padding past the end.
            fail("invalid escape", at);
        }
    }
}

// Checks each multi-byte UTF-8 sequence that starts in the block (RFC 3629: no overlong forms,
// no surrogates); a sequence may run into the next block.
void KubeListIndex::checkUtf8(qsizetype base, std::uint64_t high)
{
    while (high) {
        const qsizetype at = base + std::countr_zero(high);
        high &= high - 1;
        // Continuation bytes already checked with their lead, possibly from an earlier block, are
        // skipped through m_utf8CheckedUpTo.
        if (at < m_utf8CheckedUpTo || at >= m_size)
            continue;
        const auto byte = [this](qsizetype i) -> unsigned {
            // Bytes past the end read as 0, which fails every continuation range, so a sequence
            // cut off at the end of the data is rejected.
            return i < m_size ? static_cast<unsigned char>(m_data[i]) : 0u;
        };
        const auto continuation = [&](qsizetype i, unsigned low = 0x80, unsigned highest = 0xBF) {
            const unsigned b = byte(i);
            if (b < low || b > highest)
                fail("invalid UTF-8", at);
        };
        const unsigned lead = byte(at);
        qsizetype length = 0;
        // Leads C0 and C1 could only encode overlong two-byte forms, so two-byte leads start at
        // C2; a stray continuation byte or a lead above F4 ends in the final else.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // The second byte's range is narrowed for E0 to exclude overlong forms and for ED to
            // exclude surrogates; F0 and F4 do the same below for four-byte forms.
            continuation(at + 1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF);
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            continuation(at + 1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF);
        } else {
            fail("invalid UTF-8", at);
        }
        // For 3- and 4-byte sequences, the second byte was already range-checked above, so the
        // loop starts at the third byte.
        for (qsizetype i = length == 2 ? 1 : 2; i < length; ++i)
            continuation(at + i);
        m_utf8CheckedUpTo = at + length;
    }
}
