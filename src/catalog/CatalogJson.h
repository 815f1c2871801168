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
// UTF-8, no trailing commas or bad escapes). Nesting deeper than
// maxDepth and documents larger than maxDocumentSize fail instead of
// exhausting the stack or memory. Ids are 64-bit integers kept exactly;
// a fractional or out-of-range number is a type error.
//
// Encoding writes only the present fields.
namespace CatalogJson {

inline constexpr int maxDepth = 64;
inline constexpr qsizetype maxDocumentSize = 32 * 1024 * 1024;

Result<BaseResponse> decodeBaseResponse(const QByteArray &json);
Result<QList<DesignModel>> decodeDesignList(const QByteArray &json);

QByteArray encode(const BaseResponse &response);
QByteArray encode(const DesignModel &design);
QByteArray encode(const QList<DesignModel> &designs);

} // namespace CatalogJson
