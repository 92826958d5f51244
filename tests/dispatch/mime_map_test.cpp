/*
 * Checks two routes by which mail headers become flat name and value pairs. Host lists of linked
 * blocks go through Map, which calls PrepareDispatchData, flattens the items and then asks them
 * for the file name. Raw header strings go through ConvertMimeToQdrxFormat, which splits off the
 * parameters itself. On both routes a parameter appears as header/parameter, but the rules for
 * capitals, repeats and the choice of file name differ, so an expectation from one route can't be
 * carried over to the other.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/FilterDispatcher.h"
#include "rules/MimeItems.h"
#include "settings/qx_Str2Pair.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs ToPairs(const QxHeaderList& list)
{
    Pairs out;
    for (const auto& [name, value] : list)
        out.emplace_back(name.data, value.data);
    return out;
}

// A host list written by hand, so that names keep their capitals and
// values may be null.
struct RawHeader {
    const char* name;
    const char* value;
    std::vector<std::pair<const char*, const char*>> params;
};

// Lays headers out in blocks of ten slots, each slot with its own chain of parameter blocks, also
// ten to a block. With 12 headers, the one at index 11 lands in slot 1 of the second block. The
// object owns the blocks but not the strings, so it and the strings must outlive each use of
// get().
class RawList {
public:
    explicit RawList(const std::vector<RawHeader>& headers)
    {
        tagQxSStr2PairLink* block = nullptr;
        for (size_t i = 0; i < headers.size(); ++i) {
            if (i % 10 == 0) {
                blocks.push_back(std::make_unique<tagQxSStr2PairLink>());
                // The raw link stays valid when the vector grows, because only the unique_ptr
                // moves and not the block it points to.
                if (block)
                    block->next = blocks.back().get();
                block = blocks.back().get();
            }
            const size_t slot = i % 10;
            // The list fields are pointers to non-const char, yet these may point at string
            // literals, so nobody may write through them.
            block->name[slot] = const_cast<char*>(headers[i].name);
            block->value[slot] = const_cast<char*>(headers[i].value);
            tagQxSPairLink* pairs = nullptr;
            // The first parameter block is hung on the header's slot and later ones on the block
            // before. pairs starts as null for each header, which is what tells the two cases
            // apart.
            for (size_t p = 0; p < headers[i].params.size(); ++p) {
                if (p % 10 == 0) {
                    params.push_back(std::make_unique<tagQxSPairLink>());
                    if (pairs)
                        pairs->next = params.back().get();
                    else
                        block->params[slot] = params.back().get();
                    pairs = params.back().get();
                }
                pairs->key[p % 10] = const_cast<char*>(headers[i].params[p].first);
                pairs->value[p % 10] = const_cast<char*>(headers[i].params[p].second);
            }
        }
    }
    // A list without headers has no block, so it looks the same as a null list.
    const tagQxSStr2PairLink* get() const { return blocks.empty() ? nullptr : blocks.front().get(); }

private:
    std::vector<std::unique_ptr<tagQxSStr2PairLink>> blocks;
    std::vector<std::unique_ptr<tagQxSPairLink>> params;
};

// What the host list route yields: the flattened pairs in list order, the charset and the chosen
// file name.
struct Mapped {
    Pairs flat;
    std::string charset;
    std::string fileName;
};

// Runs the whole host list route and expects PrepareDispatchData to succeed for whatever list it
// gets, null included.
Mapped Map(const tagQxSStr2PairLink* list)
{
    CFilterDispatcher dispatcher;
    // A made-up pointer that is only compared, here and after the call. It must come back
    // unchanged and can't be dereferenced.
    CClassifyInfo* info = reinterpret_cast<CClassifyInfo*>(0x1234);
    QxMimeItemMap items;
    // The old text shows that the output is overwritten even when no charset is found; the file
    // name below starts the same way.
    cString charset("stale");
    EXPECT_TRUE(dispatcher.PrepareDispatchData(0, list, info, items, charset));
    EXPECT_EQ(info, reinterpret_cast<CClassifyInfo*>(0x1234));
    QxHeaderList flat;
    FlattenMimeItems(items, flat);
    cString fileName("stale");
    GetFileNameFromMimeItems(fileName, items);
    return {ToPairs(flat), charset.data, fileName.data};
}

TEST(MimeMap, CapitalNamesLowerCasedAndOrdered)
{
    RawList list({{"Subject", "Hello", {}},
                  {"Content-Type", "application/pdf", {{"Name", "A.pdf"}}},
                  {"Content-Disposition", "attachment", {{"FileName", "B.pdf"}}}});
    const Mapped m = Map(list.get());
    // The order is that of the lower-cased keys and not of the list: Subject went in first and
    // comes out last. Parameter names lose their capitals too, while values such as A.pdf keep
    // theirs.
    EXPECT_EQ(m.flat, (Pairs{{"content-disposition", "attachment"},
                             {"content-disposition/filename", "B.pdf"},
                             {"content-type", "application/pdf"},
                             {"content-type/name", "A.pdf"},
                             {"subject", "Hello"}}));
    // With both present and different, the name of the content type goes before the filename of
    // the disposition.
    EXPECT_EQ(m.fileName, "A.pdf");
    EXPECT_EQ(m.charset, "");
}

TEST(MimeMap, RepeatsJoinWithLineFeedAndMergeParameters)
{
    RawList list({{"Content-Type", "text/plain", {{"charset", "a"}}},
                  {"content-type", "text/html", {{"Charset", "b"}, {"name", "x"}}}});
    const Mapped m = Map(list.get());
    // The two headers differ only in capitals and so count as one. charset occurs in both and is
    // joined like the header value; name occurs once and stays without a line feed.
    EXPECT_EQ(m.flat, (Pairs{{"content-type", "text/plain\ntext/html"},
                             {"content-type/charset", "a\nb"},
                             {"content-type/name", "x"}}));
    EXPECT_EQ(m.charset, "a\nb");
}

struct NameCase {
    const char* name;
    const char* typeName;    // null: no name parameter
    const char* disposition; // null: no filename parameter
    Pairs params;            // the parameter pairs flattened
    std::string fileName;
};

class MimeMapFileNames : public testing::TestWithParam<NameCase> {};

TEST_P(MimeMapFileNames, DedupAndChoice)
{
    const NameCase& c = GetParam();
    // Both headers are there in every case, even without parameters, so a case varies nothing but
    // the parameters.
    RawHeader type{"Content-Type", "t", {}};
    RawHeader disposition{"Content-Disposition", "d", {}};
    if (c.typeName)
        type.params.push_back({"name", c.typeName});
    if (c.disposition)
        disposition.params.push_back({"filename", c.disposition});
    RawList list({type, disposition});
    Pairs params;
    // Keeps only keys with a slash, which leaves out the two bare headers. The loop may run over a
    // member of the temporary, because binding to flat keeps the whole Mapped alive.
    for (const auto& p : Map(list.get()).flat)
        if (p.first.find('/') != std::string::npos)
            params.push_back(p);
    EXPECT_EQ(params, c.params);
    EXPECT_EQ(Map(list.get()).fileName, c.fileName);
}

// The filename is dropped only when it equals the name byte for byte: a.pdf twice leaves one pair,
// a.pdf and A.pdf leave two. The chosen file name is the filename only when there is no name.
INSTANTIATE_TEST_SUITE_P(
    Table, MimeMapFileNames,
    testing::Values(
        NameCase{"EqualKeepsOnlyName", "a.pdf", "a.pdf", {{"content-type/name", "a.pdf"}}, "a.pdf"},
        NameCase{"DifferentKeepsBoth", "a.pdf", "b.pdf",
                 {{"content-disposition/filename", "b.pdf"}, {"content-type/name", "a.pdf"}}, "a.pdf"},
        NameCase{"CaseDiffersKeepsBoth", "a.pdf", "A.pdf",
                 {{"content-disposition/filename", "A.pdf"}, {"content-type/name", "a.pdf"}}, "a.pdf"},
        NameCase{"OnlyFilename", nullptr, "b.pdf", {{"content-disposition/filename", "b.pdf"}}, "b.pdf"},
        NameCase{"Neither", nullptr, nullptr, {}, ""}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(MimeMap, CharsetOnlyFromContentType)
{
    // A charset on another header doesn't count, even though the content type has none of its own.
    RawList onlyDisposition({{"Content-Disposition", "x", {{"charset", "utf-8"}}}, {"Content-Type", "text/plain", {}}});
    EXPECT_EQ(Map(onlyDisposition.get()).charset, "");
    RawList inType(std::vector<RawHeader>{{"Content-Type", "text/plain", {{"CHARSET", "ISO-8859-1"}}}});
    EXPECT_EQ(Map(inType.get()).charset, "ISO-8859-1");
}

TEST(MimeMap, EmptyNamesAddNothingNullValuesAreEmpty)
{
    // An empty header name drops the header with its parameters, and an empty parameter name drops
    // that parameter. A null value still makes a pair, with an empty value.
    RawList list({{"", "lost", {{"p", "q"}}},
                  {"X-A", nullptr, {{"", "lost too"}, {"k", nullptr}}}});
    EXPECT_EQ(Map(list.get()).flat, (Pairs{{"x-a", ""}, {"x-a/k", ""}}));
}

TEST(MimeMap, LowerCasingTouchesAsciiOnly)
{
    // Z becomes z, but the byte C4 stays as it is; lower-casing by a Latin-1 locale would turn it
    // into E4.
    RawList list(std::vector<RawHeader>{{"X-\xC4Z", "v", {}}});
    EXPECT_EQ(Map(list.get()).flat, (Pairs{{"x-\xC4z", "v"}}));
}

TEST(MimeMap, HostListOverSeveralBlocks)
{
    // The deleter returns the list through its own free function, also when an ASSERT leaves the
    // test early.
    std::unique_ptr<tagQxSStr2PairLink, decltype(&freeStr2PairLink)> list(allocStr2PairLink(), freeStr2PairLink);
    ASSERT_TRUE(list);
    std::string params;
    for (int i = 0; i < 12; ++i)
        params += "p" + std::to_string(i) + "\tv\t";
    for (int i = 0; i < 12; ++i) {
        const std::string field = "h" + std::string(1, char('a' + i)) + "\tvalue";
        // Only the last header gets parameters, so they hang on a slot in a later block than the
        // first.
        ASSERT_TRUE(addStr2Pair(list.get(), field.c_str(), i == 11 ? params.c_str() : nullptr));
    }
    ASSERT_TRUE(list->next);
    const Pairs flat = Map(list.get()).flat;
    // 12 headers and 12 parameters make 24 pairs. The parameters sort as text, p0, p1, p10, p11,
    // p2 and so on, which is why the last one is p9 and not p11.
    ASSERT_EQ(flat.size(), 24u);
    EXPECT_EQ(flat[0].first, "ha");
    EXPECT_EQ(flat[11].first, "hl");
    EXPECT_EQ(flat[12].first, "hl/p0");
    EXPECT_EQ(flat[23].first, "hl/p9");
}

TEST(MimeMap, NullListGivesNothing)
{
    const Mapped m = Map(nullptr);
    EXPECT_TRUE(m.flat.empty());
    EXPECT_EQ(m.charset, "");
    EXPECT_EQ(m.fileName, "");
}

// One raw header map, with the pairs it must give in exact order and the file name taken from
// them.
struct EmbeddedCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> headers;
    Pairs pairs;
    std::string fileName;
};

class MimeMapEmbedded : public testing::TestWithParam<EmbeddedCase> {};

// Headers come out in key order and not in the order of insertion, so the disposition precedes the
// content type. The last name or filename met on the way becomes the file name.
TEST_P(MimeMapEmbedded, PairsAndFileName)
{
    const EmbeddedCase& c = GetParam();
    QxEmbeddedHeaderMap headers;
    for (const auto& [k, v] : c.headers)
        headers[k] = v;
    CFilterEmbeddedAttachment part;
    EXPECT_TRUE(CFilterDispatcher().ConvertMimeToQdrxFormat(headers, part));
    EXPECT_EQ(ToPairs(part.headers), c.pairs);
    EXPECT_EQ(std::string(part.fileName.data), c.fileName);
}

// Parameter names keep their spelling here: Name or "name " still makes a pair but gives no file
// name. Repeated parameters stay separate pairs. A segment without an equals sign becomes a
// further pair under the bare header name, blanks included. Inside quotes a semicolon doesn't
// split, and a backslash keeps the next quote from closing but stays in the value. For example,
// name="a\";b.exe" gives a\";b.exe.
INSTANTIATE_TEST_SUITE_P(
    Table, MimeMapEmbedded,
    testing::Values(
        EmbeddedCase{"QuotedNameWithBlank",
                     {{"content-type", "application/octet-stream; name=\"a b.pdf\""}},
                     {{"content-type", "application/octet-stream"}, {"content-type/name", "a b.pdf"}},
                     "a b.pdf"},
        EmbeddedCase{"CapitalNameNoFileName",
                     {{"content-type", "application/octet-stream; Name=x"}},
                     {{"content-type", "application/octet-stream"}, {"content-type/Name", "x"}},
                     ""},
        EmbeddedCase{"BlankBeforeEqualsKept",
                     {{"content-type", "t; name =x"}},
                     {{"content-type", "t"}, {"content-type/name ", "x"}},
                     ""},
        EmbeddedCase{"DoubledQuotesStripped", {{"content-type", "t; name=\"\"x\"\""}},
                     {{"content-type", "t"}, {"content-type/name", "x"}}, "x"},
        EmbeddedCase{"LaterNameWins", {{"content-type", "t; name=first; name=second"}},
                     {{"content-type", "t"}, {"content-type/name", "first"}, {"content-type/name", "second"}},
                     "second"},
        EmbeddedCase{"KeyOrderDecidesFileName",
                     {{"content-type", "t; name=fromtype"}, {"content-disposition", "attachment; filename=fromdisp"}},
                     {{"content-disposition", "attachment"},
                      {"content-disposition/filename", "fromdisp"},
                      {"content-type", "t"},
                      {"content-type/name", "fromtype"}},
                     "fromtype"},
        EmbeddedCase{"SegmentWithoutEquals", {{"content-type", "a; b ;c=d"}},
                     {{"content-type", "a"}, {"content-type", " b "}, {"content-type/c", "d"}}, ""},
        EmbeddedCase{"WholeValue", {{"subject", "just text"}}, {{"subject", "just text"}}, ""},
        EmbeddedCase{"EmptyValue", {{"x-empty", ""}}, {{"x-empty", ""}}, ""},
        EmbeddedCase{"TrailingBackslashKept", {{"content-disposition", "a; filename=x\\"}},
                     {{"content-disposition", "a"}, {"content-disposition/filename", "x\\"}}, "x\\"},
        EmbeddedCase{"NoRfc2231Decoding", {{"content-type", "t; name*=utf-8''a%20b"}},
                     {{"content-type", "t"}, {"content-type/name*", "utf-8''a%20b"}}, ""},
        EmbeddedCase{"QuotedSemicolon", {{"content-type", "t; name=\"a;b.exe\""}},
                     {{"content-type", "t"}, {"content-type/name", "a;b.exe"}}, "a;b.exe"},
        EmbeddedCase{"EscapedQuoteInQuotes", {{"content-type", "t; name=\"a\\\";b.exe\"; x=1"}},
                     {{"content-type", "t"}, {"content-type/name", "a\\\";b.exe"}, {"content-type/x", "1"}},
                     "a\\\";b.exe"},
        EmbeddedCase{"UnclosedQuoteRunsToEnd", {{"content-type", "t; name=\"abc; x=y"}},
                     {{"content-type", "t"}, {"content-type/name", "abc; x=y"}}, "abc; x=y"}),
    [](const testing::TestParamInfo<EmbeddedCase>& info) { return std::string(info.param.name); });

} // namespace
