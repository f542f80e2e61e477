/*
 * Decodes the guest agent's logged-in user list: decode reads "items" as an array of objects and
 * turns each into a GuestUser, and the toJson methods write the same keys back, omitting absent
 * fields.
 */
#include "kube/GuestUser.h"

#include "kube/GuestAgentJson.h"

#include <QJsonArray>

using namespace GuestAgentJson;

GuestUser GuestUser::fromJson(const QJsonObject &object)
{
    GuestUser user;
    user.userName = text(object, QStringLiteral("userName"));
    user.domain = text(object, QStringLiteral("domain"));
    // loginTime is read as a JSON number kept as a double, so a fraction such as 12.5 passes
    // through unchanged; a string there throws.
    user.loginTime = number(object, QStringLiteral("loginTime"));
    return user;
}

QJsonObject GuestUser::toJson() const
{
    QJsonObject object;
    put(object, QStringLiteral("userName"), userName);
    put(object, QStringLiteral("domain"), domain);
    put(object, QStringLiteral("loginTime"), loginTime);
    return object;
}

GuestUserList GuestUserList::decode(const QByteArray &body)
{
    const QJsonObject object = bodyObject(body);
    GuestUserList list;
    // No "items" key leaves items absent rather than empty.
    if (const std::optional<QJsonArray> items = objectArray(object, QStringLiteral("items"))) {
        QList<GuestUser> users;
        users.reserve(items->size());
        for (const QJsonValue &item : *items)
            users.append(GuestUser::fromJson(item.toObject()));
        list.items = users;
    }
    return list;
}

QJsonObject GuestUserList::toJson() const
{
    QJsonObject object;
    if (items) {
        QJsonArray array;
        for (const GuestUser &user : *items)
            array.append(user.toJson());
        object.insert(QStringLiteral("items"), array);
    }
    return object;
}
