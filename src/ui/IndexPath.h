#pragma once

#include <QHashFunctions>
#include <QMetaType>

// Where an item sits in a list: one section, an item (a row for tables).
struct IndexPath {
    int section = 0;
    int item = 0;

    int row() const { return item; }
    bool operator==(const IndexPath &) const = default;
};

inline size_t qHash(const IndexPath &ip, size_t seed = 0) noexcept
{
    return qHashMulti(seed, ip.section, ip.item);
}

Q_DECLARE_METATYPE(IndexPath)
