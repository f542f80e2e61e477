#include "kube/KubeListReader.h"

#include <QJsonObject>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kMaxDepth = 512;
constexpr size_t kTokensPerRefill = 8192;

bool isWhitespace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bit i of the result is the parity of bits 0..i of x.
std::uint64_t prefixXor(std::uint64_t x)
{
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
    const auto bits = [](__m128i v) { return std::uint64_t(std::uint32_t(_mm_movemask_epi8(v))); };
    const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i));
        const int shift = 16 * i;
        m.quote |= bits(is(v, '"')) << shift;
        m.backslash |= bits(is(v, '\\')) << shift;
        m.control |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v)) << shift;
        m.whitespace |= bits(_mm_or_si128(_mm_or_si128(is(v, ' '), is(v, '\n')), _mm_or_si128(is(v, '\r'), is(v, '\t'))))
                        << shift;
        m.openCurly |= bits(is(v, '{')) << shift;
        m.closeCurly |= bits(is(v, '}')) << shift;
        m.openSquare |= bits(is(v, '[')) << shift;
        m.closeSquare |= bits(is(v, ']')) << shift;
        m.comma |= bits(is(v, ',')) << shift;
        m.colon |= bits(is(v, ':')) << shift;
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
        m.whitespace |= isWhitespace(char(c)) ? bit : 0;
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

// The first stage: walks the body in 64-byte blocks, checks what can be checked byte by byte
// (UTF-8, control characters and escapes in strings) and yields the offsets where tokens start:
// '{', '[', '}', ']', ',', the opening quote of each string, and the first byte of each number or
// literal. A '}' or ']' right after its opening bracket yields no token (the reader sees the empty
// value at the opening one), and ':' yields none either: the reader checks the colon between each
// member name and its value and that the count of colons outside strings matches the count of
// member names.
struct KubeListReader::Index {
    const char *data;
    qsizetype size;
    qsizetype block = 0;             // offset of the next block
    qsizetype utf8CheckedUpTo = 0;   // bytes before this offset are part of checked sequences
    std::uint64_t inString = 0;      // all ones when the previous block ended inside a string
    bool escapedCarry = false;       // the next block's first byte is escaped
    bool scalarCarry = false;        // the previous block ended in a number or literal
    bool openCurlyCarry = false;     // the previous block ended in '{'
    bool openSquareCarry = false;    // the previous block ended in '['
    quint64 colons = 0;

    bool done() const { return block >= size; }

    [[noreturn]] static void fail(const char *what, qsizetype offset)
    {
        throw Failure{QStringLiteral("%1 at offset %2").arg(QLatin1String(what)).arg(offset)};
    }

    // Writes the offsets of the next block's tokens (at most 64) to `out`; returns their count.
    size_t next(qsizetype *out)
    {
        const qsizetype base = block;
        char padded[64];
        const char *bytes = data + base;
        if (size - base < 64) {
            std::memset(padded, ' ', sizeof padded);
            std::memcpy(padded, bytes, size_t(size - base));
            bytes = padded;
        }
        block += 64;

        BlockMasks m;
        classify(bytes, m);
        if (m.high)
            checkUtf8(base, m.high);

        std::uint64_t escaped = 0;
        if (m.backslash || escapedCarry) {
            std::uint64_t backslashes = m.backslash;
            if (escapedCarry) {
                escaped = 1;
                backslashes &= ~std::uint64_t(1);
            }
            escapedCarry = false;
            while (backslashes) {
                const int i = std::countr_zero(backslashes);
                backslashes &= backslashes - 1;
                if (i == 63) {
                    escapedCarry = true;
                    break;
                }
                escaped |= std::uint64_t(1) << (i + 1);
                backslashes &= ~(std::uint64_t(1) << (i + 1));
            }
            checkEscapes(base, bytes, escaped);
        }

        const std::uint64_t realQuotes = m.quote & ~escaped;
        const std::uint64_t strings = prefixXor(realQuotes) ^ inString;  // opening quote and contents
        inString = std::uint64_t(std::int64_t(strings) >> 63);
        if (m.control & strings)
            fail("control character in string", base + std::countr_zero(m.control & strings));

        const std::uint64_t outside = ~strings;
        const std::uint64_t openCurly = m.openCurly & outside;
        const std::uint64_t openSquare = m.openSquare & outside;
        const std::uint64_t emptyCloses = (m.closeCurly & ((openCurly << 1) | std::uint64_t(openCurlyCarry)))
                                          | (m.closeSquare & ((openSquare << 1) | std::uint64_t(openSquareCarry)));
        openCurlyCarry = openCurly >> 63;
        openSquareCarry = openSquare >> 63;
        const std::uint64_t brackets = (openCurly | openSquare | m.closeCurly | m.closeSquare) & outside & ~emptyCloses;
        const std::uint64_t scalars = ~(m.whitespace | m.openCurly | m.closeCurly | m.openSquare | m.closeSquare
                                        | m.comma | m.colon | m.quote)
                                      & outside;
        const std::uint64_t scalarStarts = scalars & ~((scalars << 1) | std::uint64_t(scalarCarry));
        scalarCarry = scalars >> 63;
        colons += std::uint64_t(bitCount(m.colon & outside));

        std::uint64_t tokens = brackets | (m.comma & outside) | (realQuotes & strings) | scalarStarts;
        if (size - base < 64)
            tokens &= (std::uint64_t(1) << (size - base)) - 1;
        size_t count = 0;
        while (tokens) {
            out[count++] = base + std::countr_zero(tokens);
            tokens &= tokens - 1;
        }
        if (done() && inString)
            fail("unterminated string", size);
        return count;
    }

    // The escaped bytes must form valid escapes: one of "\/bfnrt or u and four hex digits.
    void checkEscapes(qsizetype base, const char *bytes, std::uint64_t escaped) const
    {
        while (escaped) {
            const int i = std::countr_zero(escaped);
            escaped &= escaped - 1;
            const char e = bytes[i];
            const qsizetype at = base + i;
            if (e == 'u') {
                if (size - at < 5 || !isHex(data[at + 1]) || !isHex(data[at + 2]) || !isHex(data[at + 3])
                    || !isHex(data[at + 4]))
                    fail("invalid escape", at);
            } else if (at >= size || !(e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n'
                                       || e == 'r' || e == 't')) {
                fail("invalid escape", at);
            }
        }
    }

    // Checks each multi-byte UTF-8 sequence that starts in the block (RFC 3629: no overlong forms,
    // no surrogates); a sequence may run into the next block.
    void checkUtf8(qsizetype base, std::uint64_t high)
    {
        while (high) {
            const qsizetype at = base + std::countr_zero(high);
            high &= high - 1;
            if (at < utf8CheckedUpTo || at >= size)
                continue;
            const auto byte = [this](qsizetype i) -> unsigned {
                return i < size ? static_cast<unsigned char>(data[i]) : 0u;
            };
            const auto continuation = [&](qsizetype i, unsigned low = 0x80, unsigned highest = 0xBF) {
                const unsigned b = byte(i);
                if (b < low || b > highest)
                    fail("invalid UTF-8", at);
            };
            const unsigned lead = byte(at);
            qsizetype length = 0;
            if (lead >= 0xC2 && lead <= 0xDF) {
                length = 2;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                length = 3;
                continuation(at + 1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF);
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                length = 4;
                continuation(at + 1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF);
            } else {
                fail("invalid UTF-8", at);
            }
            for (qsizetype i = length == 2 ? 1 : 2; i < length; ++i)
                continuation(at + i);
            utf8CheckedUpTo = at + length;
        }
    }
};

KubeListReader::KubeListReader(const QByteArray &body)
    : m_data(body.constData()), m_size(body.size()), m_index(std::make_unique<Index>(Index{body.constData(), body.size()}))
{
    m_tokens.resize(kTokensPerRefill + 64);
}

KubeListReader::~KubeListReader() = default;

void KubeListReader::fail(const char *what) const
{
    failAt(what, m_next < m_count ? m_tokens[m_next] : m_size);
}

void KubeListReader::failAt(const char *what, qsizetype offset) const
{
    Index::fail(what, offset);
}

void KubeListReader::refill()
{
    m_next = 0;
    m_count = 0;
    while (m_count < kTokensPerRefill && !m_index->done())
        m_count += m_index->next(m_tokens.data() + m_count);
    if (m_count == 0)
        failAt("unexpected end of data", m_size);
}

char KubeListReader::peekFirst()
{
    if (m_index->done())
        failAt("not a JSON object", 0);
    return current();
}

void KubeListReader::finish()
{
    if (m_next < m_count)
        fail("unexpected data after the object");
    m_next = m_count = 0;
    // Index the rest of the body; any token there is data after the object.
    while (!m_index->done()) {
        if (m_index->next(m_tokens.data()) > 0)
            failAt("unexpected data after the object", m_tokens.front());
    }
    if (m_index->colons != m_keys)
        failAt("misplaced ':'", m_size);
}

KubeListReader::Type KubeListReader::type()
{
    switch (current()) {
    case '{': return Type::object;
    case '[': return Type::array;
    case '"': return Type::string;
    case 't':
    case 'f': return Type::boolean;
    case 'n': return Type::null;
    case '-': return Type::number;
    default: break;
    }
    if (isDigit(current()))
        return Type::number;
    fail("invalid value");
}

void KubeListReader::enter(qsizetype at)
{
    if (++m_depth > kMaxDepth)
        failAt("nesting too deep", at);
}

bool KubeListReader::enterObject()
{
    return enterContainer('}');
}

bool KubeListReader::enterArray()
{
    return enterContainer(']');
}

// Moves past an opening bracket whose closing one is `close`; false for an empty value written
// as the two brackets side by side, which has no token of its own for the closing one.
bool KubeListReader::enterContainer(char close)
{
    const qsizetype at = position();
    ++m_next;
    if (at + 1 < m_size && m_data[at + 1] == close)
        return false;
    enter(at);
    m_first = true;
    return true;
}

// The offset of the value of the member whose name starts at `keyAt`, after checking that only a
// colon and whitespace lie between the name and the value. Sets the member name.
qsizetype KubeListReader::memberValue(qsizetype keyAt)
{
    const qsizetype valueAt = position();
    qsizetype p = valueAt - 1;
    while (p > keyAt && isWhitespace(m_data[p]))
        --p;
    if (p <= keyAt || m_data[p] != ':')
        failAt("expected ':'", p + 1);
    --p;
    while (p > keyAt && isWhitespace(m_data[p]))
        --p;
    if (p <= keyAt || m_data[p] != '"')
        failAt("expected ':'", p + 1);
    ++m_keys;
    m_key = m_data + keyAt + 1;
    m_keyLength = p - keyAt - 1;
    return valueAt;
}

bool KubeListReader::nextMember()
{
    char c = current();
    const bool first = m_first;
    m_first = false;
    if (c == '}') {
        ++m_next;
        --m_depth;
        return false;
    }
    if (!first) {
        if (c != ',')
            fail("expected ',' or '}'");
        ++m_next;
        c = current();
    }
    if (c != '"')
        fail("expected a member name");
    const qsizetype keyAt = position();
    ++m_next;
    memberValue(keyAt);
    if (std::memchr(m_key, '\\', size_t(m_keyLength))) {
        // Rare: a name with escapes is compared in its decoded form.
        m_decodedKey = decode(m_key, m_key + m_keyLength).toUtf8();
        m_key = m_decodedKey.constData();
        m_keyLength = m_decodedKey.size();
    }
    return true;
}

bool KubeListReader::nextElement()
{
    const char c = current();
    if (m_first) {
        m_first = false;
        if (c != ']')
            return true;
    } else if (c == ',') {
        ++m_next;
        return true;
    } else if (c != ']') {
        fail("expected ',' or ']'");
    }
    ++m_next;
    --m_depth;
    return false;
}

// The offset of the closing quote of the string whose opening quote is at `quoteAt`.
qsizetype KubeListReader::stringEnd(qsizetype quoteAt) const
{
    qsizetype p = quoteAt + 1;
    for (;;) {
        if (p >= m_size)
            failAt("unterminated string", m_size);
        const char c = m_data[p];
        if (c == '"')
            return p;
        p += c == '\\' ? 2 : 1;
    }
}

QString KubeListReader::string()
{
    const qsizetype quoteAt = position();
    ++m_next;
    const qsizetype end = stringEnd(quoteAt);
    return decode(m_data + quoteAt + 1, m_data + end);
}

// The text of a checked string's contents.
QString KubeListReader::decode(const char *p, const char *stop)
{
    if (!std::memchr(p, '\\', size_t(stop - p)))
        return QString::fromUtf8(p, stop - p);
    QString text;
    text.reserve(stop - p);
    while (p < stop) {
        const char *escape = static_cast<const char *>(std::memchr(p, '\\', size_t(stop - p)));
        if (!escape) {
            text += QString::fromUtf8(p, stop - p);
            break;
        }
        text += QString::fromUtf8(p, escape - p);
        const char e = escape[1];
        p = escape + 2;
        switch (e) {
        case 'b': text += QChar(u'\b'); break;
        case 'f': text += QChar(u'\f'); break;
        case 'n': text += QChar(u'\n'); break;
        case 'r': text += QChar(u'\r'); break;
        case 't': text += QChar(u'\t'); break;
        case 'u': {
            unsigned code = 0;
            std::from_chars(p, std::min(p + 4, stop), code, 16);
            text += QChar(char16_t(code));
            p += 4;
            break;
        }
        default: text += QLatin1Char(e); break;
        }
    }
    return text;
}

bool KubeListReader::boolean()
{
    const bool value = current() == 't';
    scalar(false);
    return value;
}

// Checks a number's syntax from `at`; the offset after it.
qsizetype KubeListReader::scanNumber(qsizetype at) const
{
    qsizetype p = at;
    const auto next = [&] { return p < m_size ? m_data[p] : '\0'; };
    if (next() == '-')
        ++p;
    if (next() == '0') {
        ++p;
    } else if (isDigit(next())) {
        while (isDigit(next()))
            ++p;
    } else {
        failAt("invalid value", at);
    }
    if (next() == '.') {
        ++p;
        if (!isDigit(next()))
            failAt("invalid number", p);
        while (isDigit(next()))
            ++p;
    }
    if (next() == 'e' || next() == 'E') {
        ++p;
        if (next() == '+' || next() == '-')
            ++p;
        if (!isDigit(next()))
            failAt("invalid number", p);
        while (isDigit(next()))
            ++p;
    }
    return p;
}

QJsonValue KubeListReader::number()
{
    const qsizetype at = position();
    const qsizetype end = scanNumber(at);
    scalar(false);
    const char *begin = m_data + at;
    const char *stop = m_data + end;
    if (std::none_of(begin, stop, [](char c) { return c == '.' || c == 'e' || c == 'E'; })) {
        qint64 whole = 0;
        const auto [last, ec] = std::from_chars(begin, stop, whole);
        if (ec == std::errc() && last == stop)
            return QJsonValue(whole);
    }
    double real = 0;
    const auto [last, ec] = std::from_chars(begin, stop, real);
    if (ec != std::errc() || last != stop || !std::isfinite(real))
        failAt("number out of range", at);
    return QJsonValue(real);
}

// Checks the number or literal at the cursor and moves past it.
void KubeListReader::scalar(bool checkNumbers)
{
    const qsizetype at = position();
    qsizetype end = at;
    const char c = m_data[at];
    const auto literal = [&](const char *word, qsizetype length) {
        if (m_size - at < length || std::memcmp(m_data + at, word, size_t(length)) != 0)
            failAt("invalid literal", at);
        end = at + length;
    };
    if (c == 't') {
        literal("true", 4);
    } else if (c == 'f') {
        literal("false", 5);
    } else if (c == 'n') {
        literal("null", 4);
    } else if (checkNumbers) {
        number();  // checks the range and moves on
        return;
    } else {
        end = scanNumber(at);
    }
    // A number or literal ends where a token, whitespace or the body ends.
    if (end < m_size) {
        const char after = m_data[end];
        if (!(isWhitespace(after) || after == ',' || after == ':' || after == '}' || after == ']' || after == '{'
              || after == '[' || after == '"'))
            failAt("invalid value", at);
    }
    ++m_next;
}

void KubeListReader::skip(bool checkNumbers)
{
    char c = current();
    if (c == '"') {
        ++m_next;
        return;
    }
    if (c != '{' && c != '[') {
        scalar(checkNumbers);
        return;
    }
    // Containers are walked without recursion; bit d of `objects` tells whether level d is an
    // object.
    std::uint64_t objects[kMaxDepth / 64 + 1] = {};
    const auto isObject = [&](int d) { return (objects[d / 64] >> (d % 64)) & 1; };
    int depth = 0;

open : {
    const qsizetype at = position();
    ++m_next;
    const bool object = c == '{';
    if (at + 1 < m_size && m_data[at + 1] == (object ? '}' : ']'))
        goto valueDone;
    if (m_depth + depth + 1 > kMaxDepth)
        failAt("nesting too deep", at);
    if (object)
        objects[depth / 64] |= std::uint64_t(1) << (depth % 64);
    else
        objects[depth / 64] &= ~(std::uint64_t(1) << (depth % 64));
    ++depth;
    c = current();
    if (c == (object ? '}' : ']')) {
        ++m_next;
        --depth;
        goto valueDone;
    }
    if (!object)
        goto value;
}
member : {
    if (c != '"')
        fail("expected a member name");
    const qsizetype keyAt = position();
    ++m_next;
    memberValue(keyAt);
    c = current();
}
value:
    if (c == '{' || c == '[')
        goto open;
    if (c == '"')
        ++m_next;
    else
        scalar(checkNumbers);
valueDone:
    if (depth == 0)
        return;
    c = current();
    if (c == ',') {
        ++m_next;
        c = current();
        if (isObject(depth - 1))
            goto member;
        goto value;
    }
    if (c == (isObject(depth - 1) ? '}' : ']')) {
        ++m_next;
        --depth;
        goto valueDone;
    }
    fail(isObject(depth - 1) ? "expected ',' or '}'" : "expected ',' or ']'");
}

QJsonValue KubeListReader::value()
{
    switch (type()) {
    case Type::object: {
        QJsonObject object;
        if (enterObject()) {
            while (nextMember()) {
                const QString name = key();
                object.insert(name, value());
            }
        }
        return object;
    }
    case Type::array: {
        QJsonArray array;
        if (enterArray()) {
            while (nextElement())
                array.append(value());
        }
        return array;
    }
    case Type::string: return string();
    case Type::number: return number();
    case Type::boolean: return boolean();
    case Type::null: break;
    }
    scalar(false);
    return QJsonValue(QJsonValue::Null);
}

// One step of the kept paths. `all` keeps the whole value; otherwise `members` say which members
// of an object go on, and `element` what of each array element goes on.
struct KubeListReader::ItemPaths::Node {
    bool all = false;
    std::unique_ptr<Node> element;
    std::vector<std::pair<QByteArray, std::unique_ptr<Node>>> members;

    Node *addMember(const QByteArray &key)
    {
        for (auto &[name, node] : members) {
            if (name == key)
                return node.get();
        }
        members.emplace_back(key, std::make_unique<Node>());
        return members.back().second.get();
    }
};

KubeListReader::ItemPaths::ItemPaths(const std::vector<QByteArray> &paths) : m_root(std::make_unique<Node>())
{
    for (const QByteArray &path : paths) {
        Node *node = m_root.get();
        for (QByteArray segment : path.split('.')) {
            const bool elements = segment.endsWith("[]");
            if (elements)
                segment.chop(2);
            node = node->addMember(segment);
            if (elements) {
                if (!node->element)
                    node->element = std::make_unique<Node>();
                node = node->element.get();
            }
        }
        node->all = true;
    }
}

KubeListReader::ItemPaths::~ItemPaths() = default;

// The value at the cursor as far as `node`'s paths reach.
QJsonValue KubeListReader::reduced(const ItemPaths::Node *node)
{
    if (node->all)
        return value();
    switch (type()) {
    case Type::object: {
        QJsonObject object;
        if (enterObject()) {
            while (nextMember()) {
                const ItemPaths::Node *child = nullptr;
                for (const auto &[name, next] : node->members) {
                    if (keyIs(QLatin1StringView(name)))
                        child = next.get();
                }
                if (child) {
                    const QString name = key();
                    object.insert(name, reduced(child));
                } else {
                    skip();
                }
            }
        }
        return object;
    }
    case Type::array: {
        QJsonArray array;
        if (enterArray()) {
            while (nextElement()) {
                if (node->element)
                    array.append(reduced(node->element.get()));
                else
                    skip();
            }
        }
        return array;
    }
    default: return value();
    }
}

std::optional<QJsonArray> KubeListReader::items(const QByteArray &body, const ItemPaths &paths, QString *error)
{
    QJsonArray items;
    bool listed = true;
    try {
        KubeListReader reader(body);
        reader.readObject([&] {
            items = QJsonArray();
            listed = true;
            switch (reader.type()) {
            case Type::array:
                if (reader.enterArray()) {
                    while (reader.nextElement())
                        items.append(reader.reduced(paths.root()));
                }
                return;
            case Type::null: reader.skip(); return;
            case Type::object: reader.skip(); break;
            default: reader.value(); break;
            }
            listed = false;
        });
    } catch (const Failure &failure) {
        if (error)
            *error = QStringLiteral("List reply is not valid JSON: ") + failure.message;
        return std::nullopt;
    }
    if (listed)
        return items;
    if (error)
        *error = QStringLiteral("List reply has no list of items");
    return std::nullopt;
}
