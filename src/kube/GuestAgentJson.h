#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Strict readers and writers shared by the guest-agent records. A missing key or JSON null is an
// absent field; any other value of the wrong type throws GuestAgentDecodeError, failing the body.
namespace GuestAgentJson {

// The body as a JSON object; throws when it is not valid JSON or not an object.
QJsonObject bodyObject(const QByteArray &body);

std::optional<QString> text(const QJsonObject &object, const QString &key);
// A whole number within the signed 64-bit range.
std::optional<qint64> int64(const QJsonObject &object, const QString &key);
std::optional<double> number(const QJsonObject &object, const QString &key);
std::optional<QJsonObject> object(const QJsonObject &object, const QString &key);
// An array whose elements are all objects.
std::optional<QJsonArray> objectArray(const QJsonObject &object, const QString &key);

// Writes a present field under `key`; leaves an absent one out.
template <typename T>
void put(QJsonObject &object, const QString &key, const std::optional<T> &value)
{
    if (value)
        object.insert(key, *value);
}

} // namespace GuestAgentJson
