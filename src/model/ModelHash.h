#pragma once

#include <QHashFunctions>

#include <optional>

// Hash helpers for the model records: combine the hashes of all fields in declaration order.
namespace ModelHash {

template <typename T>
size_t one(const T &value)
{
    return qHash(value, 0);
}

// An absent value hashes differently from any present one.
template <typename T>
size_t one(const std::optional<T> &value)
{
    return value ? qHash(*value, 0) + 1 : 0;
}

template <typename... T>
size_t combine(size_t seed, const T &...values)
{
    ((seed ^= one(values) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)), ...);
    return seed;
}

} // namespace ModelHash
