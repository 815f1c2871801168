/*
 * Prints a collection for debugging, with absent fields as nil. The saver restores the spacing
 * that nospace() changes.
 */
#include "catalog/CollectionModel.h"

#include "catalog/DebugFormat.h"

QDebug operator<<(QDebug dbg, const CollectionModel &collection)
{
    QDebugStateSaver saver(dbg);
    dbg.nospace() << "CollectionModel(title: ";
    DebugFormat::optional(dbg, collection.title);
    dbg << ", designs: ";
    DebugFormat::optional(dbg, collection.designs);
    dbg << ')';
    return dbg;
}
