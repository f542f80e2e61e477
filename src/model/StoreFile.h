#pragma once

#include "model/RecordJSON.h"
#include "model/RecordJSONError.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The JSON file behind one store, in the private data folder. Reads it at start-up, sets aside a
// file that cannot be read (so that nothing the user saved is overwritten) and writes it
// atomically with mode 0600. Failures become one line on standard output. GUI thread only.
class StoreFile
{
public:
    // `fileName` inside Paths::dataDirectory() (created 0700); `what` names the list in failure
    // lines ("connections", "credentials").
    StoreFile(const QString &fileName, const QString &what);

    QString path() const { return m_path; }

    // Prints one line (a line feed is added) on standard output at once.
    static void printLine(const QString &line);

    // Called with each save failure's line as well (the windows show it); none by default.
    static void setSaveFailureHandler(std::function<void(const QString &)> handler);

    // The decoded list; empty when there is no file, or (after its failure line) when the file
    // cannot be read or decoded.
    template <typename Record>
    QList<Record> load(QList<Record> (*decode)(const QByteArray &))
    {
        QString error;
        const std::optional<QByteArray> bytes = read(error);
        if (!bytes) {
            if (!error.isEmpty())
                loadFailed(error);
            return {};
        }
        try {
            return decode(*bytes);
        } catch (const RecordJSONError &decodeError) {
            loadFailed(decodeError.description());
            return {};
        }
    }

    // Replaces the file with the whole list.
    template <typename Record>
    void save(const QList<Record> &records)
    {
        QByteArray bytes;
        try {
            bytes = RecordJSON::encode(records);
        } catch (const RecordJSONError &encodeError) {
            saveFailed(encodeError.description());
            return;
        }
        write(bytes);
    }

private:
    // The file's bytes; no value with an empty `error` when there is no file.
    std::optional<QByteArray> read(QString &error) const;
    void write(const QByteArray &bytes);
    void loadFailed(const QString &description);
    void saveFailed(const QString &description) const;

    QString m_path;
    QString m_what;
    // Set when an unreadable file could not be moved aside: it must not be overwritten.
    bool m_keepUnreadable = false;
};
