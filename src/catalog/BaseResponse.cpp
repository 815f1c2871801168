/*
 * Gives a catalog two text forms: a complete one streamed to QDebug, and a one-line string with a
 * length limit. Both spell the fields alike and show an absent value as nil, so a change to the
 * wording of one belongs in the other.
 */
#include "catalog/BaseResponse.h"

#include "catalog/DebugFormat.h"

QDebug operator<<(QDebug dbg, const BaseResponse &response)
{
    // Puts the caller's spacing and quoting settings back on return, as nospace() changes them.
    QDebugStateSaver saver(dbg);
    dbg.nospace() << "BaseResponse(error: ";
    DebugFormat::optional(dbg, response.error);
    dbg << ", collections: ";
    DebugFormat::optional(dbg, response.collections);
    dbg << ')';
    return dbg;
}

namespace {

// The temporary QDebug ends with its statement, so all it wrote is in the string before the
// return.
template<typename T> QString format(const T &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

template<typename T> QString formatOptional(const std::optional<T> &value)
{
    return value ? format(*value) : QStringLiteral("nil");
}

} // namespace

QString describe(const BaseResponse &response)
{
    // Built a record at a time, in the same form as operator<<, and given up
    // once past the limit so a huge catalog costs no more than a small one.
    QString text
        = QStringLiteral("BaseResponse(error: ") + formatOptional(response.error) + QStringLiteral(", collections: ");
    // Reads the text as it grows. Exactly 2000 characters still fit; 2001 do not.
    const auto full = [&text] { return text.size() > maxDescriptionLength; };
    if (!response.collections) {
        text += QStringLiteral("nil)");
    } else {
        text += u'[';
        for (qsizetype c = 0; c < response.collections->size() && !full(); ++c) {
            const CollectionModel &collection = response.collections->at(c);
            if (c > 0)
                text += QStringLiteral(", ");
            text += QStringLiteral("CollectionModel(title: ") + formatOptional(collection.title)
                + QStringLiteral(", designs: ");
            if (!collection.designs) {
                text += QStringLiteral("nil)");
                // The record is already closed by "nil)", so the brackets for a list are skipped.
                continue;
            }
            text += u'[';
            for (qsizetype d = 0; d < collection.designs->size() && !full(); ++d) {
                if (d > 0)
                    text += QStringLiteral(", ");
                text += format(collection.designs->at(d));
            }
            text += QStringLiteral("])");
        }
        text += QStringLiteral("])");
    }
    // The text only grows, so a loop stopped by the limit always ends up past this return.
    if (!full())
        return text;

    // Absent collections can get here too, when the error text alone passes the limit; they count
    // as 0.
    const QList<CollectionModel> collections = response.collections.value_or(QList<CollectionModel>());
    qsizetype designs = 0;
    for (const CollectionModel &collection : collections)
        designs += collection.designs ? collection.designs->size() : 0;
    // The ending is added after the cut, so the result is somewhat longer than the limit.
    text.truncate(maxDescriptionLength);
    return text + QStringLiteral("... (cut; %1 collections, %2 designs in all)").arg(collections.size()).arg(designs);
}
