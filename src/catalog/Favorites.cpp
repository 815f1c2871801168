/*
 * Keeps the favourite designs as one JSON byte array under a single defaults key. Adding or
 * removing loads the whole list, changes it and writes it back.
 */
#include "catalog/Favorites.h"

#include "catalog/CatalogJson.h"
#include "core/UserDefaults.h"
#include "config/Constants.h"

#include <QByteArray>
#include <QVariant>

namespace {

void store(const QList<DesignModel> &designs, UserDefaults &defaults)
{
    defaults.setObject(QVariant(CatalogJson::encode(designs)), Constants::UD::favorites);
}

} // namespace

// A missing value, one of another type and bytes that do not decode all give an empty list.
QList<DesignModel> loadFavorites(UserDefaults &defaults)
{
    const std::optional<QVariant> value = defaults.valueForKey(Constants::UD::favorites);
    if (!value || value->typeId() != QMetaType::QByteArray)
        return {};
    Result<QList<DesignModel>> decoded = CatalogJson::decodeDesignList(value->toByteArray());
    if (!decoded)
        return {};
    return std::move(decoded).value();
}

QList<DesignModel> loadFavorites()
{
    return loadFavorites(UserDefaults::standard());
}

void addFavorite(const DesignModel &design, UserDefaults &defaults)
{
    QList<DesignModel> designs = loadFavorites(defaults);
    // Appended without looking for duplicates: a design added twice is listed twice, and removing
    // its id drops both.
    designs.append(design);
    store(designs, defaults);
}

void addFavorite(const DesignModel &design)
{
    addFavorite(design, UserDefaults::standard());
}

void removeFavorite(std::optional<qint64> id, UserDefaults &defaults)
{
    QList<DesignModel> designs = loadFavorites(defaults);
    // std::optional's == is the identity rule: absent == absent, absent != any id.
    designs.removeIf([&id](const DesignModel &design) { return design.id == id; });
    // Written back even when no design matched.
    store(designs, defaults);
}

void removeFavorite(std::optional<qint64> id)
{
    removeFavorite(id, UserDefaults::standard());
}
