/*
 * Sends messages to Qt logging categories that are made on demand, one per category string. The
 * categories live in a process-wide map guarded by a mutex, so any thread may log. write looks up
 * or creates the category, then logs the text at the Qt level that matches the type.
 */
#include "platform/UnifiedLog.h"

#include <QLoggingCategory>

#include <map>
#include <memory>
#include <mutex>

namespace {

// QLoggingCategory keeps a pointer to its name, so names and categories live for the process.
struct CategoryEntry {
    QByteArray name;
    std::unique_ptr<QLoggingCategory> category;
};

const QLoggingCategory &categoryFor(const QString &category)
{
    static std::mutex mutex;
    static std::map<QString, CategoryEntry> categories;
    std::lock_guard lock(mutex);
    auto it = categories.find(category);
    if (it == categories.end()) {
        it = categories.emplace(category, CategoryEntry{}).first;
        // The name is stored in the entry before the category is built because the category keeps
        // a pointer to this byte array's data, and map nodes never move.
        it->second.name = "com.orvell.tamberlyn." + category.toUtf8();
        it->second.category = std::make_unique<QLoggingCategory>(it->second.name.constData());
    }
    return *it->second.category;
}

} // namespace

namespace UnifiedLog {

void write(const QString &category, Type type, const QString &message)
{
    const QLoggingCategory &cat = categoryFor(category);
    switch (type) {
    case Type::Debug:
        // Passing the text as the argument of "%s" stops any percent sign in the message from
        // being read as a format directive.
        qCDebug(cat, "%s", qUtf8Printable(message));
        break;
    case Type::Info:
        qCInfo(cat, "%s", qUtf8Printable(message));
        break;
    case Type::Error:
        qCCritical(cat, "%s", qUtf8Printable(message));
        break;
    }
}

} // namespace UnifiedLog
