#pragma once

#include "catalog/DesignModel.h"

#include <QDebug>
#include <QList>
#include <QString>

#include <optional>

// One titled collection of designs, in the server's order.
struct CollectionModel {
    std::optional<QString> title;
    std::optional<QList<DesignModel>> designs;

    bool operator==(const CollectionModel &) const = default;
};

QDebug operator<<(QDebug dbg, const CollectionModel &collection);
