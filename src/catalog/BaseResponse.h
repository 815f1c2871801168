#pragma once

#include "catalog/CollectionModel.h"

#include <QDebug>
#include <QList>
#include <QString>

#include <optional>

// The whole catalog document.
struct BaseResponse {
    std::optional<QString> error;
    std::optional<QList<CollectionModel>> collections;

    bool operator==(const BaseResponse &) const = default;
};

QDebug operator<<(QDebug dbg, const BaseResponse &response);

// One-line readable form, as printed to the console.
QString describe(const BaseResponse &response);
