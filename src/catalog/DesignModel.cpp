/*
 * Prints a design for debugging, with absent fields as nil. The saver puts back the caller's
 * spacing after nospace().
 */
#include "catalog/DesignModel.h"

#include "catalog/DebugFormat.h"

QDebug operator<<(QDebug dbg, const DesignModel &design)
{
    QDebugStateSaver saver(dbg);
    dbg.nospace() << "DesignModel(id: ";
    DebugFormat::optional(dbg, design.id);
    dbg << ", image: ";
    DebugFormat::optional(dbg, design.image);
    dbg << ", video: ";
    DebugFormat::optional(dbg, design.video);
    dbg << ')';
    return dbg;
}
