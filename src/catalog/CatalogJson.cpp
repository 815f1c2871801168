/*
 * Turns JSON text into catalog records and back. For decoding, the parser's events go to a handler
 * that keeps a stack of the open objects and arrays. A key or an array start sets what may come
 * next and where it goes, and the following value is checked against that and written straight to
 * its record. The first failure makes a callback return false, which stops the parse, and its
 * message becomes the failed result. Encoding builds a document tree from the records instead and
 * writes it out in one go.
 */
#include "catalog/CatalogJson.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// Decodes straight into the records while the parser reads, so no document
// tree is built and values under unknown keys are skipped without being
// kept. The parser itself is iterative; the depth limit keeps our frame
// stack (and anything walking it) bounded.
class RecordDecoder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // What the root value must be.
    enum class Root { Response, DesignList };

    // Only a whole response is held to the count and text limits. Depth and document size are
    // checked for both kinds of root.
    explicit RecordDecoder(Root root)
        : root_(root)
        , bounded_(root == Root::Response)
    {
    }

    BaseResponse response;
    QList<DesignModel> designList;
    // Empty until something fails; the first message stays. The records above may then be half
    // filled, so they are read only after a successful run.
    std::string error;

    // Null clears the field that the last key selected, so {"id":1,"id":null} ends with an absent
    // id. As the root or as an array element of a known list it is a mismatch, because those
    // places need a container.
    bool null()
    {
        switch (expected()) {
        case Expect::Text:
            *text_ = std::nullopt;
            return valueDone();
        case Expect::Id:
            *id_ = std::nullopt;
            return valueDone();
        case Expect::CollectionList:
            *collectionsField_ = std::nullopt;
            return valueDone();
        case Expect::DesignList:
            *designsField_ = std::nullopt;
            return valueDone();
        case Expect::Ignore:
            return valueDone();
        default:
            return typeMismatch("null");
        }
    }

    // No known field takes a boolean, so one passes only below an unknown key.
    bool boolean(bool) { return scalar("a boolean"); }

    // The parser reports numbers with a minus sign here and the others through number_unsigned.
    // The value already fits 64 signed bits, so no range check is needed.
    bool number_integer(number_integer_t value)
    {
        if (expected() == Expect::Id) {
            *id_ = static_cast<qint64>(value);
            return valueDone();
        }
        return scalar("a number");
    }

    bool number_unsigned(number_unsigned_t value)
    {
        if (expected() == Expect::Id) {
            // 9223372036854775807 is kept; 9223372036854775808 still arrives as an unsigned number
            // and would turn negative in the cast.
            if (value > static_cast<number_unsigned_t>(std::numeric_limits<qint64>::max()))
                return fail("id out of range at " + path());
            *id_ = static_cast<qint64>(value);
            return valueDone();
        }
        return scalar("a number");
    }

    bool number_float(number_float_t, const string_t &)
    {
        // Also reached by 1.0 and 1e3, and by integers too large for 64 bits, which the parser
        // hands over as floating point. None of them is accepted as an id.
        if (expected() == Expect::Id)
            return fail("id is not an integer at " + path());
        return scalar("a number");
    }

    bool string(string_t &value)
    {
        if (expected() == Expect::Text) {
            // Counts UTF-8 bytes, not characters: 1024 pass, 1025 fail. Text below unknown keys
            // never gets here and may be longer.
            if (bounded_ && value.size() > static_cast<std::size_t>(CatalogJson::maxTextBytes))
                return fail("text longer than " + std::to_string(CatalogJson::maxTextBytes) + " bytes at " + path());
            *text_ = QString::fromStdString(value);
            return valueDone();
        }
        return scalar("a string");
    }

    // JSON text never produces this event, but the parser's handler interface requires the method.
    bool binary(binary_t &) { return scalar("binary data"); }

    bool start_object(std::size_t)
    {
        // The depth is tested before the role, so skipped containers count towards it too.
        if (!enter())
            return false;
        switch (expected()) {
        case Expect::Response:
            return push(Kind::ResponseObject);
        case Expect::CollectionObject:
            // Tested before the append: with 200 collections held, the next one fails and is not
            // added.
            if (bounded_ && collectionList_->size() >= CatalogJson::maxCollections)
                return fail("more than " + std::to_string(CatalogJson::maxCollections) + " collections at " + path());
            collectionList_->append(CollectionModel{});
            // Taken anew after each append, since growing the list may move its elements. The
            // previous collection is complete by then, so its old address is no longer needed.
            collection_ = &collectionList_->last();
            return push(Kind::CollectionObject);
        case Expect::DesignObject:
            if (bounded_ && designListTarget_->size() >= CatalogJson::maxDesignsPerCollection)
                return fail("more than " + std::to_string(CatalogJson::maxDesignsPerCollection)
                            + " designs in one collection at " + path());
            // Counted as read, replaced lists included: the bound is on work too.
            if (bounded_ && ++designsRead_ > CatalogJson::maxDesigns)
                return fail("more than " + std::to_string(CatalogJson::maxDesigns) + " designs in the catalog at "
                            + path());
            designListTarget_->append(DesignModel{});
            design_ = &designListTarget_->last();
            return push(Kind::DesignObject);
        case Expect::Ignore:
            // A container below an unknown key still gets a frame, so that its end event pops the
            // right one and everything inside it is ignored as well.
            return push(Kind::SkippedObject);
        default:
            return typeMismatch("an object");
        }
    }

    // Runs before the member's value and prepares for it: it records what type must follow and
    // aims the matching pointer at the field. The value callbacks rely on that pointer being
    // fresh.
    bool key(string_t &name)
    {
        Frame &frame = stack_.back();
        frame.key = name;
        // Reset first, or an unknown member would inherit the type demanded of the member before
        // it.
        frame.expectAfterKey = Expect::Ignore;
        switch (frame.kind) {
        case Kind::ResponseObject:
            if (name == "error") {
                frame.expectAfterKey = Expect::Text;
                // The text fields share this one pointer. That works because a text value is a
                // single event, so no other key can redirect the pointer before it is used.
                text_ = &response.error;
            } else if (name == "collections") {
                frame.expectAfterKey = Expect::CollectionList;
                collectionsField_ = &response.collections;
            }
            break;
        case Kind::CollectionObject:
            if (name == "title") {
                frame.expectAfterKey = Expect::Text;
                text_ = &collection_->title;
            } else if (name == "designs") {
                frame.expectAfterKey = Expect::DesignList;
                designsField_ = &collection_->designs;
            }
            break;
        case Kind::DesignObject:
            if (name == "id") {
                frame.expectAfterKey = Expect::Id;
                id_ = &design_->id;
            } else if (name == "image") {
                frame.expectAfterKey = Expect::Text;
                text_ = &design_->image;
            } else if (name == "video") {
                frame.expectAfterKey = Expect::Text;
                text_ = &design_->video;
            }
            break;
        // Names inside a skipped object mean nothing, even "id" or "title".
        default:
            break;
        }
        return true;
    }

    bool end_object() { return leave(); }

    bool start_array(std::size_t)
    {
        if (!enter())
            return false;
        switch (expected()) {
        case Expect::RootDesignList:
            designListTarget_ = &designList;
            return push(Kind::DesignArray);
        case Expect::CollectionList:
            // A repeated key replaces the earlier value, as a later member wins.
            *collectionsField_ = QList<CollectionModel>();
            // The first * reaches the optional field, the second the list just placed in it.
            // Elements are then appended directly to the record.
            collectionList_ = &**collectionsField_;
            return push(Kind::CollectionArray);
        case Expect::DesignList:
            *designsField_ = QList<DesignModel>();
            designListTarget_ = &**designsField_;
            return push(Kind::DesignArray);
        case Expect::Ignore:
            return push(Kind::SkippedArray);
        default:
            return typeMismatch("an array");
        }
    }

    bool end_array() { return leave(); }

    // Receives syntax errors from the parser. Returning false ends the parse without an exception.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &ex)
    {
        if (error.empty())
            error = ex.what();
        return false;
    }

private:
    // What the next value must be, as worked out by expected() from the innermost open container.
    enum class Expect {
        Response,
        RootDesignList,
        CollectionList,
        CollectionObject,
        DesignList,
        DesignObject,
        Text,
        Id,
        Ignore,
        Nothing, // after the root value
    };

    // What an open container is. It decides which keys are known and what elements an array may
    // hold.
    enum class Kind {
        ResponseObject,
        CollectionObject,
        DesignObject,
        SkippedObject,
        CollectionArray,
        DesignArray,
        SkippedArray,
    };

    struct Frame {
        Kind kind;
        std::string key; // objects: the member being read
        Expect expectAfterKey = Expect::Ignore; // objects: what that member must be
        std::size_t index = 0; // arrays: elements seen so far
    };

    static bool isArray(Kind kind)
    {
        return kind == Kind::CollectionArray || kind == Kind::DesignArray || kind == Kind::SkippedArray;
    }

    // For arrays the kind alone fixes the element type; for known objects the answer is the one
    // key() left in the frame. It changes nothing, so an error message can ask again and get the
    // same answer.
    Expect expected() const
    {
        if (stack_.empty()) {
            if (rootDone_)
                return Expect::Nothing;
            return root_ == Root::Response ? Expect::Response : Expect::RootDesignList;
        }
        const Frame &frame = stack_.back();
        switch (frame.kind) {
        case Kind::CollectionArray:
            return Expect::CollectionObject;
        case Kind::DesignArray:
            return Expect::DesignObject;
        case Kind::SkippedArray:
        case Kind::SkippedObject:
            return Expect::Ignore;
        default:
            return frame.expectAfterKey;
        }
    }

    bool enter()
    {
        // The stack holds the containers already open, so the 64th may still open and the 65th
        // fails.
        if (static_cast<int>(stack_.size()) >= CatalogJson::maxDepth)
            return fail("nesting deeper than " + std::to_string(CatalogJson::maxDepth) + " levels");
        return true;
    }

    bool push(Kind kind)
    {
        stack_.push_back(Frame{kind, {}, Expect::Ignore, 0});
        return true;
    }

    bool leave()
    {
        // Popped before valueDone() so that the finished container counts as an element of its
        // parent. After the first object of a root list ends, the list's index goes from 0 to 1,
        // and an error in the second reads $[1].
        stack_.pop_back();
        return valueDone();
    }

    // A complete value was read where the current frame expected one.
    bool valueDone()
    {
        // No open container is left, so the root itself has just ended and nothing more is
        // expected.
        if (stack_.empty()) {
            rootDone_ = true;
            return true;
        }
        Frame &frame = stack_.back();
        if (isArray(frame.kind))
            ++frame.index;
        return true;
    }

    bool scalar(const char *found)
    {
        if (expected() == Expect::Ignore)
            return valueDone();
        return typeMismatch(found);
    }

    // For {"collections":[{"title":5}]} the message is "type mismatch at $.collections[0].title:
    // expected a string, found a number".
    bool typeMismatch(const char *found)
    {
        return fail(std::string("type mismatch at ") + path() + ": expected " + describe(expected()) + ", found "
                    + found);
    }

    static const char *describe(Expect expect)
    {
        switch (expect) {
        case Expect::Response:
        case Expect::CollectionObject:
        case Expect::DesignObject:
            return "an object";
        case Expect::RootDesignList:
        case Expect::CollectionList:
        case Expect::DesignList:
            return "an array";
        case Expect::Text:
            return "a string";
        case Expect::Id:
            return "an integer";
        default:
            return "nothing";
        }
    }

    // Walks the frames from the outside in. An object that has not read a key yet adds nothing.
    std::string path() const
    {
        std::string text = "$";
        for (const Frame &frame : stack_) {
            if (isArray(frame.kind))
                text += '[' + std::to_string(frame.index) + ']';
            else if (!frame.key.empty())
                text += '.' + frame.key;
        }
        return text;
    }

    bool fail(std::string message)
    {
        if (error.empty())
            error = std::move(message);
        return false;
    }

    Root root_;
    bool bounded_; // the catalog's limits apply
    bool rootDone_ = false;
    // Runs over the whole document and is never reset between collections.
    qsizetype designsRead_ = 0;
    std::vector<Frame> stack_;

    // Where the value being read goes. Each points at the last element of
    // its list, which stays put until that element is finished.
    std::optional<QString> *text_ = nullptr;
    std::optional<qint64> *id_ = nullptr;
    // The two field pointers address the optional itself, so null can clear it; the list pointers
    // below address the list inside.
    std::optional<QList<CollectionModel>> *collectionsField_ = nullptr;
    std::optional<QList<DesignModel>> *designsField_ = nullptr;
    QList<CollectionModel> *collectionList_ = nullptr;
    QList<DesignModel> *designListTarget_ = nullptr;
    CollectionModel *collection_ = nullptr;
    DesignModel *design_ = nullptr;
};

bool runDecoder(const QByteArray &bytes, RecordDecoder &decoder)
{
    // Checked before any parsing; exactly 32 MiB still passes.
    if (bytes.size() > CatalogJson::maxDocumentSize) {
        decoder.error = "document larger than " + std::to_string(CatalogJson::maxDocumentSize) + " bytes";
        return false;
    }
    // nlohmann's lexer ends the input at a NUL byte, so "{}\0anything" would
    // pass. JSON text never holds one raw (inside strings it is escaped).
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0) {
        decoder.error = "raw NUL byte at offset " + std::to_string(nul);
        return false;
    }
    const char *begin = bytes.constData();
    // Exceptions end here as messages, so callers only ever see a result. bad_alloc must be caught
    // first, as it is itself a std::exception.
    try {
        const bool ok = json::sax_parse(begin, begin + bytes.size(), &decoder, json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
        if (!ok && decoder.error.empty())
            decoder.error = "invalid JSON";
        return ok;
    } catch (const std::bad_alloc &) {
        decoder.error = "out of memory while decoding";
    } catch (const std::exception &e) {
        decoder.error = e.what();
    }
    return false;
}

QString errorText(const RecordDecoder &decoder)
{
    return QString::fromUtf8(decoder.error.data(), static_cast<qsizetype>(decoder.error.size()));
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

json toJson(const DesignModel &design)
{
    // Starts as an object so that a design without fields becomes {}, not null, which the decoder
    // would refuse as a list element.
    json object = json::object();
    if (design.id)
        object["id"] = static_cast<std::int64_t>(*design.id);
    if (design.image)
        object["image"] = utf8(*design.image);
    if (design.video)
        object["video"] = utf8(*design.video);
    return object;
}

json toJson(const QList<DesignModel> &designs)
{
    // An empty list must be written as [], since decodeDesignList fails on a null root.
    json array = json::array();
    for (const DesignModel &design : designs)
        array.push_back(toJson(design));
    return array;
}

json toJson(const CollectionModel &collection)
{
    json object = json::object();
    if (collection.title)
        object["title"] = utf8(*collection.title);
    // A present but empty list is written as [] and an absent one is left out, so decoding
    // restores the difference.
    if (collection.designs)
        object["designs"] = toJson(*collection.designs);
    return object;
}

// Writes a single line without indentation and leaves non-ASCII letters as UTF-8 instead of
// escaping them.
QByteArray dump(const json &value)
{
    // Our texts come from QString and are valid UTF-8; replace rather than
    // throw should that ever change.
    const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

namespace CatalogJson {

Result<BaseResponse> decodeBaseResponse(const QByteArray &json)
{
    RecordDecoder decoder(RecordDecoder::Root::Response);
    if (!runDecoder(json, decoder))
        return Result<BaseResponse>::failure(errorText(decoder));
    // The records are moved out only after the whole text was accepted, so a partly read response
    // never reaches the caller.
    return Result<BaseResponse>::success(std::move(decoder.response));
}

Result<QList<DesignModel>> decodeDesignList(const QByteArray &json)
{
    RecordDecoder decoder(RecordDecoder::Root::DesignList);
    if (!runDecoder(json, decoder))
        return Result<QList<DesignModel>>::failure(errorText(decoder));
    return Result<QList<DesignModel>>::success(std::move(decoder.designList));
}

QByteArray encode(const BaseResponse &response)
{
    nlohmann::json object = nlohmann::json::object();
    if (response.error)
        object["error"] = utf8(*response.error);
    if (response.collections) {
        nlohmann::json array = nlohmann::json::array();
        for (const CollectionModel &collection : *response.collections)
            array.push_back(toJson(collection));
        object["collections"] = std::move(array);
    }
    return dump(object);
}

QByteArray encode(const DesignModel &design)
{
    return dump(toJson(design));
}

QByteArray encode(const QList<DesignModel> &designs)
{
    return dump(toJson(designs));
}

} // namespace CatalogJson
