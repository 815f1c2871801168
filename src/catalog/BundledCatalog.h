#pragma once

#include "catalog/BaseResponse.h"

#include <QString>
#include <QStringList>

#include <optional>

// The starter catalog that ships with the program: a catalog document
// ("catalog/collections.json") and the design files it names ("designs/"),
// shown when the configured catalog cannot be reached.
//
// Looked for, first found wins: the folder AMPORA_BUNDLED_DIR names (alone,
// when set); "ampora" in the data folder beside the program's (the build
// tree mirrors an install: build/bin/ampora finds build/share/ampora);
// "ampora" in the XDG data folders. A folder counts when it holds the
// catalog document.
class BundledCatalog {
public:
    // The folder in use, if any.
    static std::optional<QString> directory();
    // The places looked at, in order.
    static QStringList candidates();

    // The bundled catalog, decoded as strictly as a served one; none when
    // there is no bundle or its document does not decode.
    static std::optional<BaseResponse> load();

    // Path of the bundled design file of exactly that name (a cover or a
    // video). Only a plain name of a regular file in the designs folder:
    // "", ".", "..", anything with '/' or NUL, and links are refused.
    static std::optional<QString> localFile(const QString &fileName);
};
