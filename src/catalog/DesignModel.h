#pragma once

#include <QDebug>
#include <QString>
#include <QtGlobal>

#include <optional>

// One design of the catalog: a cover picture and a looping video, both file
// names relative to the designs base address.
struct DesignModel {
    std::optional<qint64> id;
    std::optional<QString> image;
    std::optional<QString> video;

    bool operator==(const DesignModel &) const = default;
};

QDebug operator<<(QDebug dbg, const DesignModel &design);
