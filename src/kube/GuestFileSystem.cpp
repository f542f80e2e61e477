/*
 * Converts the guest agent's file-system list between JSON and optional fields: decode parses the
 * body, reads "items" as an array of objects and builds each entry with fromJson, and the toJson
 * methods write the same keys back, leaving absent fields out.
 */
#include "kube/GuestFileSystem.h"

#include "kube/GuestAgentJson.h"

#include <QJsonArray>

using namespace GuestAgentJson;

// Each reader returns nothing for a missing or null key and throws for a wrong type, so one bad
// member fails the whole decode instead of being skipped.
GuestFileSystem GuestFileSystem::fromJson(const QJsonObject &object)
{
    GuestFileSystem fileSystem;
    fileSystem.diskName = text(object, QStringLiteral("diskName"));
    fileSystem.mountPoint = text(object, QStringLiteral("mountPoint"));
    fileSystem.fileSystemType = text(object, QStringLiteral("fileSystemType"));
    fileSystem.usedBytes = int64(object, QStringLiteral("usedBytes"));
    fileSystem.totalBytes = int64(object, QStringLiteral("totalBytes"));
    return fileSystem;
}

QJsonObject GuestFileSystem::toJson() const
{
    QJsonObject object;
    put(object, QStringLiteral("diskName"), diskName);
    put(object, QStringLiteral("mountPoint"), mountPoint);
    put(object, QStringLiteral("fileSystemType"), fileSystemType);
    put(object, QStringLiteral("usedBytes"), usedBytes);
    put(object, QStringLiteral("totalBytes"), totalBytes);
    return object;
}

GuestFileSystemList GuestFileSystemList::decode(const QByteArray &body)
{
    const QJsonObject object = bodyObject(body);
    GuestFileSystemList list;
    // A missing "items" leaves list.items absent, while an empty array gives a present, empty
    // list; toJson keeps the difference by writing [] only in the second case.
    if (const std::optional<QJsonArray> items = objectArray(object, QStringLiteral("items"))) {
        QList<GuestFileSystem> fileSystems;
        fileSystems.reserve(items->size());
        for (const QJsonValue &item : *items)
            fileSystems.append(GuestFileSystem::fromJson(item.toObject()));
        list.items = fileSystems;
    }
    return list;
}

QJsonObject GuestFileSystemList::toJson() const
{
    QJsonObject object;
    if (items) {
        QJsonArray array;
        for (const GuestFileSystem &fileSystem : *items)
            array.append(fileSystem.toJson());
        object.insert(QStringLiteral("items"), array);
    }
    return object;
}
