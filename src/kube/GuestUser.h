#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One logged-in user the guest agent reports (an element of "items" of "userlist").
struct GuestUser {
    std::optional<QString> userName;
    std::optional<QString> domain;
    std::optional<double> loginTime;  // as the agent reports it (Unix seconds with a fraction)

    // Throws GuestAgentDecodeError for a member of the wrong type.
    static GuestUser fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

// The body of "userlist".
struct GuestUserList {
    std::optional<QList<GuestUser>> items;

    // Decodes a reply body; throws GuestAgentDecodeError when it is not a JSON object or any
    // member (of any item) has the wrong type.
    static GuestUserList decode(const QByteArray &body);
    QJsonObject toJson() const;
};
