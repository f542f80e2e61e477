#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// One entry of the RDP shared folder, as listed for the session tools. A plain value.
struct SharedFile {
    QString id;    // identity in lists: the name
    QString name;  // the entry's last path component
    qint64 size = 0;  // bytes; 0 when the attributes give none
    QDateTime date;   // modification time; now when the attributes give none
    QUrl url;         // the entry's location

    // The entry at `url` (a link is described, not followed); none when it cannot be read.
    static std::optional<SharedFile> fromURL(const QUrl &url);

    bool operator==(const SharedFile &) const = default;
};
