/*
 * Tells text documents from other content by the media type alone, ignoring parameters and letter
 * case.
 */
#include "core/ContentType.h"

namespace ContentType {

bool isDocument(const QByteArray &contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArray type = (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
    if (type.startsWith("text/"))
        return true;
    // Without a slash indexOf() gives -1, so the whole text is the subtype.
    const QByteArray subtype = type.mid(type.indexOf('/') + 1);
    return subtype == "json" || subtype == "xml" || subtype == "html" || subtype == "javascript"
        || subtype.endsWith("+json") || subtype.endsWith("+xml");
}

} // namespace ContentType
