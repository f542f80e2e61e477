#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// What the guest agent reports about the operating system (body of "guestosinfo"). Every field
// is optional: a missing key or JSON null leaves it absent.
struct GuestOSInfo {
    // The nested "os" object.
    struct GuestOS {
        std::optional<QString> name;
        std::optional<QString> kernelRelease;
        std::optional<QString> prettyName;
        std::optional<QString> versionId;
        std::optional<QString> kernelVersion;
        std::optional<QString> machine;
        std::optional<QString> id;

        static GuestOS fromJson(const QJsonObject &object);
        QJsonObject toJson() const;
    };

    std::optional<QString> guestAgentVersion;
    std::optional<QString> hostname;
    std::optional<GuestOS> os;
    std::optional<QString> timezone;

    // Decodes a reply body; throws GuestAgentDecodeError when it is not a JSON object or a
    // member has the wrong type.
    static GuestOSInfo decode(const QByteArray &body);
    static GuestOSInfo fromJson(const QJsonObject &object);
    // The same keys, absent fields left out.
    QJsonObject toJson() const;
};
