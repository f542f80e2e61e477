#pragma once

#include <QString>

// The system log stand-in: Qt logging categories named "com.orvell.tamberlyn.<Category>".
namespace UnifiedLog {

enum class Type { Debug, Info, Error };

// Writes one record under the category; safe from any thread.
void write(const QString &category, Type type, const QString &message);

} // namespace UnifiedLog
