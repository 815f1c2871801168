#pragma once

#include "catalog/BaseResponse.h"
#include "catalog/DesignModel.h"
#include "catalog/Result.h"

#include <QByteArray>
#include <QList>

// The JSON form of the catalog records.
//
// Decoding is strict: a missing or null member leaves its field absent, a
// member of the wrong type anywhere fails the whole document, unknown
// members are ignored. The text must be conforming JSON (one value, valid
// UTF-8, no trailing commas or bad escapes, no raw NUL byte anywhere: the
// parser would take one for the end of the text and ignore what follows).
// Nesting deeper than maxDepth and documents larger than maxDocumentSize
// fail instead of exhausting the stack or memory. Ids are 64-bit integers
// kept exactly; a fractional or out-of-range number is a type error.
//
// A catalog document is also bounded in what it may hold (the limits
// below): one beyond them fails as soon as the decoder reaches the excess,
// before it is kept. The favourites list has no such bounds: it is the
// user's own data, and refusing it would read as an empty list.
//
// Encoding writes only the present fields.
namespace CatalogJson {

inline constexpr int maxDepth = 64;
inline constexpr qsizetype maxDocumentSize = 32 * 1024 * 1024;

// The sample catalog holds 4 collections of 2 to 7 designs. These bounds
// leave ample room while keeping a hostile document from filling memory
// with records (5.6 million empty designs took 0.6 GB).
inline constexpr qsizetype maxCollections = 200;
inline constexpr qsizetype maxDesignsPerCollection = 1000;
inline constexpr qsizetype maxDesigns = 10000; // in the whole catalog
// Any kept text (error, title, image, video), in UTF-8 bytes. File names
// cannot exceed 255 bytes on the usual file systems.
inline constexpr qsizetype maxTextBytes = 1024;

Result<BaseResponse> decodeBaseResponse(const QByteArray &json);
Result<QList<DesignModel>> decodeDesignList(const QByteArray &json);

QByteArray encode(const BaseResponse &response);
QByteArray encode(const DesignModel &design);
QByteArray encode(const QList<DesignModel> &designs);

} // namespace CatalogJson
