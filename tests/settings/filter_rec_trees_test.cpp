/*
 * Checks how the expressions of a content analysis become trees and how those trees reach a filter
 * record. List cases build an Analysis on the stack, pass its tagQxSLexAnalysis to
 * qx_ExpTree_ParseList, look into the returned vector and free it. Record cases go through the
 * composing and freeing functions of the content filter instead. The default separators and the
 * convert hook outlive a test, so the cases that set them reset them. Two further cases run the
 * separator normaliser and the ASCII lower-casing on plain buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "expr/QxExpTree.h"
#include "settings/qx_fs_ExpTrees.h"
#include "settings/qx_fs_FilterStruc.h"
#include "support/fs_alloc_fault.h"

namespace {

struct Expr {
    uint32_t enable;
    uint32_t caseSensitive;
    uint32_t synonym;
    const char* text;
};

// An analysis over given expressions; the texts stay owned by the test.
struct Analysis {
    explicit Analysis(std::vector<Expr> list, const char* separator = "")
    {
        for (const Expr& e : list)
            entries.push_back({e.enable, e.caseSensitive, e.synonym, const_cast<char*>(e.text), 1});
        // The pointer is taken after the last push_back, which may move the buffer. A copied
        // Analysis would still point into the first one's vector.
        a.f_vecExpression = {entries.data(), static_cast<int32_t>(entries.size())};
        a.wtrSeparator = const_cast<char*>(separator);
        a.uiNearness = 7;
        a.uiOccurrence = 3;
    }
    std::vector<tagQxSExpression> entries;
    tagQxSLexAnalysis a{};
};

class DefaultSeparators : public ::testing::Test {
protected:
    void SetUp() override { qx_SetDefaultSeparators(" \t\n\r,."); }
    void TearDown() override { qx_SetDefaultSeparators(""); }
};

// The class a tree puts between words shows the separators it was given.
std::string SeparatorsOf(const QxExpTree* tree)
{
    std::string cls = tree->separatorClass;
    // Drops one character in front and two behind: a nine-character class yields the six
    // separators of the first case. The class must have at least three characters.
    return cls.substr(1, cls.size() - 3);
}

TEST_F(DefaultSeparators, AnalysisSeparatorsJoinTheDefaults)
{
    // Expected texts are the union with the defaults in unsigned byte order, without repeats: ";"
    // (59) lands behind "." (46), and 0xE9 comes last, where signed chars would put it first.
    const struct {
        const char* own;
        std::string expected;
    } cases[] = {
        {", .", "\t\n\r ,."},
        {";", "\t\n\r ,.;"},
        {"", "\t\n\r ,."},
        {nullptr, "\t\n\r ,."},
        {"\xE9;", "\t\n\r ,.;\xE9"},
    };
    for (const auto& c : cases) {
        Analysis x({{1, 0, 0, "word"}}, c.own);
        QxExpTreeVec* vec = qx_ExpTree_ParseList(x.a);
        ASSERT_NE(vec, nullptr);
        ASSERT_NE(vec->trees[0], nullptr);
        EXPECT_EQ(SeparatorsOf(vec->trees[0]), c.expected) << (c.own ? c.own : "(null)");
        qx_ExpTreeVec_Free(vec);
    }
}

TEST(ExpTreeList, DefaultSeparatorsAreEmptyUntilSet)
{
    EXPECT_EQ(qx_GetDefaultSeparators().length, 0);
    qx_SetDefaultSeparators("ab");
    EXPECT_STREQ(qx_GetDefaultSeparators().data, "ab");
    qx_SetDefaultSeparators(nullptr);
    EXPECT_EQ(qx_GetDefaultSeparators().length, 0);
}

TEST(ExpTreeList, NullSlotsForDisabledMissingAndBlank)
{
    Analysis x({{0, 0, 0, "off"}, {1, 0, 0, nullptr}, {1, 0, 0, ""}, {1, 0, 0, " \t\r\n "}, {1, 0, 0, "  on"}});
    QxExpTreeVec* vec = qx_ExpTree_ParseList(x.a);
    ASSERT_NE(vec, nullptr);
    // The count is that of the entries, and tree i belongs to entry i; a skipped expression leaves
    // null instead of moving the others up.
    ASSERT_EQ(vec->count, 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(vec->trees[i], nullptr) << i;
    ASSERT_NE(vec->trees[4], nullptr);
    EXPECT_STREQ(vec->trees[4]->textBuffer, "on");  // leading blanks skipped
    qx_ExpTreeVec_Free(vec);

    Analysis empty({});
    vec = qx_ExpTree_ParseList(empty.a);
    ASSERT_NE(vec, nullptr);
    EXPECT_EQ(vec->count, 0u);
    qx_ExpTreeVec_Free(vec);
}

struct SeenParse {
    uint32_t nearness = 0, occurrence = 0;
    const QxSynonymList* synonyms = nullptr;
};
std::vector<SeenParse> g_seen;

bool RecordConvert(QxExpTree*, uint32_t nearness, uint32_t occurrence, const QxSynonymList* synonyms)
{
    g_seen.push_back({nearness, occurrence, synonyms});
    return true;
}

TEST(ExpTreeList, ParseGetsAnalysisValuesAndSynonymsOnlyWhenAsked)
{
    Analysis x({{1, 0, 1, "a"}, {1, 5, 0, "b"}});
    g_seen.clear();
    qx_ExpTree_SetConvertHook(RecordConvert);
    QxExpTreeVec* vec = qx_ExpTree_ParseList(x.a);
    // The hook is removed before the first ASSERT, which returns from the test on failure and
    // would leave it installed for later ones.
    qx_ExpTree_SetConvertHook(nullptr);
    ASSERT_NE(vec, nullptr);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].nearness, 7u);
    EXPECT_EQ(g_seen[0].occurrence, 3u);
    EXPECT_EQ(g_seen[0].synonyms, &x.a.f_map_wtrSynonyms);
    EXPECT_EQ(g_seen[1].synonyms, nullptr);
    EXPECT_EQ(vec->trees[0]->caseSensitive, 0);
    // The entry's flag 5 is stored as 1.
    EXPECT_EQ(vec->trees[1]->caseSensitive, 1);
    qx_ExpTreeVec_Free(vec);
}

TEST(ExpTreeList, OneBadExpressionFailsTheRecordAndKeepsItsField)
{
    tagQxExpParm entries[] = {{0, 1, 0, 1, const_cast<char*>("good")}, {0, 1, 0, 1, const_cast<char*>("other")}};
    tagQxExpVecParm parm{2, entries};
    tagQxSContentFilter* r = qx_fs_ComposeContentFilterStruc({}, 1, "", 0, "", &parm, 10, 5, 1, 0);
    ASSERT_NE(r, nullptr);
    QxExpTreeSet* before = r->pExpTreeSet;
    ASSERT_NE(before, nullptr);

    char bad[] = ".AND.";
    char* kept = r->fLexAnalysis.f_vecExpression.entries[1].op_wtrExpression;
    r->fLexAnalysis.f_vecExpression.entries[1].op_wtrExpression = bad;
    // Entry 0 still parses, so entry 1 alone makes the build fail, and the record keeps its old
    // set.
    EXPECT_EQ(qx_fs_BuildContentExpTrees(r), -1);
    EXPECT_EQ(r->pExpTreeSet, before);

    r->fLexAnalysis.f_vecExpression.entries[1].op_wtrExpression = kept;
    ASSERT_EQ(qx_fs_BuildContentExpTrees(r), 0);
    EXPECT_NE(r->pExpTreeSet, before);
    // A successful build replaces the pointer without freeing the old set, so whoever rebuilds has
    // to free it.
    qx_ExpTreeSet_Free(before);
    EXPECT_TRUE(qx_fs_FreeContentFilterStruc(r));

    // A malformed expression at composition gives no record.
    entries[1].Expression = bad;
    EXPECT_EQ(qx_fs_ComposeContentFilterStruc({}, 1, "", 0, "", &parm, 10, 5, 1, 0), nullptr);
}

TEST(ExpTreeList, DisabledOnlyRecordBuilds)
{
    // Disabled text is not parsed: ".AND." fails the test above when enabled, yet here it just
    // leaves a null tree.
    tagQxExpParm entries[] = {{0, 0, 0, 1, const_cast<char*>(".AND.")}, {0, 0, 0, 1, const_cast<char*>("x")}};
    tagQxExpVecParm parm{2, entries};
    tagQxSContentFilter* r = qx_fs_ComposeContentFilterStruc({}, 1, "", 0, "", &parm, 10, 5, 1, 0);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->pExpTreeSet->slots[0], nullptr);
    EXPECT_EQ(r->pExpTreeSet->slots[0]->count, 2u);
    EXPECT_EQ(r->pExpTreeSet->slots[0]->trees[0], nullptr);
    EXPECT_EQ(r->pExpTreeSet->slots[0]->trees[1], nullptr);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(r->pExpTreeSet->slots[i], nullptr);
    EXPECT_TRUE(qx_fs_FreeContentFilterStruc(r));
}

TEST(ExpTreeList, BuildersRefuseNullAndSizeSetsNull)
{
    EXPECT_EQ(qx_fs_BuildContentExpTrees(nullptr), -1);
    EXPECT_EQ(qx_fs_BuildAttachmentExpTrees(nullptr), -1);
    EXPECT_EQ(qx_fs_BuildRivazidiExpTrees(nullptr), -1);
    EXPECT_EQ(qx_fs_BuildSizeExpTrees(nullptr), 0);
    tagQxSSizeFilter size{};
    // A bogus pointer shows that the size builder overwrites the field without reading or freeing
    // it.
    size.pExpTreeSet = reinterpret_cast<QxExpTreeSet*>(&size);
    EXPECT_EQ(qx_fs_BuildSizeExpTrees(&size), 0);
    EXPECT_EQ(size.pExpTreeSet, nullptr);
    qx_ExpTreeSet_Free(nullptr);
    qx_ExpTreeVec_Free(nullptr);
}

TEST(ExpTreeList, NoMemoryAnywhereGivesNull)
{
    Analysis x({{1, 0, 0, "a .AND. b"}, {1, 0, 0, "c"}}, ";");
    int bad = 0;
    const long calls = fs_alloc_fault::Sweep([&] { return qx_ExpTree_ParseList(x.a); }, qx_ExpTreeVec_Free, &bad);
    EXPECT_EQ(bad, 0);
    // A low count would mean that the sweep hardly reached the parser.
    EXPECT_GT(calls, 4);
}

TEST(SeparatorText, SortsByUnsignedByteAndDropsRepeats)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a", "a"},
        {".,.,  ", " ,."},
        {"\xE9z\tA\xE9", "\tAz\xE9"},
        {"\xFF\x01", "\x01\xFF"},
    };
    for (const auto& c : cases) {
        // Sorting happens in place, so each case needs a writable copy with its NUL, and the
        // result must be that same buffer.
        std::vector<char> text(c.in.begin(), c.in.end());
        text.push_back('\0');
        EXPECT_EQ(qx_SortUniqueSeparators(text.data()), text.data());
        EXPECT_EQ(std::string(text.data()), c.out);
    }
    EXPECT_EQ(qx_SortUniqueSeparators(nullptr), nullptr);
}

TEST(SeparatorText, LowerAsciiOnly)
{
    // "@" and "[" are the neighbours of A and Z in ASCII and mark the ends of the range that
    // changes.
    char text[] = "X-Mailer: AZaz@[\xC4\xE9]";
    qx_StrLowerAscii(text);
    EXPECT_STREQ(text, "x-mailer: azaz@[\xC4\xE9]");
    qx_StrLowerAscii(nullptr);
}

}  // namespace
