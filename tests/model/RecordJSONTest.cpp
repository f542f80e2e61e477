/*
 * Checks the saved-record JSON reader and writer: which inputs decodeConnections and
 * decodeCredentials accept, how the description of each rejection begins, that read values replace
 * the struct defaults, and that encode output reads back unchanged. Bad inputs are made from one
 * valid connection record by appending a member or removing one, so each case differs from the
 * valid record in a single key. Rejections arrive as RecordJSONError, whose description names the
 * record, counted from 1, and the offending key.
 */
#include "model/RecordJSON.h"
#include "model/RecordJSONError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Left without its closing brace, so callers can append members before closing the object.
const char *validConnection =
    R"({"id":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","name":"lab","connectionProtocol":"RDP",)"
    R"("hostname":"10.0.0.5","port":3389,"username":"admin","password":"pw","desktopWidth":1920,)"
    R"("desktopHeight":1080,"colorDepth":32,"createdAt":726842096.25)";

// An empty argument yields the valid record itself in a one-element array.
QByteArray connectionList(const QString &changes)
{
    // `changes` are extra or replacing members appended after the valid ones (later keys win).
    return QByteArray("[") + validConnection + changes.toUtf8() + "}]";
}

// Appending cannot take a key away, so this parses the valid record, removes the key and writes it
// back as compact JSON.
QByteArray withoutKey(const char *key)
{
    QJsonDocument doc = QJsonDocument::fromJson(connectionList(QString()));
    QJsonArray array = doc.array();
    QJsonObject object = array.at(0).toObject();
    object.remove(QString::fromLatin1(key));
    array.replace(0, object);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(RecordJSON, ReadingRulesForConnections)
{
    struct Case {
        const char *what;
        QByteArray json;
        const char *error;  // how the failure's description begins; none: the read succeeds
    };
    // The expected prefixes show the ranges: port must fit 0 to 65535, while desktop sizes may
    // reach 4294967295 but not 4294967296. An id must be a bare UUID in either case, never braced.
    // A null lastConnectedAt is accepted, but a null name is not. In the last row only the second
    // record is bad, and the text says "record 2".
    const Case cases[] = {
        {"valid record", connectionList(""), nullptr},
        {"empty array", "[]", nullptr},
        {"lastConnectedAt null", connectionList(R"(,"lastConnectedAt":null)"), nullptr},
        {"unknown keys ignored", connectionList(R"(,"favourite":true)"), nullptr},
        {"lower-case uuid accepted", connectionList(R"(,"id":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")"), nullptr},
        {"port 65535", connectionList(R"(,"port":65535)"), nullptr},
        {"not JSON", "[{", "not valid JSON ("},
        {"empty file", "", "not valid JSON ("},
        {"object instead of array", "{}", "the JSON text is not an array"},
        {"array of non-objects", "[1]", "record 1 is not a JSON object"},
        {"protocol in lower case", connectionList(R"(,"connectionProtocol":"rdp")"),
         R"(record 1: "connectionProtocol" is not one of "RDP", "VNC", "SSH")"},
        {"port 70000", connectionList(R"(,"port":70000)"), R"(record 1: "port" is not a whole number between 0 and 65535)"},
        {"negative width", connectionList(R"(,"desktopWidth":-1)"), R"(record 1: "desktopWidth" is not a whole number)"},
        {"fractional depth", connectionList(R"(,"colorDepth":24.5)"), R"(record 1: "colorDepth" is not a whole number)"},
        {"height above 32 bits", connectionList(R"(,"desktopHeight":4294967296)"),
         R"(record 1: "desktopHeight" is not a whole number between 0 and 4294967295)"},
        {"port as string", connectionList(R"(,"port":"3389")"), R"(record 1: "port" is not a whole number)"},
        {"id not a uuid", connectionList(R"(,"id":"not-a-uuid")"), R"(record 1: "id" is not a UUID)"},
        {"id in braces", connectionList(R"(,"id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}")"), R"(record 1: "id" is not a UUID)"},
        {"name null", connectionList(R"(,"name":null)"), R"(record 1: "name" is not a string)"},
        {"date as string", connectionList(R"(,"createdAt":"2024-01-01")"), R"(record 1: "createdAt" is not a date)"},
        {"lastConnectedAt wrong type", connectionList(R"(,"lastConnectedAt":"yesterday")"),
         R"(record 1: "lastConnectedAt" is not a date)"},
        {"missing hostname", withoutKey("hostname"), R"(record 1: "hostname" is missing)"},
        {"missing createdAt", withoutKey("createdAt"), R"(record 1: "createdAt" is missing)"},
        {"one bad record among good ones",
         QByteArray("[") + validConnection + "}," + validConnection + R"(,"port":70000}])", R"(record 2: "port" is not)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the start of a description is compared, because the parser's message after "not
        // valid JSON (" is not fixed.
        if (!c.error) {
            EXPECT_NO_THROW(RecordJSON::decodeConnections(c.json));
        } else {
            try {
                // Reaching the next line means no exception; any exception type other than
                // RecordJSONError leaves the loop and fails the test.
                RecordJSON::decodeConnections(c.json);
                ADD_FAILURE() << "read succeeded";
            } catch (const RecordJSONError &error) {
                EXPECT_TRUE(error.description().startsWith(QLatin1String(c.error))) << error.description().toStdString();
            }
        }
    }
}

TEST(RecordJSON, ReadingRulesForCredentials)
{
    const QByteArray valid =
        R"([{"id":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","label":"l","username":"u","password":"p"}])";
    const QList<SavedCredential> read = RecordJSON::decodeCredentials(valid);
    ASSERT_EQ(read.size(), 1);
    // Compared as QUuid values, so this holds however the text's letters were cased.
    EXPECT_EQ(read[0].id, QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")));
    EXPECT_EQ(read[0].label, "l");

    // Unlike the connection table, these descriptions must match in full.
    const std::pair<QByteArray, QString> rejected[] = {
        {R"([{"id":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","username":"u","password":"p"}])",
         R"(record 1: "label" is missing)"},
        {R"([{"label":"l","username":"u","password":"p"}])", R"(record 1: "id" is missing)"},
    };
    for (const auto &[json, description] : rejected) {
        try {
            RecordJSON::decodeCredentials(json);
            ADD_FAILURE() << "read succeeded: " << json.toStdString();
        } catch (const RecordJSONError &error) {
            EXPECT_EQ(error.description(), description);
        }
    }
}

TEST(RecordJSON, ReadValuesReplaceTheDefaults)
{
    // Every field checked below must come from the JSON rather than from SavedConnection's
    // defaults.
    const QList<SavedConnection> read = RecordJSON::decodeConnections(connectionList(""));
    ASSERT_EQ(read.size(), 1);
    const SavedConnection &c = read[0];
    // Upper-casing the read id shows the value came from the file, whatever case QUuid prints in.
    EXPECT_EQ(c.id.toString(QUuid::WithoutBraces).toUpper(), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    EXPECT_EQ(c.connectionProtocol, ConnectionProtocol::rdp);
    EXPECT_EQ(c.port, 3389);
    EXPECT_EQ(c.desktopWidth, 1920u);
    EXPECT_EQ(c.colorDepth, 32u);
    // 726842096.25 seconds after 2001-01-01 UTC.
    EXPECT_EQ(c.createdAt, QDateTime(QDate(2024, 1, 13), QTime(12, 34, 56, 250), QTimeZone::utc()));
    // A missing lastConnectedAt key reads as no value.
    EXPECT_EQ(c.lastConnectedAt, std::nullopt);
}

TEST(RecordJSON, WriteReadRoundTripKeepsEveryValue)
{
    // Values sit at edges: a non-ASCII name, a password containing a quote and a backslash, width
    // at the 32-bit maximum with height 0, a createdAt one millisecond before the reference date,
    // and a lastConnectedAt taken from the clock so it has an arbitrary fraction.
    const QList<SavedConnection> connections{
        SavedConnection{.name = "Büro✓", .connectionProtocol = ConnectionProtocol::ssh,
                        .hostname = "host.example", .port = 22, .username = "me",
                        .password = "p\"w\\n", .desktopWidth = 4294967295u, .desktopHeight = 0,
                        .colorDepth = 16},
        SavedConnection{.name = "vnc", .connectionProtocol = ConnectionProtocol::vnc,
                        .hostname = "h", .port = 5900, .username = "", .password = "",
                        .desktopWidth = 800, .desktopHeight = 600, .colorDepth = 24,
                        .createdAt = QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()),
                        .lastConnectedAt = QDateTime::currentDateTime()},
    };
    const QByteArray written = RecordJSON::encode(connections);
    // The writer must emit compact JSON; the name contains no space, so any space found comes from
    // formatting.
    EXPECT_FALSE(written.contains(' ')) << written.constData();
    EXPECT_FALSE(written.contains('\n'));
    // Whole-list equality covers every field, milliseconds of both dates included.
    EXPECT_EQ(RecordJSON::decodeConnections(written), connections);

    const QJsonArray array = QJsonDocument::fromJson(written).array();
    const QJsonObject first = array.at(0).toObject();
    EXPECT_EQ(first.size(), 11);  // no lastConnectedAt key when absent
    EXPECT_FALSE(first.contains("lastConnectedAt"));
    // The second record has lastConnectedAt, so it carries one key more than the first's 11.
    EXPECT_EQ(array.at(1).toObject().size(), 12);
    // Ids are written in upper case without braces.
    static const QRegularExpression upperUuid(
        "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    EXPECT_TRUE(upperUuid.match(first.value("id").toString()).hasMatch()) << written.constData();
    EXPECT_EQ(first.value("connectionProtocol").toString(), "SSH");
    // Dates count seconds from 2001-01-01 UTC: a moment before it is negative.
    EXPECT_DOUBLE_EQ(array.at(1).toObject().value("createdAt").toDouble(), -0.001);

    const QList<SavedCredential> credentials{{.label = "a", .username = "b", .password = "c"}};
    EXPECT_EQ(RecordJSON::decodeCredentials(RecordJSON::encode(credentials)), credentials);
    // An empty list encodes to a bare empty array.
    EXPECT_EQ(RecordJSON::encode(QList<SavedCredential>{}), "[]");
}
