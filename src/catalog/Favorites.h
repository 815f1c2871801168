#pragma once

#include "catalog/DesignModel.h"

#include <QList>

#include <optional>

class UserDefaults;

// The user's favourite designs: a JSON array of designs stored as bytes
// under the preference key "favorites", in the order they were added.
// Two designs are the same favourite when their ids are equal; two absent
// ids count as equal and an absent id never equals a present one.
// Each operation takes the store to use; the app uses the standard one.

// The stored list; empty when nothing is stored or the value is unreadable.
QList<DesignModel> loadFavorites(UserDefaults &store);
QList<DesignModel> loadFavorites();

// Appends the design; no duplicate check.
void addFavorite(const DesignModel &design, UserDefaults &store);
void addFavorite(const DesignModel &design);

// Removes every entry whose id equals the given one, keeping the order.
void removeFavorite(std::optional<qint64> id, UserDefaults &store);
void removeFavorite(std::optional<qint64> id);
