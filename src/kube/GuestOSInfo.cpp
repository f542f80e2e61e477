/*
 * Reads and writes the guest agent's operating-system report: decode turns the body into a JSON
 * object, fromJson fills the top-level strings and, when "os" is present, the nested GuestOS, and
 * toJson writes back only the fields that are set.
 */
#include "kube/GuestOSInfo.h"

#include "kube/GuestAgentJson.h"

using namespace GuestAgentJson;

GuestOSInfo::GuestOS GuestOSInfo::GuestOS::fromJson(const QJsonObject &object)
{
    GuestOS os;
    os.name = text(object, QStringLiteral("name"));
    os.kernelRelease = text(object, QStringLiteral("kernelRelease"));
    os.prettyName = text(object, QStringLiteral("prettyName"));
    os.versionId = text(object, QStringLiteral("versionId"));
    os.kernelVersion = text(object, QStringLiteral("kernelVersion"));
    os.machine = text(object, QStringLiteral("machine"));
    os.id = text(object, QStringLiteral("id"));
    return os;
}

QJsonObject GuestOSInfo::GuestOS::toJson() const
{
    QJsonObject object;
    put(object, QStringLiteral("name"), name);
    put(object, QStringLiteral("kernelRelease"), kernelRelease);
    put(object, QStringLiteral("prettyName"), prettyName);
    put(object, QStringLiteral("versionId"), versionId);
    put(object, QStringLiteral("kernelVersion"), kernelVersion);
    put(object, QStringLiteral("machine"), machine);
    put(object, QStringLiteral("id"), id);
    return object;
}

GuestOSInfo GuestOSInfo::decode(const QByteArray &body)
{
    return fromJson(bodyObject(body));
}

GuestOSInfo GuestOSInfo::fromJson(const QJsonObject &object)
{
    GuestOSInfo info;
    info.guestAgentVersion = text(object, QStringLiteral("guestAgentVersion"));
    info.hostname = text(object, QStringLiteral("hostname"));
    // A missing or null "os" leaves info.os absent; an "os" that is not an object throws through
    // GuestAgentJson::object, and each string inside it is checked the same way, so
    // {"os":{"name":5}} fails the whole decode.
    if (const std::optional<QJsonObject> os = GuestAgentJson::object(object, QStringLiteral("os")))
        info.os = GuestOS::fromJson(*os);
    info.timezone = text(object, QStringLiteral("timezone"));
    return info;
}

QJsonObject GuestOSInfo::toJson() const
{
    QJsonObject object;
    put(object, QStringLiteral("guestAgentVersion"), guestAgentVersion);
    put(object, QStringLiteral("hostname"), hostname);
    // An empty GuestOS still writes "os":{}, so a present but empty nested object survives a round
    // trip.
    if (os)
        object.insert(QStringLiteral("os"), os->toJson());
    put(object, QStringLiteral("timezone"), timezone);
    return object;
}
