#pragma once

#include <QHashFunctions>

// The standard colours that model values name for views to show (status of a workload).
enum class NamedColor { green, orange, gray, red, blue };

inline size_t qHash(NamedColor value, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(value), seed);
}
