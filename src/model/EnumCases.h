#pragma once

#include <QList>
#include <QString>

#include <optional>

// The pattern shared by every text-valued enumeration of the model:
//   QString rawValue(E)            its text value (declared next to each enum)
//   allCases<E>()                   every case in declaration order (specialised next to each enum)
//   fromRawValue<E>(text)           the case whose raw value equals text exactly (case-sensitive),
//                                   or no value
template <typename E>
QList<E> allCases();

template <typename E>
std::optional<E> fromRawValue(const QString &raw)
{
    for (E value : allCases<E>()) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}
