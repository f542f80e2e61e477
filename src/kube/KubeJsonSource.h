#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <optional>

// The value source of the mapping rules (KubeResourceRules.h) over Qt JSON values. Private to
// KubeResourceMapper.
namespace KubeResourceRules {

// The name of the member being visited.
class JsonKey
{
public:
    explicit JsonKey(const QString &key) : m_key(key) {}
    bool is(QLatin1StringView name) const { return m_key == name; }

private:
    const QString &m_key;
};

class JsonSource
{
public:
    explicit JsonSource(const QJsonValue &value) : m_value(value) {}

    template <typename F>
    bool object(F &&visit, bool = false)
    {
        if (!m_value.isObject())
            return false;
        const QJsonObject object = m_value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString key = it.key();
            JsonSource member(it.value());
            visit(JsonKey(key), member);
        }
        return true;
    }

    template <typename F>
    bool array(F &&visit, bool = false)
    {
        if (!m_value.isArray())
            return false;
        const QJsonArray array = m_value.toArray();
        for (const QJsonValue &element : array) {
            JsonSource value(element);
            visit(value);
        }
        return true;
    }

    bool isNull() const { return m_value.isNull(); }
    std::optional<QString> string() const
    {
        return m_value.isString() ? std::optional<QString>(m_value.toString()) : std::nullopt;
    }
    std::optional<qint64> integer() const { return integer(m_value); }
    std::optional<bool> boolean() const
    {
        return m_value.isBool() ? std::optional<bool>(m_value.toBool()) : std::nullopt;
    }
    void skip() const {}
    void skipKept() const {}

    // A whole number that fits in 64 bits; fractions, texts and out-of-range numbers count as absent.
    static std::optional<qint64> integer(const QJsonValue &value)
    {
        if (!value.isDouble())
            return std::nullopt;
        // toInteger() returns its default when the number is not a representable whole number;
        // two different defaults tell that case apart from a real value.
        const qint64 first = value.toInteger(0);
        if (first != value.toInteger(1))
            return std::nullopt;
        return first;
    }

private:
    QJsonValue m_value;
};

} // namespace KubeResourceRules
