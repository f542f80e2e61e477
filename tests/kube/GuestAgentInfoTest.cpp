/*
 * Checks the guest agent reply decoders for OS info, file system lists and user lists. Each test
 * decodes a body, writes the record back as compact JSON and compares the result with an expected
 * string. The output holds only fields the record keeps, so each expectation also shows what is
 * dropped. In the OS info body, for example, userList, fsInfo, supportedCommands and os.version
 * disappear. A GuestAgentDecodeError becomes "FAIL: " plus its text, and a case without an
 * expected string passes on any such failure. Later tests cover list order, empty versus absent
 * lists, and the VMOperation raw values and error texts.
 */
#include "kube/GuestAgentDecodeError.h"
#include "kube/GuestFileSystem.h"
#include "kube/GuestOSInfo.h"
#include "kube/GuestUser.h"
#include "kube/KubeVirtServiceError.h"
#include "kube/VMOperation.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <functional>

namespace {

// A body decoded and written back, compactly; "FAIL: <text>" when the decoding refused it.
using Decoder = std::function<QJsonObject(const QByteArray &)>;

QString roundTrip(const Decoder &decode, const QByteArray &body)
{
    try {
        // QJsonObject keeps its keys sorted, so the expected strings list keys alphabetically, not
        // in body order.
        return QString::fromUtf8(QJsonDocument(decode(body)).toJson(QJsonDocument::Compact));
    } catch (const GuestAgentDecodeError &error) {
        // Only GuestAgentDecodeError is turned into text; any other exception escapes and fails
        // the test.
        return QStringLiteral("FAIL: ") + error.description();
    }
}

struct Case {
    const char *label;
    QByteArray body;
    const char *expected;  // compact JSON of the record, or nullptr for a failure
};

void check(const Decoder &decode, std::initializer_list<Case> cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString result = roundTrip(decode, c.body);
        // A failure case checks only the prefix, never the message itself.
        if (c.expected)
            EXPECT_EQ(result, QString::fromUtf8(c.expected));
        else
            EXPECT_TRUE(result.startsWith("FAIL: ")) << result.toStdString();
    }
}

} // namespace

TEST(GuestAgentInfoTest, OSInfoDecodes)
{
    const Decoder decode = [](const QByteArray &body) { return GuestOSInfo::decode(body).toJson(); };
    // Null fields count as absent. A Status error object decodes to an empty record, and key
    // matching is case-sensitive. A present field of the wrong type at any depth fails, as do text
    // that is not JSON, a top level that is not an object, and an empty body.
    check(decode, {
        {"as KubeVirt returns it",
         R"j({"guestAgentVersion":"8.1.3","hostname":"fedora-vm","os":{"name":"Fedora Linux","kernelRelease":"6.5.6-300.fc39.x86_64",
             "version":"39 (Cloud Edition)","prettyName":"Fedora Linux 39 (Cloud Edition)","versionId":"39",
             "kernelVersion":"#1 SMP PREEMPT_DYNAMIC","machine":"x86_64","id":"fedora"},"timezone":"UTC, 0",
             "userList":[{"userName":"fedora","loginTime":1696932413.34}],"fsInfo":{"disks":[]},"supportedCommands":[{"name":"guest-ping","enabled":true}]})j",
         R"j({"guestAgentVersion":"8.1.3","hostname":"fedora-vm","os":{"id":"fedora","kernelRelease":"6.5.6-300.fc39.x86_64","kernelVersion":"#1 SMP PREEMPT_DYNAMIC","machine":"x86_64","name":"Fedora Linux","prettyName":"Fedora Linux 39 (Cloud Edition)","versionId":"39"},"timezone":"UTC, 0"})j"},
        {"empty object", "{}", "{}"},
        {"a Status error object reads as an empty record",
         R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"Operation cannot be fulfilled","code":409})j",
         "{}"},
        {"os null is absent", R"j({"os":null,"hostname":null})j", "{}"},
        {"os empty object", R"j({"os":{}})j", R"j({"os":{}})j"},
        {"key case matters", R"j({"HostName":"x"})j", "{}"},
        {"hostname of the wrong type", R"j({"hostname":5})j", nullptr},
        {"os of the wrong type", R"j({"os":"linux"})j", nullptr},
        {"nested field of the wrong type", R"j({"os":{"name":{"x":1}}})j", nullptr},
        {"not JSON", "guest agent not connected", nullptr},
        {"not an object", R"j(["x"])j", nullptr},
        {"empty body", "", nullptr},
    });
}

TEST(GuestAgentInfoTest, FileSystemListDecodes)
{
    const Decoder decode = [](const QByteArray &body) { return GuestFileSystemList::decode(body).toJson(); };
    // 9223372036854775807, the largest signed 64-bit value, is accepted, and one more is refused.
    // Byte counts given as text or fractions fail. A missing or null items leaves items out, while
    // an empty list is kept.
    check(decode, {
        {"as KubeVirt returns it",
         R"j({"metadata":{},"items":[{"diskName":"vda1","mountPoint":"/","fileSystemType":"ext4","usedBytes":1954926592,"totalBytes":5293211648,
             "disk":[{"busType":"virtio","serial":"x"}]},{"diskName":"vda2","mountPoint":"/boot/efi","fileSystemType":"vfat","usedBytes":0,"totalBytes":9223372036854775807}]})j",
         R"j({"items":[{"diskName":"vda1","fileSystemType":"ext4","mountPoint":"/","totalBytes":5293211648,"usedBytes":1954926592},{"diskName":"vda2","fileSystemType":"vfat","mountPoint":"/boot/efi","totalBytes":9223372036854775807,"usedBytes":0}]})j"},
        {"empty items", R"j({"metadata":{},"items":[]})j", R"j({"items":[]})j"},
        {"no items", R"j({"metadata":{}})j", "{}"},
        {"items null", R"j({"items":null})j", "{}"},
        {"usedBytes as text", R"j({"items":[{"usedBytes":"1024"}]})j", nullptr},
        {"usedBytes as fraction", R"j({"items":[{"usedBytes":1.5}]})j", nullptr},
        {"totalBytes beyond 64 bits", R"j({"items":[{"totalBytes":9223372036854775808}]})j", nullptr},
        {"item that is not an object", R"j({"items":[{"diskName":"a"},null]})j", nullptr},
        {"items not a list", R"j({"items":{"diskName":"a"}})j", nullptr},
    });
}

TEST(GuestAgentInfoTest, UserListDecodes)
{
    const Decoder decode = [](const QByteArray &body) { return GuestUserList::decode(body).toJson(); };
    // loginTime keeps its fraction, and domain is written only when the body has it.
    check(decode, {
        {"as KubeVirt returns it",
         R"j({"metadata":{},"items":[{"userName":"fedora","loginTime":1696932413.342},{"userName":"Administrator","domain":"CORP","loginTime":1700000000}]})j",
         R"j({"items":[{"loginTime":1696932413.342,"userName":"fedora"},{"domain":"CORP","loginTime":1700000000,"userName":"Administrator"}]})j"},
        {"no items", "{}", "{}"},
        {"loginTime as text", R"j({"items":[{"userName":"a","loginTime":"yesterday"}]})j", nullptr},
        {"userName as number", R"j({"items":[{"userName":1}]})j", nullptr},
    });
}

TEST(GuestAgentInfoTest, DecodedListsKeepBodyOrderAndTellEmptyFromAbsent)
{
    // Items stay in body order ("b" before "a"), and a missing loginTime is nullopt rather than
    // zero.
    const GuestUserList users = GuestUserList::decode(R"j({"items":[{"userName":"b"},{"userName":"a"}]})j");
    ASSERT_TRUE(users.items);
    ASSERT_EQ(users.items->size(), 2);
    EXPECT_EQ((*users.items)[0].userName, QString("b"));
    EXPECT_EQ((*users.items)[1].loginTime, std::nullopt);
    // items is optional: "{}" leaves it absent, while an empty array gives a present, empty list.
    EXPECT_FALSE(GuestFileSystemList::decode("{}").items.has_value());
    EXPECT_TRUE(GuestFileSystemList::decode(R"j({"items":[]})j").items.has_value());
}

TEST(GuestAgentInfoTest, VMOperationRawValuesAndErrorTexts)
{
    // The raw values are display words with capitals and a space. fromRawValue matches exactly, so
    // lower-case "reboot" gives nullopt.
    EXPECT_EQ(allCases<VMOperation>(), (QList<VMOperation>{VMOperation::start, VMOperation::stop,
                                                             VMOperation::reboot, VMOperation::forceRestart}));
    QStringList raw;
    for (VMOperation operation : allCases<VMOperation>())
        raw << rawValue(operation);
    EXPECT_EQ(raw, QStringList({"Start", "Stop", "Reboot", "Force Restart"}));
    EXPECT_EQ(fromRawValue<VMOperation>("Force Restart"), VMOperation::forceRestart);
    EXPECT_EQ(fromRawValue<VMOperation>("reboot"), std::nullopt);

    // operationFailed forms "<operation> failed: <detail>", and what() returns the same text.
    // invalidURL keeps its message exactly as given.
    const KubeVirtServiceError failed = KubeVirtServiceError::operationFailed("Reboot", "HTTP 404");
    EXPECT_EQ(failed.description(), "Reboot failed: HTTP 404");
    EXPECT_STREQ(failed.what(), "Reboot failed: HTTP 404");
    EXPECT_EQ(failed.errorCase(), KubeVirtServiceError::Case::operationFailed);
    const KubeVirtServiceError badURL = KubeVirtServiceError::invalidURL("Bad URL: https://x y");
    EXPECT_EQ(badURL.description(), "Bad URL: https://x y");
    EXPECT_EQ(badURL.errorCase(), KubeVirtServiceError::Case::invalidURL);
}
