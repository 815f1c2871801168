#pragma once

#include <QDebug>
#include <QList>

#include <optional>

// Console descriptions of the catalog records. QDebug quotes and escapes
// texts, so whatever the server sent stays on one line.
namespace DebugFormat {

template<typename T> void optional(QDebug &dbg, const std::optional<T> &value)
{
    if (value)
        dbg << *value;
    else
        dbg << "nil";
}

template<typename T> void optional(QDebug &dbg, const std::optional<QList<T>> &value)
{
    if (!value) {
        dbg << "nil";
        return;
    }
    dbg << '[';
    for (qsizetype i = 0; i < value->size(); ++i) {
        if (i > 0)
            dbg << ", ";
        dbg << value->at(i);
    }
    dbg << ']';
}

} // namespace DebugFormat
