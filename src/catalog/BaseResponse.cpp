#include "catalog/BaseResponse.h"

#include "catalog/DebugFormat.h"

QDebug operator<<(QDebug dbg, const BaseResponse &response)
{
    QDebugStateSaver saver(dbg);
    dbg.nospace() << "BaseResponse(error: ";
    DebugFormat::optional(dbg, response.error);
    dbg << ", collections: ";
    DebugFormat::optional(dbg, response.collections);
    dbg << ')';
    return dbg;
}

QString describe(const BaseResponse &response)
{
    QString text;
    QDebug(&text).nospace() << response;
    return text.trimmed();
}
