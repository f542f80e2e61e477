/*
 * Decodes guest-agent reply bodies into a JSON object and reads typed, optional members from it.
 * Every reader treats a missing or null member as no value. When the member has another type, the
 * reader throws GuestAgentDecodeError naming the key. Callers decode the body with bodyObject,
 * then read fields with the typed readers.
 */
#include "kube/GuestAgentJson.h"

#include "kube/GuestAgentDecodeError.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

namespace GuestAgentJson {

namespace {

// The member, or no value when it is missing or null.
std::optional<QJsonValue> member(const QJsonObject &object, const QString &key)
{
    // QJsonObject::value gives an undefined value for an absent key, so absence and an explicit
    // null both map to no value.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

[[noreturn]] void wrongType(const QString &key, const char *expected)
{
    throw GuestAgentDecodeError(QStringLiteral("Guest agent reply: \"%1\" is not %2")
                                    .arg(key, QLatin1String(expected)));
}

} // namespace

QJsonObject bodyObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Checked before the object test, so the parser's own message is reported for broken text.
    if (error.error != QJsonParseError::NoError)
        throw GuestAgentDecodeError(QStringLiteral("Guest agent reply is not valid JSON: ")
                                    + error.errorString());
    // A valid top-level array or scalar is rejected too.
    if (!document.isObject())
        throw GuestAgentDecodeError(QStringLiteral("Guest agent reply is not a JSON object"));
    return document.object();
}

std::optional<QString> text(const QJsonObject &object, const QString &key)
{
    const std::optional<QJsonValue> value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isString())
        wrongType(key, "a text");
    return value->toString();
}

std::optional<qint64> int64(const QJsonObject &object, const QString &key)
{
    const std::optional<QJsonValue> value = member(object, key);
    if (!value)
        return std::nullopt;
    // toInteger() returns its default for fractions and numbers outside the 64-bit range; two
    // different defaults tell that case apart from a real value.
    const qint64 result = value->toInteger(0);
    // A whole number in range gives the same result from both calls: 5 gives 5 and 5, while 2.5
    // gives 0 and 1 and throws.
    if (!value->isDouble() || result != value->toInteger(1))
        wrongType(key, "a 64-bit integer");
    return result;
}

std::optional<double> number(const QJsonObject &object, const QString &key)
{
    const std::optional<QJsonValue> value = member(object, key);
    if (!value)
        return std::nullopt;
    // Any JSON number passes, fractions included; a string holding digits does not.
    if (!value->isDouble())
        wrongType(key, "a number");
    return value->toDouble();
}

std::optional<QJsonObject> object(const QJsonObject &parent, const QString &key)
{
    const std::optional<QJsonValue> value = member(parent, key);
    if (!value)
        return std::nullopt;
    if (!value->isObject())
        wrongType(key, "an object");
    return value->toObject();
}

std::optional<QJsonArray> objectArray(const QJsonObject &parent, const QString &key)
{
    const std::optional<QJsonValue> value = member(parent, key);
    if (!value)
        return std::nullopt;
    if (!value->isArray())
        wrongType(key, "a list of objects");
    // Every element must be an object; a single string among objects rejects the whole list under
    // the key's name.
    const QJsonArray array = value->toArray();
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            wrongType(key, "a list of objects");
    }
    // An empty array passes and is returned as is.
    return array;
}

} // namespace GuestAgentJson
