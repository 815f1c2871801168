#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Address of a design file: the designs base address followed directly by
// the file name, nothing added and nothing escaped. None when the name is
// absent or the joined text is not a valid address.
std::optional<QUrl> assetURL(const std::optional<QString> &name);

// The video played while the user has chosen none.
QUrl defaultVideoURL();
