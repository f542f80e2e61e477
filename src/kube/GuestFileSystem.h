#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One file system the guest agent reports (an element of "items" of "filesystemlist").
struct GuestFileSystem {
    std::optional<QString> diskName;
    std::optional<QString> mountPoint;
    std::optional<QString> fileSystemType;
    std::optional<qint64> usedBytes;
    std::optional<qint64> totalBytes;

    // Throws GuestAgentDecodeError for a member of the wrong type.
    static GuestFileSystem fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

// The body of "filesystemlist".
struct GuestFileSystemList {
    std::optional<QList<GuestFileSystem>> items;

    // Decodes a reply body; throws GuestAgentDecodeError when it is not a JSON object or any
    // member (of any item) has the wrong type.
    static GuestFileSystemList decode(const QByteArray &body);
    QJsonObject toJson() const;
};
