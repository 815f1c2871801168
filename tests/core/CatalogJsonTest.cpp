/*
 * Checks that catalog and design-list JSON decodes to the expected records or fails, that records
 * survive encoding and decoding, and that describe gives a bounded text on one line. Small helpers
 * build a JSON text and the records it should give; constant tables pair the two, and
 * parameterized tests push them through decodeBaseResponse or decodeDesignList and compare. Where
 * the reason for a refusal matters, other tests look for a fragment of the error text. The tables
 * are const and the helpers return fresh values, so no test depends on another having run.
 */
#include "RepeatedJson.h"
#include "catalog/CatalogJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <string>

namespace {

// The arguments follow the member order id, image, video, so a design with just an id and a video
// needs an explicit std::nullopt in the middle, as in design(1, std::nullopt,
// QStringLiteral("a.mp4")).
DesignModel design(std::optional<qint64> id, std::optional<QString> image = std::nullopt,
                   std::optional<QString> video = std::nullopt)
{
    return DesignModel{id, std::move(image), std::move(video)};
}

// The size is passed explicitly because some cases hold raw NUL bytes. Built from the pointer
// alone, the array would end at the first NUL and those cases would turn into shorter, valid
// documents.
QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string describeText(const BaseResponse &response)
{
    return describe(response).toStdString();
}

struct DocumentCase {
    // Becomes the last part of the gtest name, so it must be unique within its table and made of
    // letters and digits.
    const char *name;
    std::string json;
    std::optional<BaseResponse> expected; // none: decoding must fail
};

// gtest finds this overload by argument-dependent lookup when it prints a parameter. Printing just
// the name keeps JSON texts of 100000 characters and more out of the test output.
void PrintTo(const DocumentCase &c, std::ostream *os)
{
    *os << c.name;
}

class DecodeDocument : public ::testing::TestWithParam<DocumentCase> { };

// One body serves both outcomes: an empty expected means the text must be refused with a non-empty
// error, otherwise the decoded records must equal the expected ones.
TEST_P(DecodeDocument, MatchesExpectation)
{
    const DocumentCase &c = GetParam();
    const Result<BaseResponse> result = CatalogJson::decodeBaseResponse(bytes(c.json));
    if (!c.expected) {
        // gtest evaluates the streamed message only when the check fails, so value() is read here
        // just in the case where decoding unexpectedly succeeded.
        EXPECT_TRUE(result.isFailure()) << "decoded to " << describeText(result.value());
        EXPECT_FALSE(result.error().isEmpty());
        return;
    }
    // ASSERT leaves the test on failure, so value() below is never reached on a failed result.
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    EXPECT_EQ(result.value(), *c.expected) << describeText(result.value());
}

// Expected counterpart of withDesign: no error, one collection without a title, one design in it.
// The two must keep the same shape, or the cases that pair them stop matching.
BaseResponse oneDesign(DesignModel d)
{
    return BaseResponse{std::nullopt, QList<CollectionModel>{CollectionModel{std::nullopt, QList<DesignModel>{d}}}};
}

// The argument is spliced in as it stands and need not be an object. The type-error cases use this
// to put null or a string where a design belongs.
std::string withDesign(const std::string &designJson)
{
    return R"({"collections":[{"designs":[)" + designJson + "]}]}";
}

// Texts that must decode. A null member counts as absent, but an empty list is present:
// {"collections":[]} gives an empty QList, not std::nullopt. The id 9007199254740993 is 2^53 + 1,
// which a double would round to 9007199254740992, so it shows that ids never pass through floating
// point. In the nesting case the outer object is one level and the arrays add maxDepth - 1, which
// makes exactly maxDepth levels, still accepted.
const DocumentCase kRecordCases[] = {
    {"EmptyObject", "{}", BaseResponse{}},
    {"CollectionsNull", R"({"collections":null})", BaseResponse{}},
    {"ErrorNull", R"({"error":null})", BaseResponse{}},
    {"CollectionsEmptyIsPresent", R"({"collections":[]})", BaseResponse{std::nullopt, QList<CollectionModel>{}}},
    {"ErrorTextCarried", R"({"error":"maintenance"})", BaseResponse{QStringLiteral("maintenance"), std::nullopt}},
    {"DesignWithOnlyId", withDesign(R"({"id":42})"), oneDesign(design(42))},
    {"DesignNullsAreAbsent", withDesign(R"({"id":null,"image":null,"video":null})"), oneDesign(design(std::nullopt))},
    {"FullDesign", withDesign(R"({"id":7,"image":"c.jpg","video":"c.mp4"})"),
     oneDesign(design(7, QStringLiteral("c.jpg"), QStringLiteral("c.mp4")))},
    {"ExtraKeysIgnoredEverywhere",
     R"({"x":[1,{"y":[null,true]}],"collections":[{"z":{"a":1.5},"title":"T","designs":[{"id":1,"w":"v","image":"a.png","tags":["k"]}]}],"n":-3})",
     BaseResponse{std::nullopt,
                  QList<CollectionModel>{
                      CollectionModel{QStringLiteral("T"), QList<DesignModel>{design(1, QStringLiteral("a.png"))}}}}},
    {"IdBeyondDoublePrecisionKeptExactly", withDesign(R"({"id":9007199254740993})"),
     oneDesign(design(Q_INT64_C(9007199254740993)))},
    {"IdInt64Max", withDesign(R"({"id":9223372036854775807})"), oneDesign(design(std::numeric_limits<qint64>::max()))},
    {"IdInt64Min", withDesign(R"({"id":-9223372036854775808})"), oneDesign(design(std::numeric_limits<qint64>::min()))},
    {"EscapesDecoded", R"({"error":"a\"b\\c\u00e9\n\ud83d\ude00"})",
     BaseResponse{QString::fromUtf8("a\"b\\c\xc3\xa9\n\xf0\x9f\x98\x80"), std::nullopt}},
    {"OrderKept", R"({"collections":[{"title":"1"},{"title":"2"},{"title":"3"}]})",
     BaseResponse{std::nullopt,
                  QList<CollectionModel>{CollectionModel{QStringLiteral("1"), std::nullopt},
                                         CollectionModel{QStringLiteral("2"), std::nullopt},
                                         CollectionModel{QStringLiteral("3"), std::nullopt}}}},
    {"IgnoredMemberNestedToJustUnderTheLimit",
     "{\"deep\":" + std::string(CatalogJson::maxDepth - 1, '[') + std::string(CatalogJson::maxDepth - 1, ']') + "}",
     BaseResponse{}},
};

// Well-formed JSON whose values have the wrong type; one wrong value fails the whole document,
// even in the last design of the last collection. An id must be written as an integer, so 1.0 and
// 1e3 fail although they are whole numbers. 9223372036854775808 is one above the qint64 maximum
// and must be refused rather than wrap around to a negative id. Null stands for an absent member
// but is not accepted as a design, a collection or the root.
const DocumentCase kTypeErrorCases[] = {
    {"StringIdOfDigits", withDesign(R"({"id":"12"})"), std::nullopt},
    {"FractionalIdOnePointZero", withDesign(R"({"id":1.0})"), std::nullopt},
    {"FractionalIdOnePointFive", withDesign(R"({"id":1.5})"), std::nullopt},
    {"ExponentId", withDesign(R"({"id":1e3})"), std::nullopt},
    {"IdAboveInt64", withDesign(R"({"id":9223372036854775808})"), std::nullopt},
    {"IdBelowInt64", withDesign(R"({"id":-9223372036854775809})"), std::nullopt},
    {"IdBoolean", withDesign(R"({"id":true})"), std::nullopt},
    {"IdObject", withDesign(R"({"id":{}})"), std::nullopt},
    {"VideoNumber", withDesign(R"({"video":5})"), std::nullopt},
    {"ImageArray", withDesign(R"({"image":["a"]})"), std::nullopt},
    {"WrongTypeInLastDesignOfLastCollection",
     R"({"collections":[{"title":"ok","designs":[{"id":1}]},{"designs":[{"id":2},{"id":3,"video":false}]}]})",
     std::nullopt},
    {"DesignNull", withDesign("null"), std::nullopt},
    {"DesignString", withDesign(R"("d.mp4")"), std::nullopt},
    {"DesignsObject", R"({"collections":[{"designs":{}}]})", std::nullopt},
    {"TitleNumber", R"({"collections":[{"title":3}]})", std::nullopt},
    {"CollectionNull", R"({"collections":[null]})", std::nullopt},
    {"CollectionsObject", R"({"collections":{}})", std::nullopt},
    {"CollectionsString", R"({"collections":"[]"})", std::nullopt},
    {"ErrorNumber", R"({"error":500})", std::nullopt},
    {"RootArray", "[]", std::nullopt},
    {"RootNull", "null", std::nullopt},
    {"RootString", R"("{}")", std::nullopt},
};

// Several faults sit under the unknown key x, because a member the records ignore must still be
// valid JSON. The nesting cases are 100000 levels deep, enough to exhaust the stack of a decoder
// that recursed without a limit. DeepNestingClosed is balanced, so depth is the one reason to
// refuse it.
const DocumentCase kInvalidJsonCases[] = {
    {"EmptyText", "", std::nullopt},
    {"OnlySpaces", "   ", std::nullopt},
    {"BadEscape", R"({"error":"\x"})", std::nullopt},
    {"RawControlCharacterInString", "{\"error\":\"a\tb\"}", std::nullopt},
    {"RawNewlineInString", "{\"error\":\"a\nb\"}", std::nullopt},
    {"TrailingCommaInObject", R"({"collections":[],})", std::nullopt},
    {"TrailingCommaInIgnoredArray", R"({"x":[1,2,]})", std::nullopt},
    {"SecondTopLevelValue", "{} {}", std::nullopt},
    {"TrailingGarbage", "{}x", std::nullopt},
    {"Truncated", R"({"collections":[{"designs":[{"id":1)", std::nullopt},
    {"InvalidUtf8InString", "{\"error\":\"\xff\xfe\"}", std::nullopt},
    {"OverlongUtf8", "{\"error\":\"\xc0\xaf\"}", std::nullopt},
    {"LoneSurrogateEscape", R"({"error":"\ud800"})", std::nullopt},
    {"SingleQuotes", "{'error':'x'}", std::nullopt},
    {"Comment", "{/* hi */}", std::nullopt},
    {"NaNLiteral", R"({"x":NaN})", std::nullopt},
    {"LeadingZeroNumber", R"({"x":012})", std::nullopt},
    {"DeepNestingInIgnoredMember", "{\"x\":" + std::string(100000, '['), std::nullopt},
    {"DeepNestingClosed", "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}", std::nullopt},
    {"DeepNestingAtRoot", std::string(100000, '['), std::nullopt},
    {"DeepObjectNesting",
     [] {
         // Opens 100000 objects and closes none, the object counterpart of the array cases above
         // it.
         std::string s;
         for (int i = 0; i < 100000; ++i)
             s += "{\"a\":";
         return s;
     }(),
     std::nullopt},
};

// A raw NUL ends nlohmann's input: whatever follows it must not be ignored.
const DocumentCase kRawNulCases[] = {
    {"AfterEmptyObject", std::string("{}\0x", 4), std::nullopt},
    {"BetweenTwoDocuments", R"({"error":"a"})" + std::string(1, '\0') + R"({"error":"b"})", std::nullopt},
    {"TrailingAlone", std::string("{}\0", 3), std::nullopt},
    {"AfterTrailingSpace", std::string("{} \0 ", 5), std::nullopt},
    {"Leading", std::string("\0{}", 3), std::nullopt},
    {"InsideString", std::string("{\"error\":\"a\0b\"}", 15), std::nullopt},
    {"EscapedNulIsText", R"({"error":"a\u0000b"})",
     BaseResponse{QStringLiteral("a") + QChar(u'\0') + u'b', std::nullopt}},
};

// The prefix, the suite and the case name combine to
// Records/DecodeDocument.MatchesExpectation/EmptyObject. As the prefix differs for each table, the
// same case name may occur in two tables.
INSTANTIATE_TEST_SUITE_P(Records, DecodeDocument, ::testing::ValuesIn(kRecordCases),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(TypeErrors, DecodeDocument, ::testing::ValuesIn(kTypeErrorCases),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(InvalidJson, DecodeDocument, ::testing::ValuesIn(kInvalidJsonCases),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(RawNul, DecodeDocument, ::testing::ValuesIn(kRawNulCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CatalogJsonLimits, RawNulFailsWithItsOffset)
{
    // The first object takes 13 bytes, offsets 0 to 12, so the NUL is at offset 13; with the two
    // bytes of the second object that makes the 16 passed here.
    const Result<BaseResponse> result = CatalogJson::decodeBaseResponse(QByteArray("{\"error\":\"a\"}\0{}", 16));
    ASSERT_TRUE(result.isFailure());
    EXPECT_TRUE(result.error().contains(QStringLiteral("NUL byte at offset 13"))) << result.error().toStdString();
}

using TestHelpers::repeated;

// For the result to be a valid JSON array, repeated has to put commas between the copies. An empty
// object is the smallest valid design, which keeps documents with many designs short.
std::string collectionOf(qsizetype designs)
{
    return R"({"designs":[)" + repeated("{}", designs) + "]}";
}

std::string catalogOf(const std::string &collections)
{
    return R"({"collections":[)" + collections + "]}";
}

// Uses one ASCII letter, so the number of characters equals the number of UTF-8 bytes that the
// text bound counts.
std::string text(qsizetype bytes)
{
    return std::string(static_cast<size_t>(bytes), 'n');
}

struct BoundCase {
    const char *name;
    std::string json;
    // A fragment, not the whole message: it tells which bound refused the document and leaves the
    // rest of the wording free to change.
    const char *error; // nullptr: within the bounds, decodes
};

void PrintTo(const BoundCase &c, std::ostream *os)
{
    *os << c.name;
}

class CatalogBounds : public ::testing::TestWithParam<BoundCase> { };

// For cases within the bounds success is enough and the records are not compared. Beyond them the
// message is checked too, so a document refused for some other reason does not pass.
TEST_P(CatalogBounds, RefusedJustBeyondAcceptedAt)
{
    const BoundCase &c = GetParam();
    const Result<BaseResponse> result = CatalogJson::decodeBaseResponse(bytes(c.json));
    if (!c.error) {
        EXPECT_TRUE(result.isSuccess()) << result.error().toStdString();
        return;
    }
    ASSERT_TRUE(result.isFailure());
    EXPECT_TRUE(result.error().contains(QString::fromUtf8(c.error))) << result.error().toStdString();
}

using CatalogJson::maxCollections;
using CatalogJson::maxDesigns;
using CatalogJson::maxDesignsPerCollection;
using CatalogJson::maxTextBytes;

// maxDesigns / maxDesignsPerCollection full collections reach the overall bound exactly only if
// the division leaves no remainder; one more design then exceeds it. That extra collection must
// still fit within maxCollections, or the other bound could answer first. The 5.6 million designs
// take about 16.8 million bytes, three for each "{}" and its comma, and must stay within
// maxDocumentSize so that the design count is what refuses them. The title case spells out 1024,
// so it has to change along with maxTextBytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogBounds,
    ::testing::Values(
        BoundCase{"CollectionsAtBound", catalogOf(repeated("{}", maxCollections)), nullptr},
        BoundCase{"CollectionsBeyond", catalogOf(repeated("{}", maxCollections + 1)), "collections at $.collections"},
        BoundCase{"DesignsPerCollectionAtBound", catalogOf(collectionOf(maxDesignsPerCollection)), nullptr},
        BoundCase{"DesignsPerCollectionBeyond", catalogOf(collectionOf(maxDesignsPerCollection + 1)),
                  "designs in one collection at $.collections[0].designs"},
        // The measured case: 5.6 million empty designs in one collection.
        BoundCase{"MillionsOfEmptyDesigns", catalogOf(collectionOf(5600000)), "designs in one collection"},
        BoundCase{"DesignsInAllAtBound",
                  catalogOf(repeated(collectionOf(maxDesignsPerCollection), maxDesigns / maxDesignsPerCollection)),
                  nullptr},
        BoundCase{"DesignsInAllBeyond",
                  catalogOf(repeated(collectionOf(maxDesignsPerCollection), maxDesigns / maxDesignsPerCollection) + ","
                            + collectionOf(1)),
                  "designs in the catalog"},
        // A later "designs" member replaces an earlier one; what was read still counts.
        BoundCase{"ReplacedListsStillCount",
                  catalogOf("{"
                            + repeated(R"("designs":[)" + repeated("{}", maxDesignsPerCollection) + "]",
                                       maxDesigns / maxDesignsPerCollection)
                            + R"(,"designs":[{}]})"),
                  "designs in the catalog"},
        BoundCase{"ErrorAtBound", R"({"error":")" + text(maxTextBytes) + R"("})", nullptr},
        BoundCase{"ErrorBeyond", R"({"error":")" + text(maxTextBytes + 1) + R"("})", "text longer than"},
        BoundCase{"TitleBeyond", catalogOf(R"({"title":")" + text(maxTextBytes + 1) + R"("})"),
                  "text longer than 1024 bytes at $.collections[0].title"},
        BoundCase{"ImageBeyond", withDesign(R"({"image":")" + text(maxTextBytes + 1) + R"("})"), "text longer than"},
        BoundCase{"VideoBeyond", withDesign(R"({"video":")" + text(maxTextBytes + 1) + R"("})"), "text longer than"},
        // Counted in UTF-8 bytes of the decoded text, not in escapes.
        BoundCase{"TwoByteCharactersBeyond", R"({"error":")" + repeated(R"(\u00e9)", maxTextBytes / 2 + 1) + R"("})",
                  "text longer than"},
        // Texts and lists the records do not keep are only bounded by the body.
        BoundCase{"IgnoredMembersUnbounded",
                  R"({"x":")" + text(maxTextBytes * 4) + R"(","y":[)" + repeated("{}", maxDesigns * 2) + "]}",
                  nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CatalogJsonLimits, FavouriteListsAreNotBoundLikeTheCatalog)
{
    // The user's own list: refusing it would empty it.
    const std::string longName = text(maxTextBytes * 2);
    // Exceeds two catalog bounds at once: one design more than a collection may hold, each with a
    // video text of twice maxTextBytes. Both must be let through by decodeDesignList.
    const Result<QList<DesignModel>> result = CatalogJson::decodeDesignList(
        bytes("[" + repeated(R"({"video":")" + longName + R"("})", maxDesignsPerCollection + 1) + "]"));
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    EXPECT_EQ(result.value().size(), maxDesignsPerCollection + 1);
}

TEST(CatalogJsonLimits, RawNulInAFavouriteListFails)
{
    // What precedes the NUL is a complete list in both samples. A decoder that stopped there would
    // report success and silently lose the rest, such as the design with id 2. The lengths 6 and
    // 21 count the NUL.
    for (const QByteArray &stored : {QByteArray("[]\0[1]", 6), QByteArray("[{\"id\":1}]\0[{\"id\":2}]", 21)}) {
        SCOPED_TRACE(stored.toStdString());
        EXPECT_TRUE(CatalogJson::decodeDesignList(stored).isFailure());
    }
}

// The brackets are balanced, so the text is valid JSON. Looking for "nesting" in the error shows
// that the depth limit refused it, not a syntax error.
TEST(CatalogJsonLimits, DeepNestingFailsWithANestingError)
{
    // Inside a member the records ignore, so only the depth limit can stop it.
    const Result<BaseResponse> result
        = CatalogJson::decodeBaseResponse(bytes("{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}"));
    ASSERT_TRUE(result.isFailure());
    EXPECT_TRUE(result.error().contains(QStringLiteral("nesting"))) << result.error().toStdString();
}

// Indexes in the path count from zero: the string id "3" belongs to the second design of the
// second collection, hence collections[1].designs[1].
TEST(CatalogJsonLimits, TypeErrorNamesWhereItHappened)
{
    const Result<BaseResponse> result = CatalogJson::decodeBaseResponse(
        R"({"collections":[{"designs":[{"id":1}]},{"designs":[{"id":2},{"id":"3"}]}]})");
    ASSERT_TRUE(result.isFailure());
    EXPECT_TRUE(result.error().contains(QStringLiteral("$.collections[1].designs[1].id")))
        << result.error().toStdString();
}

TEST(CatalogJsonLimits, OversizedDocumentFailsUnread)
{
    // Valid JSON padded past the bound: the size alone makes it fail.
    QByteArray huge(CatalogJson::maxDocumentSize + 1, ' ');
    huge[0] = '{';
    huge[huge.size() - 1] = '}';
    const Result<BaseResponse> result = CatalogJson::decodeBaseResponse(huge);
    EXPECT_TRUE(result.isFailure());

    // Same shape as the oversized document but one byte shorter, exactly maxDocumentSize. Its
    // success shows that the bound is inclusive and that the padding is not what made the other
    // one fail.
    QByteArray atLimit(CatalogJson::maxDocumentSize, ' ');
    atLimit[0] = '{';
    atLimit[atLimit.size() - 1] = '}';
    EXPECT_TRUE(CatalogJson::decodeBaseResponse(atLimit).isSuccess());
}

struct ListCase {
    const char *name;
    // A plain C string is measured up to its first NUL, so a case with a raw NUL cannot go in this
    // table; RawNulInAFavouriteListFails covers those with explicit lengths.
    const char *json;
    // std::nullopt means that decoding must fail, which differs from an empty list, the expected
    // result for "[]".
    std::optional<QList<DesignModel>> expected;
};

void PrintTo(const ListCase &c, std::ostream *os)
{
    *os << c.name;
}

class DecodeDesignList : public ::testing::TestWithParam<ListCase> { };

TEST_P(DecodeDesignList, MatchesExpectation)
{
    const ListCase &c = GetParam();
    const Result<QList<DesignModel>> result = CatalogJson::decodeDesignList(QByteArray(c.json));
    if (!c.expected) {
        EXPECT_TRUE(result.isFailure());
        return;
    }
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    EXPECT_EQ(result.value(), *c.expected);
}

// The elements obey the same rules as designs in a catalog: a null or a number is no design, and a
// string id is refused. One bad element fails the whole list instead of being skipped.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeDesignList,
                         ::testing::Values(ListCase{"Empty", "[]", QList<DesignModel>{}},
                                           ListCase{"TwoDesigns", R"([{"id":1,"video":"a.mp4"},{"image":"b.png"}])",
                                                    QList<DesignModel>{design(1, std::nullopt, QStringLiteral("a.mp4")),
                                                                       design(std::nullopt, QStringLiteral("b.png"))}},
                                           ListCase{"ObjectInsteadOfArray", R"({"id":1})", std::nullopt},
                                           ListCase{"NullElement", "[null]", std::nullopt},
                                           ListCase{"NumberElement", "[1]", std::nullopt},
                                           ListCase{"StringId", R"([{"id":"1"}])", std::nullopt},
                                           ListCase{"NotJson", "favourites", std::nullopt}),
                         [](const auto &info) { return std::string(info.param.name); });

// The output is parsed again before comparing, so key order and spacing do not matter. An absent
// field must leave no key at all; a null member would make the objects unequal.
TEST(CatalogJsonEncode, AbsentFieldsAreLeftOut)
{
    const nlohmann::json onlyId = nlohmann::json::parse(CatalogJson::encode(design(123)).toStdString());
    EXPECT_EQ(onlyId, nlohmann::json::parse(R"({"id":123})"));

    const nlohmann::json nothing = nlohmann::json::parse(CatalogJson::encode(design(std::nullopt)).toStdString());
    EXPECT_EQ(nothing, nlohmann::json::object());

    // A collection with neither title nor designs becomes {}, while the list holding it is still
    // written and the absent error is not.
    const nlohmann::json response = nlohmann::json::parse(
        CatalogJson::encode(BaseResponse{std::nullopt, QList<CollectionModel>{CollectionModel{}}}).toStdString());
    EXPECT_EQ(response, nlohmann::json::parse(R"({"collections":[{}]})"));
}

TEST(CatalogJsonEncode, IdWrittenAsExactInteger)
{
    // Searches the raw text for the digits of 2^53 + 1. An id that had passed through a double
    // would come out as 9007199254740992 and not be found.
    const QByteArray text = CatalogJson::encode(design(Q_INT64_C(9007199254740993)));
    EXPECT_TRUE(text.contains("9007199254740993")) << text.toStdString();
}

TEST(CatalogJsonRoundTrip, DesignListsComeBackEqual)
{
    // Covers the empty list, a design without any field, duplicates that must not be merged, both
    // ends of the qint64 range, and an id of 0, which must not be taken for an absent one. The
    // last text contains a NUL character, which the encoder has to write as an escape because
    // decodeDesignList refuses a raw one.
    const QList<QList<DesignModel>> lists = {
        {},
        {design(std::nullopt)},
        {design(1), design(1), design(std::nullopt, QStringLiteral("only-image.png"))},
        {design(Q_INT64_C(9007199254740993), QStringLiteral("a.png"), QStringLiteral("a.mp4")),
         design(std::numeric_limits<qint64>::min()), design(std::numeric_limits<qint64>::max()), design(0)},
        {design(5, QStringLiteral(""),
                QString::fromUtf8("quote\" back\\ nl\n tab\t nul") + QChar(u'\0')
                    + QString::fromUtf8(" \xc3\xa9 \xf0\x9f\x8e\xa5"))},
    };
    for (const QList<DesignModel> &list : lists) {
        const QByteArray encoded = CatalogJson::encode(list);
        const Result<QList<DesignModel>> decoded = CatalogJson::decodeDesignList(encoded);
        ASSERT_TRUE(decoded.isSuccess()) << encoded.toStdString() << ": " << decoded.error().toStdString();
        EXPECT_EQ(decoded.value(), list) << encoded.toStdString();
    }
}

// Two collections differ in a way that is easily lost: one has a present but empty design list,
// the other has none. Encoding both alike would make the final comparison fail.
TEST(CatalogJsonRoundTrip, CatalogComesBackEqual)
{
    const BaseResponse catalog{
        QStringLiteral("note"),
        QList<CollectionModel>{
            CollectionModel{
                QStringLiteral("Neon"),
                QList<DesignModel>{design(1, QStringLiteral("n1.jpg"), QStringLiteral("n1.mp4")), design(2)}},
            CollectionModel{std::nullopt, QList<DesignModel>{}},
            CollectionModel{QStringLiteral("Empty"), std::nullopt},
        }};
    const Result<BaseResponse> decoded = CatalogJson::decodeBaseResponse(CatalogJson::encode(catalog));
    ASSERT_TRUE(decoded.isSuccess()) << decoded.error().toStdString();
    EXPECT_EQ(decoded.value(), catalog);
}

// Builds the records directly instead of decoding them, so the decoder's bounds do not limit the
// sizes. Ids run on across collections: with 2 collections of 3 designs, the last has c = 1 and d
// = 2 and gets 1 * 3 + 2 = 5. With designsEach 0 the design lists are present but empty.
BaseResponse catalogOfSize(qsizetype collections, qsizetype designsEach)
{
    QList<CollectionModel> list;
    for (qsizetype c = 0; c < collections; ++c) {
        QList<DesignModel> designs;
        for (qsizetype d = 0; d < designsEach; ++d)
            designs.append(design(c * designsEach + d, QStringLiteral("cover.jpg"), QStringLiteral("loop.mp4")));
        list.append(CollectionModel{QStringLiteral("Collection %1").arg(c), designs});
    }
    return BaseResponse{std::nullopt, list};
}

// The uncut text that describe is measured against, taken from the QDebug operator. The temporary
// QDebug is destroyed at the end of its statement, so text is complete before it is read; trimmed
// drops any whitespace at the ends.
QString debugForm(const BaseResponse &response)
{
    QString text;
    QDebug(&text).nospace() << response;
    return text.trimmed();
}

TEST(CatalogDescription, SmallCatalogsDescribedInFull)
{
    // Each of these must have a debug form of at most maxDescriptionLength characters, or describe
    // would cut it and the equality below would fail. In the third catalog the {} after "T" is an
    // absent design list, not an empty one.
    const BaseResponse catalogs[] = {
        BaseResponse{},
        BaseResponse{QStringLiteral("note"), QList<CollectionModel>{}},
        BaseResponse{std::nullopt, QList<CollectionModel>{CollectionModel{}, CollectionModel{QStringLiteral("T"), {}}}},
        catalogOfSize(2, 3),
    };
    for (const BaseResponse &catalog : catalogs) {
        EXPECT_EQ(describe(catalog), debugForm(catalog));
        EXPECT_LE(describe(catalog).size(), maxDescriptionLength);
    }
}

TEST(CatalogDescription, LargeCatalogCutWithItsCounts)
{
    // The sizes make the text long in different ways: many designs in one collection, many in
    // several, and 200 collections with no designs at all, where the collections alone must force
    // the cut.
    const struct {
        qsizetype collections;
        qsizetype designsEach;
    } sizes[] = {{1, 40}, {10, 1000}, {200, 0}, {1, 100000}};
    for (const auto &size : sizes) {
        // Folds both sizes into one number for the failure output, for example 10 * 100000 + 1000
        // = 1001000 for the second case.
        SCOPED_TRACE(size.collections * 100000 + size.designsEach);
        const BaseResponse catalog = catalogOfSize(size.collections, size.designsEach);
        const QString full = debugForm(catalog);
        ASSERT_GT(full.size(), maxDescriptionLength); // the case is one that needs cutting
        const QString text = describe(catalog);
        // The counts cover the whole catalog, not just the part that is shown: 10 collections of
        // 1000 designs must give "10 collections, 10000 designs in all".
        const QString counts = QStringLiteral("(cut; %1 collections, %2 designs in all)")
                                   .arg(size.collections)
                                   .arg(size.collections * size.designsEach);
        EXPECT_TRUE(text.endsWith(counts)) << text.right(100).toStdString();
        // The 80 extra characters leave room for the counts, at most 43 characters with these
        // sizes, and whatever joins them to the cut text.
        EXPECT_LE(text.size(), maxDescriptionLength + 80);
        // The first part is the start of the full description.
        EXPECT_TRUE(full.startsWith(text.left(maxDescriptionLength)));
    }
}

TEST(CatalogDescription, HostileTextStaysOnOneLine)
{
    // The raw literal passes the backslash escapes on to the decoder, which turns them into real
    // control characters in the records. describe must therefore escape them itself to keep its
    // text on one line.
    const Result<BaseResponse> decoded
        = CatalogJson::decodeBaseResponse(R"({"error":"line1\nline2\r\u0000","collections":[{"title":"x\ny"}]})");
    ASSERT_TRUE(decoded.isSuccess());
    const QString text = describe(decoded.value());
    EXPECT_FALSE(text.contains(u'\n')) << text.toStdString();
    EXPECT_FALSE(text.contains(u'\r')) << text.toStdString();
    // Without this check, a describe that simply dropped the error text would pass too.
    EXPECT_TRUE(text.contains(QStringLiteral("line1"))) << text.toStdString();
}

} // namespace
