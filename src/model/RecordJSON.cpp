/*
 * Converts saved connections and credentials to and from their compact JSON array form. Encoding
 * builds one object per record, writing UUIDs as upper-case text and dates as fractional seconds
 * from the 2001 reference date. Decoding parses the whole text first, then wraps each element in a
 * FieldReader numbered from 1 and lets a per-type lambda read its fields. The first failure throws
 * RecordJSONError naming the record and key, so no partial list is ever returned.
 */
#include "model/RecordJSON.h"

#include "model/RecordJSONError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace {

const QDateTime &referenceDate()
{
    // A function-local static is built on first use, so every caller shares one UTC instant
    // without depending on the order in which other statics are initialised.
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

// Dates beyond this many seconds from 2001 (about ±3 million years) are not dates.
constexpr double maxReferenceSeconds = 1e14;

QString uuidText(const QUuid &id)
{
    // Braces are dropped and hex letters upper-cased. The uuid reader accepts either case, so this
    // text reads back to the same id.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

double referenceSeconds(const QDateTime &date)
{
    // An invalid date has no meaningful offset, so encoding the list fails instead of writing a
    // bogus number.
    if (!date.isValid())
        throw RecordJSONError(QStringLiteral("a record holds an invalid date"));
    // The millisecond difference is divided by 1000: a date 90 s after the reference gives 90.0,
    // and an earlier date gives a negative value.
    return double(referenceDate().msecsTo(date)) / 1000.0;
}

QJsonArray parseArray(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Checked before isArray, so a syntax error is reported with Qt's message and byte offset
    // rather than as "not an array".
    if (error.error != QJsonParseError::NoError)
        throw RecordJSONError(QStringLiteral("not valid JSON (%1 at offset %2)")
                                  .arg(error.errorString())
                                  .arg(error.offset));
    if (!document.isArray())
        throw RecordJSONError(QStringLiteral("the JSON text is not an array"));
    return document.array();
}

// Reads the fields of one record; every failure names the record's position and the key.
class FieldReader
{
public:
    FieldReader(const QJsonValue &value, qsizetype index)
        : m_index(index)
    {
        // A non-object element fails the whole list, named by its 1-based position.
        if (!value.isObject())
            throw RecordJSONError(QStringLiteral("record %1 is not a JSON object").arg(index));
        m_object = value.toObject();
    }

    QString text(const QString &key) const
    {
        const QJsonValue value = required(key);
        if (!value.isString())
            fail(key, QStringLiteral("is not a string"));
        return value.toString();
    }

    QUuid uuid(const QString &key) const
    {
        // Compiled once and shared across calls. It requires the bare hyphenated 8-4-4-4-12 form,
        // so braced or otherwise shaped text fails with "is not a UUID" before fromString runs.
        static const QRegularExpression form(QStringLiteral(
            "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
        const QString value = text(key);
        if (!form.match(value).hasMatch())
            fail(key, QStringLiteral("is not a UUID"));
        return QUuid::fromString(value);
    }

    quint64 unsignedInteger(const QString &key, quint64 maximum) const
    {
        const QJsonValue value = required(key);
        const double number = value.toDouble();
        if (!value.isDouble() || !std::isfinite(number) || number != std::floor(number)
            || number < 0 || number > double(maximum))
            fail(key, QStringLiteral("is not a whole number between 0 and %1").arg(maximum));
        // The conversion runs only after the range check, so the result never exceeds `maximum`
        // and the narrowing casts at the call sites keep the value.
        return quint64(number);
    }

    QDateTime date(const QString &key) const { return toDate(key, required(key)); }

    // Missing and null both give an absent date.
    std::optional<QDateTime> optionalDate(const QString &key) const
    {
        const QJsonValue value = m_object.value(key);
        // Undefined means the key is absent. Null is accepted too, although encode never writes
        // null.
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return toDate(key, value);
    }

    ConnectionProtocol connectionProtocol(const QString &key) const
    {
        const std::optional<ConnectionProtocol> value = fromRawValue<ConnectionProtocol>(text(key));
        if (!value)
            fail(key, QStringLiteral("is not one of \"RDP\", \"VNC\", \"SSH\""));
        return *value;
    }

private:
    QJsonValue required(const QString &key) const
    {
        const QJsonValue value = m_object.value(key);
        // Only a missing key fails here. A present null passes and is then rejected by the
        // caller's type check.
        if (value.isUndefined())
            fail(key, QStringLiteral("is missing"));
        return value;
    }

    QDateTime toDate(const QString &key, const QJsonValue &value) const
    {
        const double seconds = value.toDouble();
        // The ±1e14 s bound keeps seconds × 1000 at most 1e17, well inside qint64, before llround
        // converts it.
        if (!value.isDouble() || !std::isfinite(seconds) || std::fabs(seconds) > maxReferenceSeconds)
            fail(key, QStringLiteral("is not a date (seconds since 2001-01-01)"));
        // Rounds to the nearest millisecond. For example, 86400.5 gives one day and 500 ms after
        // the reference.
        return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
    }

    [[noreturn]] void fail(const QString &key, const QString &problem) const
    {
        // Produces messages such as: record 2: "port" is missing.
        throw RecordJSONError(
            QStringLiteral("record %1: \"%2\" %3").arg(m_index).arg(key, problem));
    }

    QJsonObject m_object;
    qsizetype m_index;
};

template <typename Record, typename ReadOne>
QList<Record> decodeList(const QByteArray &json, ReadOne readOne)
{
    const QJsonArray array = parseArray(json);
    QList<Record> records;
    records.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i)
        records.append(readOne(FieldReader(array.at(i), i + 1)));
    return records;
}

QByteArray compact(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

namespace RecordJSON {

QByteArray encode(const QList<SavedConnection> &connections)
{
    QJsonArray array;
    for (const SavedConnection &record : connections) {
        // port is written as int, but the quint32 fields are widened to qint64, since values up to
        // 4294967295 do not fit in an int. referenceSeconds can throw here, which aborts the whole
        // encode.
        QJsonObject object{
            {QStringLiteral("id"), uuidText(record.id)},
            {QStringLiteral("name"), record.name},
            {QStringLiteral("connectionProtocol"), rawValue(record.connectionProtocol)},
            {QStringLiteral("hostname"), record.hostname},
            {QStringLiteral("port"), int(record.port)},
            {QStringLiteral("username"), record.username},
            {QStringLiteral("password"), record.password},
            {QStringLiteral("desktopWidth"), qint64(record.desktopWidth)},
            {QStringLiteral("desktopHeight"), qint64(record.desktopHeight)},
            {QStringLiteral("colorDepth"), qint64(record.colorDepth)},
            {QStringLiteral("createdAt"), referenceSeconds(record.createdAt)},
        };
        // Written only when present, never as null.
        if (record.lastConnectedAt)
            object.insert(QStringLiteral("lastConnectedAt"), referenceSeconds(*record.lastConnectedAt));
        array.append(object);
    }
    return compact(array);
}

QByteArray encode(const QList<SavedCredential> &credentials)
{
    QJsonArray array;
    for (const SavedCredential &record : credentials) {
        // Credentials hold no dates, so this encoder has no step that throws.
        array.append(QJsonObject{
            {QStringLiteral("id"), uuidText(record.id)},
            {QStringLiteral("label"), record.label},
            {QStringLiteral("username"), record.username},
            {QStringLiteral("password"), record.password},
        });
    }
    return compact(array);
}

QList<SavedConnection> decodeConnections(const QByteArray &json)
{
    return decodeList<SavedConnection>(json, [](const FieldReader &read) {
        // Braced initialisers are evaluated left to right, so the error names the first bad field
        // in this order (id, then name, and so on).
        return SavedConnection{
            .id = read.uuid(QStringLiteral("id")),
            .name = read.text(QStringLiteral("name")),
            .connectionProtocol = read.connectionProtocol(QStringLiteral("connectionProtocol")),
            .hostname = read.text(QStringLiteral("hostname")),
            .port = quint16(read.unsignedInteger(QStringLiteral("port"), 0xFFFF)),
            .username = read.text(QStringLiteral("username")),
            .password = read.text(QStringLiteral("password")),
            .desktopWidth = quint32(read.unsignedInteger(QStringLiteral("desktopWidth"), 0xFFFFFFFF)),
            .desktopHeight = quint32(read.unsignedInteger(QStringLiteral("desktopHeight"), 0xFFFFFFFF)),
            .colorDepth = quint32(read.unsignedInteger(QStringLiteral("colorDepth"), 0xFFFFFFFF)),
            .createdAt = read.date(QStringLiteral("createdAt")),
            .lastConnectedAt = read.optionalDate(QStringLiteral("lastConnectedAt")),
        };
    });
}

QList<SavedCredential> decodeCredentials(const QByteArray &json)
{
    return decodeList<SavedCredential>(json, [](const FieldReader &read) {
        return SavedCredential{
            .id = read.uuid(QStringLiteral("id")),
            .label = read.text(QStringLiteral("label")),
            .username = read.text(QStringLiteral("username")),
            .password = read.text(QStringLiteral("password")),
        };
    });
}

QList<SavedCredential> decodeDefaultCredentials(const QByteArray &json)
{
    return decodeList<SavedCredential>(json, [](const FieldReader &read) {
        // id is not read, so its default member initialiser gives each default a fresh random
        // UUID, and any "id" key in the file is ignored.
        return SavedCredential{
            .label = read.text(QStringLiteral("label")),
            .username = read.text(QStringLiteral("username")),
            .password = read.text(QStringLiteral("password")),
        };
    });
}

} // namespace RecordJSON
