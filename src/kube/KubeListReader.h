#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

class KubeListIndex;

// A strict pull reader of one JSON reply body (RFC 8259: syntax, escapes, UTF-8, nesting depth),
// built for list replies of large clusters, which are mostly members that no caller reads
// (managedFields, pod templates). A first stage (KubeListIndex) classifies the bytes 64 at a time
// and records where each token starts; the second walks those tokens, so a skipped value costs a
// few steps per token and builds nothing. Callers walk the document with the members below and
// turn what they read straight into their own values. Any failure throws `Failure`; results built
// before it must be dropped. Any thread; the body must outlive the reader.
class KubeListReader
{
public:
    struct Failure {
        QString message;  // what is wrong and at which byte offset
    };

    enum class Type { object, array, string, number, boolean, null };

    explicit KubeListReader(const QByteArray &body);
    ~KubeListReader();
    KubeListReader(const KubeListReader &) = delete;
    KubeListReader &operator=(const KubeListReader &) = delete;

    // The type of the value at the cursor.
    Type type();

    // At an object: moves into it; false when it is empty (then it is already consumed).
    bool enterObject();
    // Within an object: false at its end (consumed); otherwise key() is the member's name and the
    // cursor is at its value, which the caller must consume before the next call.
    bool nextMember();
    // The current member name as UTF-8 bytes (escapes decoded); valid until nextMember().
    bool keyIs(QLatin1StringView name) const
    {
        return m_keyLength == name.size() && std::memcmp(m_key, name.data(), size_t(name.size())) == 0;
    }
    QString key() const { return QString::fromUtf8(m_key, m_keyLength); }

    // At an array: moves into it; false when it is empty (then it is already consumed).
    bool enterArray();
    // Within an array: false at its end (consumed); otherwise the cursor is at the next element.
    bool nextElement();

    // Consume the value at the cursor. string() and boolean() need that type; number() needs a
    // number, which it turns into an integer when whole and within 64 bits, else a double (a
    // number beyond the double range fails).
    QString string();
    bool boolean();
    QJsonValue number();
    // Checks the value at the cursor and moves past it. With `checkNumbers`, numbers within it must
    // also be within the double range, as if they had been read.
    void skip(bool checkNumbers = false);
    // The whole value at the cursor as Qt JSON.
    QJsonValue value();

    // Reads the document's top level: an object whose "items" member the caller reads through
    // `items`, called with this reader at the value of each "items" member (a later one replaces
    // an earlier one). Other members are checked and skipped. Afterwards checks that nothing
    // follows the object.
    template <typename Items>
    void readObject(Items items)
    {
        if (peekFirst() != '{')
            fail("not a JSON object");
        if (enterObject()) {
            while (nextMember()) {
                if (keyIs(QLatin1StringView("items")))
                    items();
                else
                    skip();
            }
        }
        finish();
    }

    // Paths within an item, members separated by "."; "[]" after a member applies the rest of the
    // path to each element of an array ("spec.containers[].name"). A path that ends at a member
    // keeps its whole value.
    class ItemPaths
    {
    public:
        explicit ItemPaths(const std::vector<QByteArray> &paths);
        ~ItemPaths();
        struct Node;
        const Node *root() const { return m_root.get(); }

    private:
        std::unique_ptr<Node> m_root;
    };

    // The "items" of a list reply (an empty array when the object has none or null), each reduced
    // to the members on `paths`; where a kept member has a type other than the path expects, an
    // empty value of the actual type stands in for it. No value when the body is not valid JSON,
    // not an object, or "items" is of another type; `error` then says why.
    static std::optional<QJsonArray> items(const QByteArray &body, const ItemPaths &paths,
                                           QString *error = nullptr);

private:
    QJsonValue reduced(const ItemPaths::Node *node);

    [[noreturn]] void fail(const char *what) const;
    [[noreturn]] void failAt(const char *what, qsizetype offset) const;
    char peekFirst();
    void finish();
    void refill();
    qsizetype position()
    {
        if (m_next == m_count)
            refill();
        return m_tokens[m_next];
    }
    char current() { return m_data[position()]; }
    void scalar(bool checkNumbers);
    qsizetype scanNumber(qsizetype at) const;
    qsizetype memberValue(qsizetype keyAt);
    qsizetype stringEnd(qsizetype quoteAt) const;
    static QString decode(const char *begin, const char *end);
    void enter(qsizetype at);
    bool enterContainer(char close);

    const char *m_data;
    qsizetype m_size;
    std::unique_ptr<KubeListIndex> m_index;
    std::vector<qsizetype> m_tokens;
    size_t m_next = 0;
    size_t m_count = 0;
    int m_depth = 0;
    bool m_first = false;
    quint64 m_keys = 0;
    const char *m_key = nullptr;
    qsizetype m_keyLength = 0;
    QByteArray m_decodedKey;
};
