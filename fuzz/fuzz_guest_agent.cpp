// The three guest-agent record decoders. A body either fails with GuestAgentDecodeError or
// decodes to a record whose JSON, written out and decoded again, gives the same record.
#include "FuzzCheck.h"

#include "kube/GuestAgentDecodeError.h"
#include "kube/GuestFileSystem.h"
#include "kube/GuestOSInfo.h"
#include "kube/GuestUser.h"

#include <QJsonDocument>

namespace {

template <typename Record>
void roundTrip(const char *what, const QByteArray &body)
{
    QJsonObject first;
    try {
        first = Record::decode(body).toJson();
    } catch (const GuestAgentDecodeError &) {
        return;
    }
    const QByteArray written = QJsonDocument(first).toJson(QJsonDocument::Compact);
    QJsonObject second;
    try {
        second = Record::decode(written).toJson();
    } catch (const GuestAgentDecodeError &error) {
        FUZZ_CHECK(false, what << "cannot read its own JSON" << written << error.description());
    }
    FUZZ_CHECK(second == first, what << "reads its own JSON differently" << written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    roundTrip<GuestOSInfo>("guestosinfo", body);
    roundTrip<GuestUserList>("userlist", body);
    roundTrip<GuestFileSystemList>("filesystemlist", body);
    return 0;
}
