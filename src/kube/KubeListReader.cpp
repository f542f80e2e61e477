/*
 * Parses a list reply body in two stages. KubeListIndex supplies token offsets in batches into
 * m_tokens, and the reader's cursor (m_next within m_count) walks them, refilling whenever a batch
 * runs out. The structural calls (enterObject/nextMember, enterArray/nextElement) keep the nesting
 * depth and the first-entry flag m_first. Each value must be consumed by string(), number(),
 * boolean(), skip() or value() before the next structural call. items() runs readObject over the
 * top level and prunes each item against the ItemPaths tree through reduced(), skipping unkept
 * members without building them, and finish() then rejects trailing tokens and compares the
 * index's colon count with the member count.
 */
#include "kube/KubeListReader.h"

#include "kube/KubeListIndex.h"

#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Deepest nesting accepted; containers entered through enter() and those opened inside skip() both
// count against it.
constexpr int kMaxDepth = 512;
constexpr size_t kTokensPerRefill = 8192;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

KubeListReader::KubeListReader(const QByteArray &body)
    : m_data(body.constData()), m_size(body.size()),
      m_index(std::make_unique<KubeListIndex>(body.constData(), body.size()))
{
    // fill() may write up to 63 offsets past the wanted count, so the buffer needs this slack
    // beyond kTokensPerRefill.
    m_tokens.resize(kTokensPerRefill + 64);
}

KubeListReader::~KubeListReader() = default;

void KubeListReader::fail(const char *what) const
{
    // Reports the offset of the token at the cursor, or the body's end once the batch is used up.
    failAt(what, m_next < m_count ? m_tokens[m_next] : m_size);
}

void KubeListReader::failAt(const char *what, qsizetype offset) const
{
    KubeListIndex::fail(what, offset);
}

void KubeListReader::refill()
{
    m_next = 0;
    // m_next resets first so that position() reads from the start of the new batch.
    m_count = m_index->fill(m_tokens.data(), kTokensPerRefill);
    // No tokens left means a value or bracket was expected but the body ended.
    if (m_count == 0)
        failAt("unexpected end of data", m_size);
}

char KubeListReader::peekFirst()
{
    // Only an empty body is done before any block is read; a body of only whitespace reaches
    // current() and fails in refill() instead.
    if (m_index->done())
        failAt("not a JSON object", 0);
    return current();
}

void KubeListReader::finish()
{
    // Tokens still in the batch after the top-level object closed are trailing data.
    if (m_next < m_count)
        fail("unexpected data after the object");
    m_next = m_count = 0;
    // Index the rest of the body; any token there is data after the object.
    while (!m_index->done()) {
        if (m_index->next(m_tokens.data()) > 0)
            failAt("unexpected data after the object", m_tokens.front());
    }
    // memberValue() found exactly one colon before each member value, so any colon beyond m_keys
    // was found somewhere else and is rejected.
    if (m_index->colons() != m_keys)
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
    // The index yields a token only at a scalar's first byte, so a digit here starts a number
    // whose full syntax is checked when it is consumed.
    if (isDigit(current()))
        return Type::number;
    fail("invalid value");
}

void KubeListReader::enter(qsizetype at)
{
    // nextMember() and nextElement() lower m_depth again when they consume the closing bracket.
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
    // The opening bracket's token is consumed whether or not the container turns out empty.
    ++m_next;
    // Only brackets written side by side are caught here; "{ }" enters normally and the next call
    // finds the '}' token with m_first set.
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
    // Walks back from the value's first byte: whitespace, exactly one ':', whitespace, then the
    // name's closing quote. For "a" : 1 the walk stops at ':' and then at the quote after a.
    qsizetype p = valueAt - 1;
    while (p > keyAt && KubeListIndex::isWhitespace(m_data[p]))
        --p;
    if (p <= keyAt || m_data[p] != ':')
        failAt("expected ':'", p + 1);
    --p;
    while (p > keyAt && KubeListIndex::isWhitespace(m_data[p]))
        --p;
    if (p <= keyAt || m_data[p] != '"')
        failAt("expected ':'", p + 1);
    // Counted for finish(), which compares it with the colons the index saw.
    ++m_keys;
    m_key = m_data + keyAt + 1;
    m_keyLength = p - keyAt - 1;
    return valueAt;
}

bool KubeListReader::nextMember()
{
    char c = current();
    // enterContainer() sets m_first, so the first member needs no leading comma.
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
    // On the first call any token other than ']' is the first element, left unconsumed for the
    // caller.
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
    // The closing bracket of "[ ]" and of a filled array both end up here.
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
        // Stepping two bytes past a backslash keeps an escaped quote from ending the string.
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
    // Without escapes the contents convert in one call.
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
            // Reads at most four hex digits; a code point beyond the BMP arrives as two escapes
            // and so becomes two UTF-16 units.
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
    // Read before scalar() moves the cursor; scalar() also compares the whole word "true" or
    // "false".
    const bool value = current() == 't';
    scalar(false);
    return value;
}

// Checks a number's syntax from `at`; the offset after it.
qsizetype KubeListReader::scanNumber(qsizetype at) const
{
    qsizetype p = at;
    // Past the end it yields '\0', which no digit, sign or exponent test accepts.
    const auto next = [&] { return p < m_size ? m_data[p] : '\0'; };
    if (next() == '-')
        ++p;
    // A leading zero stands alone, so "01" stops after the '0' and then fails the terminator check
    // in scalar().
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
    // Rescans the number, checks what follows it and moves the cursor past its token.
    scalar(false);
    const char *begin = m_data + at;
    const char *stop = m_data + end;
    // Only integer syntax tries qint64: "42" gives 42, "9223372036854775808" overflows and falls
    // through to the double path, and "1e400" fails as out of range.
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
    // The whole word is compared, so "tru" fails even at the end of the body.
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
        // number() calls scalar(false) itself, so the cursor ends up past the number either way.
        number();  // checks the range and moves on
        return;
    } else {
        end = scanNumber(at);
    }
    // A number or literal ends where a token, whitespace or the body ends.
    if (end < m_size) {
        const char after = m_data[end];
        // For example "truex" or "1.5a" fail here.
        if (!(KubeListIndex::isWhitespace(after) || after == ',' || after == ':' || after == '}' || after == ']'
              || after == '{' || after == '[' || after == '"'))
            failAt("invalid value", at);
    }
    ++m_next;
}

void KubeListReader::skip(bool checkNumbers)
{
    char c = current();
    // The index already checked the string's contents, so skipping it only moves past its token.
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
    // Brackets side by side have no closing token, so the value counts as finished without a level
    // being added.
    if (at + 1 < m_size && m_data[at + 1] == (object ? '}' : ']'))
        goto valueDone;
    // Adds the levels opened inside this skip to those already entered through enterContainer().
    if (m_depth + depth + 1 > kMaxDepth)
        failAt("nesting too deep", at);
    if (object)
        objects[depth / 64] |= std::uint64_t(1) << (depth % 64);
    else
        objects[depth / 64] &= ~(std::uint64_t(1) << (depth % 64));
    ++depth;
    // The first token inside the container, such as the '}' of "{ }".
    c = current();
    if (c == (object ? '}' : ']')) {
        ++m_next;
        --depth;
        goto valueDone;
    }
    // An array goes straight to its first value; an object falls through to read a member name.
    if (!object)
        goto value;
}
member : {
    if (c != '"')
        fail("expected a member name");
    const qsizetype keyAt = position();
    ++m_next;
    // Counts skipped members too, so the colon check in finish() covers the whole body.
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
    // Depth 0 means the value that skip() started on is fully consumed.
    if (depth == 0)
        return;
    c = current();
    if (c == ',') {
        ++m_next;
        c = current();
        // Bit depth - 1 describes the container this comma belongs to.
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
                // insert() replaces an earlier member of the same name, so the last duplicate
                // wins.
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
    // Checks the "null" word and moves past it.
    scalar(false);
    return QJsonValue(QJsonValue::Null);
}

// One step of the kept paths. `all` keeps the whole value; otherwise `members` say which members
// of an object go on, and `element` what of each array element goes on.
struct KubeListReader::ItemPaths::Node {
    bool all = false;
    std::unique_ptr<Node> element;
    std::vector<std::pair<QByteArray, std::unique_ptr<Node>>> members;

    // The linear search merges paths that share a prefix, so "spec.a" and "spec.b" share one
    // "spec" node.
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
        // For "spec.containers[].name" this builds spec, containers, its element node, then name,
        // which gets all.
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
    // all takes precedence, so paths to "spec" and to "spec.x" together keep all of spec.
    if (node->all)
        return value();
    switch (type()) {
    case Type::object: {
        QJsonObject object;
        if (enterObject()) {
            while (nextMember()) {
                const ItemPaths::Node *child = nullptr;
                // addMember() never stores a name twice, so at most one entry matches.
                for (const auto &[name, next] : node->members) {
                    if (keyIs(QLatin1StringView(name)))
                        child = next.get();
                }
                if (child) {
                    const QString name = key();
                    object.insert(name, reduced(child));
                } else {
                    // An unkept member is checked but nothing is built for it.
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
    // A scalar where the path expects a container is kept whole.
    default: return value();
    }
}

std::optional<QJsonArray> KubeListReader::items(const QByteArray &body, const ItemPaths &paths, QString *error)
{
    QJsonArray items;
    // Stays true when the object has no "items" member, which yields an empty array.
    bool listed = true;
    try {
        KubeListReader reader(body);
        reader.readObject([&] {
            // Each "items" member restarts the result, so the last one counts.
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
            // An object or scalar "items" is still checked, so a syntax error in it takes
            // precedence over the missing list.
            case Type::object: reader.skip(); break;
            default: reader.value(); break;
            }
            listed = false;
        });
    } catch (const Failure &failure) {
        // Whatever was built before the throw is dropped.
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
