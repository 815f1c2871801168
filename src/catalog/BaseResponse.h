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

// One-line readable form, as printed to the console. Past
// maxDescriptionLength characters it is cut and ends with how many
// collections and designs the whole catalog holds: a full description of a
// large catalog runs to hundreds of megabytes.
QString describe(const BaseResponse &response);

inline constexpr qsizetype maxDescriptionLength = 2000;
