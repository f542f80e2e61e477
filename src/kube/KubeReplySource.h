#pragma once

#include "kube/KubeJsonSource.h"
#include "kube/KubeListReader.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The value source of the mapping rules (KubeResourceRules.h) over a list reply's bytes, read by a
// KubeListReader. Private to KubeResourceMapper.
namespace KubeResourceRules {

// The name of the member being visited.
class ReplyKey
{
public:
    explicit ReplyKey(const KubeListReader &reader) : m_reader(reader) {}
    // Valid until the reader moves to another member.
    bool is(QLatin1StringView name) const { return m_reader.keyIs(name); }

private:
    const KubeListReader &m_reader;
};

class ReplySource
{
public:
    explicit ReplySource(KubeListReader &reader) : m_reader(reader) {}

    template <typename F>
    bool object(F &&visit, bool kept = false)
    {
        if (m_reader.type() != KubeListReader::Type::object) {
            other(kept);
            return false;
        }
        if (m_reader.enterObject()) {
            while (m_reader.nextMember())
                visit(ReplyKey(m_reader), *this);
        }
        return true;
    }

    template <typename F>
    bool array(F &&visit, bool kept = false)
    {
        if (m_reader.type() != KubeListReader::Type::array) {
            other(kept);
            return false;
        }
        if (m_reader.enterArray()) {
            while (m_reader.nextElement())
                visit(*this);
        }
        return true;
    }

    bool isNull() { return m_reader.type() == KubeListReader::Type::null; }
    std::optional<QString> string()
    {
        if (m_reader.type() == KubeListReader::Type::string)
            return m_reader.string();
        skipKept();
        return std::nullopt;
    }
    std::optional<qint64> integer()
    {
        if (m_reader.type() == KubeListReader::Type::number)
            return JsonSource::integer(m_reader.number());
        skipKept();
        return std::nullopt;
    }
    std::optional<bool> boolean()
    {
        if (m_reader.type() == KubeListReader::Type::boolean)
            return m_reader.boolean();
        skipKept();
        return std::nullopt;
    }
    void skip() { m_reader.skip(); }
    void skipKept() { m_reader.skip(true); }

private:
    // A value of another type than the rule reads; a number there is read all the same.
    void other(bool kept) { m_reader.skip(kept || m_reader.type() == KubeListReader::Type::number); }

    KubeListReader &m_reader;
};

// Reads a list reply, calling `item` with each element of its "items" and `reset` when a later
// "items" member replaces an earlier one. False, with `error` set, when the reply is refused.
template <typename Item, typename Reset>
bool readReply(const QByteArray &body, QString *error, Item &&item, Reset &&reset)
{
    bool listed = true;
    try {
        KubeListReader reader(body);
        reader.readObject([&] {
            reset();
            ReplySource items(reader);
            if (items.isNull()) {
                items.skip();
                listed = true;
                return;
            }
            listed = items.array(item);
        });
    } catch (const KubeListReader::Failure &failure) {
        if (error)
            *error = QStringLiteral("List reply is not valid JSON: ") + failure.message;
        return false;
    }
    if (!listed && error)
        *error = QStringLiteral("List reply has no list of items");
    return listed;
}

} // namespace KubeResourceRules
