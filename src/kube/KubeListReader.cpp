#include "kube/KubeListReader.h"

#include <QJsonObject>
#include <QJsonValue>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

// One step of the kept paths. `all` keeps the whole value; otherwise `members` say which members
// of an object go on, and `element` what of each array element goes on.
struct KubeListReader::Node {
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

    const Node *member(const char *key, qsizetype length) const
    {
        for (const auto &[name, node] : members) {
            if (name.size() == length && std::memcmp(name.constData(), key, size_t(length)) == 0)
                return node.get();
        }
        return nullptr;
    }
};

namespace {

using Node = KubeListReader::Node;

constexpr int kMaxDepth = 512;

struct Failure {
    QString message;
};

// Recursive-descent reader over the body bytes: values on the kept paths are built, all others
// only checked.
class Parser
{
public:
    Parser(const char *begin, const char *end) : m_begin(begin), m_p(begin), m_end(end) {}

    QJsonValue document(const Node *root)
    {
        whitespace();
        if (m_p >= m_end || *m_p != '{')
            fail("not a JSON object");
        QJsonValue result = value(root);
        whitespace();
        if (m_p != m_end)
            fail("unexpected data after the object");
        return result;
    }

private:
    [[noreturn]] void fail(const char *what) const
    {
        throw Failure{QStringLiteral("%1 at offset %2").arg(QLatin1String(what)).arg(m_p - m_begin)};
    }

    char peek() const
    {
        if (m_p >= m_end)
            fail("unexpected end of data");
        return *m_p;
    }

    // The next byte, or 0 at the end (for scanning numbers).
    char next() const { return m_p < m_end ? *m_p : '\0'; }

    void whitespace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    void expect(char c, const char *what)
    {
        if (peek() != c)
            fail(what);
        ++m_p;
    }

    void enter()
    {
        if (++m_depth > kMaxDepth)
            fail("nesting too deep");
    }

    // Checks a value and moves past it, building nothing.
    void skip()
    {
        switch (peek()) {
        case '{': skipContainer('}'); return;
        case '[': skipContainer(']'); return;
        case '"': scanString(); return;
        case 't': literal("true"); return;
        case 'f': literal("false"); return;
        case 'n': literal("null"); return;
        default: scanNumber(); return;
        }
    }

    // An object (close '}') or array (close ']') whose members are checked and dropped.
    void skipContainer(char close)
    {
        enter();
        ++m_p;
        whitespace();
        if (peek() == close) {
            ++m_p;
            --m_depth;
            return;
        }
        for (;;) {
            if (close == '}') {
                if (peek() != '"')
                    fail("expected a member name");
                scanString();
                whitespace();
                expect(':', "expected ':'");
                whitespace();
            }
            skip();
            whitespace();
            const char c = peek();
            if (c == ',') {
                ++m_p;
                whitespace();
                continue;
            }
            if (c == close) {
                ++m_p;
                break;
            }
            fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
        }
        --m_depth;
    }

    // Builds a value as far as `node`'s paths reach (the whole value for an `all` node).
    QJsonValue value(const Node *node)
    {
        switch (peek()) {
        case '{': return object(node);
        case '[': return array(node);
        case '"': return decode(scanString());
        case 't': literal("true"); return QJsonValue(true);
        case 'f': literal("false"); return QJsonValue(false);
        case 'n': literal("null"); return QJsonValue(QJsonValue::Null);
        default: return number();
        }
    }

    QJsonObject object(const Node *node)
    {
        enter();
        ++m_p;
        whitespace();
        QJsonObject object;
        if (peek() == '}') {
            ++m_p;
            --m_depth;
            return object;
        }
        const bool keepAll = node->all;
        for (;;) {
            if (peek() != '"')
                fail("expected a member name");
            const Span key = scanString();
            const Node *child = nullptr;
            if (keepAll) {
                child = node;
            } else if (!node->members.empty()) {
                if (!key.escaped) {
                    child = node->member(key.begin, key.end - key.begin);
                } else {
                    const QByteArray decoded = decode(key).toUtf8();
                    child = node->member(decoded.constData(), decoded.size());
                }
            }
            whitespace();
            expect(':', "expected ':'");
            whitespace();
            if (child)
                object.insert(decode(key), value(child));
            else
                skip();
            whitespace();
            const char c = peek();
            ++m_p;
            if (c == ',') {
                whitespace();
                continue;
            }
            if (c == '}')
                break;
            --m_p;
            fail("expected ',' or '}'");
        }
        --m_depth;
        return object;
    }

    QJsonArray array(const Node *node)
    {
        enter();
        ++m_p;
        whitespace();
        QJsonArray array;
        const Node *elementNode = node->all ? node : node->element.get();
        if (peek() == ']') {
            ++m_p;
            --m_depth;
            return array;
        }
        for (;;) {
            if (elementNode)
                array.append(value(elementNode));
            else
                skip();
            whitespace();
            const char c = peek();
            ++m_p;
            if (c == ',') {
                whitespace();
                continue;
            }
            if (c == ']')
                break;
            --m_p;
            fail("expected ',' or ']'");
        }
        --m_depth;
        return array;
    }

    void literal(const char *word)
    {
        const size_t length = std::strlen(word);
        if (size_t(m_end - m_p) < length || std::memcmp(m_p, word, length) != 0)
            fail("invalid literal");
        m_p += length;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Checks a number and moves past it; true when it has no fraction and no exponent.
    bool scanNumber()
    {
        if (next() == '-')
            ++m_p;
        if (next() == '0') {
            ++m_p;
        } else if (isDigit(next())) {
            while (isDigit(next()))
                ++m_p;
        } else {
            fail("invalid value");
        }
        bool integral = true;
        if (next() == '.') {
            integral = false;
            ++m_p;
            if (!isDigit(next()))
                fail("invalid number");
            while (isDigit(next()))
                ++m_p;
        }
        if (next() == 'e' || next() == 'E') {
            integral = false;
            ++m_p;
            if (next() == '+' || next() == '-')
                ++m_p;
            if (!isDigit(next()))
                fail("invalid number");
            while (isDigit(next()))
                ++m_p;
        }
        return integral;
    }

    // A whole number that fits in 64 bits becomes an integer, any other a double.
    QJsonValue number()
    {
        const char *start = m_p;
        if (scanNumber()) {
            qint64 whole = 0;
            const auto [end, ec] = std::from_chars(start, m_p, whole);
            if (ec == std::errc() && end == m_p)
                return QJsonValue(whole);
        }
        double real = 0;
        const auto [end, ec] = std::from_chars(start, m_p, real);
        if (ec != std::errc() || end != m_p || !std::isfinite(real))
            fail("number out of range");
        return QJsonValue(real);
    }

    struct Span {
        const char *begin;
        const char *end;
        bool escaped;
    };

    static bool isHex(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    // True when any of the eight bytes ends a plain ASCII run: '"', '\\', a control character or
    // a byte of a multi-byte UTF-8 sequence.
    static bool special(std::uint64_t word)
    {
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        return hasZero(word ^ (ones * '"')) | hasZero(word ^ (ones * '\\'))
               | ((word - ones * 0x20) & ~word & highs) | (word & highs);
    }

    // Checks one multi-byte UTF-8 sequence (RFC 3629: no overlong forms, no surrogates).
    void utf8Sequence()
    {
        const auto byte = [this](qsizetype i) -> unsigned {
            return m_p + i < m_end ? static_cast<unsigned char>(m_p[i]) : 0u;
        };
        const auto continuation = [&](qsizetype i, unsigned low = 0x80, unsigned high = 0xBF) {
            const unsigned b = byte(i);
            if (b < low || b > high)
                fail("invalid UTF-8");
        };
        const unsigned lead = byte(0);
        qsizetype length = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            continuation(1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF);
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            continuation(1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF);
        } else {
            fail("invalid UTF-8");
        }
        for (qsizetype i = length == 2 ? 1 : 2; i < length; ++i)
            continuation(i);
        m_p += length;
    }

    // Checks a string and moves past it; the span excludes the quotes.
    Span scanString()
    {
        ++m_p;
        Span span{m_p, nullptr, false};
        for (;;) {
            while (m_end - m_p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, m_p, sizeof word);
                if (special(word))
                    break;
                m_p += 8;
            }
            if (m_p >= m_end)
                fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                span.end = m_p++;
                return span;
            }
            if (c == '\\') {
                span.escaped = true;
                ++m_p;
                const char e = peek();
                if (e == 'u') {
                    if (m_end - m_p < 5 || !isHex(m_p[1]) || !isHex(m_p[2]) || !isHex(m_p[3]) || !isHex(m_p[4]))
                        fail("invalid escape");
                    m_p += 5;
                } else if (std::strchr("\"\\/bfnrt", e) && e != '\0') {
                    ++m_p;
                } else {
                    fail("invalid escape");
                }
            } else if (c < 0x20) {
                fail("control character in string");
            } else if (c < 0x80) {
                ++m_p;
            } else {
                utf8Sequence();
            }
        }
    }

    // The text of a checked string.
    static QString decode(const Span &span)
    {
        if (!span.escaped)
            return QString::fromUtf8(span.begin, span.end - span.begin);
        QString text;
        text.reserve(span.end - span.begin);
        const char *p = span.begin;
        while (p < span.end) {
            const char *escape = static_cast<const char *>(std::memchr(p, '\\', size_t(span.end - p)));
            if (!escape) {
                text += QString::fromUtf8(p, span.end - p);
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
                std::from_chars(p, p + 4, code, 16);
                text += QChar(char16_t(code));
                p += 4;
                break;
            }
            default: text += QLatin1Char(e); break;
            }
        }
        return text;
    }

    const char *m_begin;
    const char *m_p;
    const char *m_end;
    int m_depth = 0;
};

} // namespace

KubeListReader::KubeListReader(const std::vector<QByteArray> &itemPaths) : m_root(std::make_unique<Node>())
{
    Node *itemRoot = m_root->addMember(QByteArrayLiteral("items"));
    itemRoot->element = std::make_unique<Node>();
    itemRoot = itemRoot->element.get();
    for (const QByteArray &path : itemPaths) {
        Node *node = itemRoot;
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

KubeListReader::~KubeListReader() = default;

std::optional<QJsonArray> KubeListReader::items(const QByteArray &body, QString *error) const
{
    QJsonValue document;
    try {
        document = Parser(body.constData(), body.constData() + body.size()).document(m_root.get());
    } catch (const Failure &failure) {
        if (error)
            *error = QStringLiteral("List reply is not valid JSON: ") + failure.message;
        return std::nullopt;
    }
    const QJsonValue items = document.toObject().value(QStringLiteral("items"));
    if (items.isArray())
        return items.toArray();
    if (items.isUndefined() || items.isNull())
        return QJsonArray();
    if (error)
        *error = QStringLiteral("List reply has no list of items");
    return std::nullopt;
}
