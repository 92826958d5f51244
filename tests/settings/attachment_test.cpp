/*
 * Builds data type configurations from type numbers or tab-separated extension lists, checks the
 * name and id entries inside, then extracts types or joined extensions back out. A configuration
 * has two halves, one for plain data and one for embedded objects, each with a name entry and an
 * id entry. Items copies an entry into a vector for comparison, and ExtractTypes wraps the reverse
 * step. Extracted arrays and texts are separate malloc blocks that the test frees itself. The last
 * test repeats the work while allocations fail.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "filetype/FileTypeTable.h"
#include "settings/qx_fs_DataTypeConfig.h"
#include "support/fs_alloc_fault.h"

namespace {

using Strings = std::vector<std::string>;
using Ids = std::vector<uint32_t>;

Strings Items(const tagQxSNameEntry& e)
{
    Strings out;
    for (int32_t i = 0; i < e.count; ++i)
        out.emplace_back(e.items[i]);
    return out;
}

Ids Items(const tagQxSTypeEntry& e)
{
    return e.items ? Ids(e.items, e.items + e.count) : Ids{};
}

// Frees the entries of both halves but not the struct, which may sit on the stack or come from
// new. The allocation test also calls it on a half-built config, so a config must start zeroed
// with {}.
void FreeConfig(tagQxSDataTypeConfig& c)
{
    qx_fs_FreeNameEntry(c.vec_strSubformat);
    qx_fs_FreeTypeEntry(c.vec_uiSubformatId);
    qx_fs_FreeNameEntry(c.vec_strSubformat_inOLE);
    qx_fs_FreeTypeEntry(c.vec_uiSubformatId_inOLE);
}

std::vector<int> ExtractTypes(const tagQxSDataTypeConfig& c, uint16_t* partOption = nullptr)
{
    int* types = nullptr;
    uint16_t po = 0;
    const uint32_t n = qx_fs_ExtractFileTypes(&c, &po, &types);
    std::vector<int> out(types, types + n);
    std::free(types);
    if (partOption)
        *partOption = po;
    return out;
}

TEST(ByType, NamesIdsAndTypesBack)
{
    // The way back is no mirror of the input: the single type 1 gives four names and ten types.
    // Type -1 has a name but no id, so the two entries may differ in length. The unknown 9999 is
    // skipped without failing the build, and {9999, 4} still yields XLS.
    const struct {
        std::vector<int> types;
        Strings names;
        Ids ids;
        std::vector<int> back;
    } cases[] = {
        {{1}, {"MSG", "PUB", "DOC", "DOC"}, {2022, 2021, 2004, 2004}, {1, 1, 4029, 1, 1, 16, 4029, 1, 1, 16}},
        {{4, 4}, {"XLS", "XLS"}, {2001, 2001}, {4, 4}},
        {{-1}, {"?"}, {}, {-1}},  // row without a category name
        {{9999}, {}, {}, {}},
        {{9999, 4}, {"XLS"}, {2001}, {4}},
    };
    for (const auto& c : cases) {
        tagQxSDataTypeConfig config{};
        ASSERT_TRUE(qx_fs_BuildDataTypeConfigByType(config, 3, c.types.data(), static_cast<int>(c.types.size())));
        EXPECT_EQ(config.eApply2Data, 3u);
        EXPECT_STREQ(config.vec_strSubformat.szVecName, "Extension Type");
        EXPECT_STREQ(config.vec_uiSubformatId.szVecName, "Extension Type");
        EXPECT_EQ(config.vec_strSubformat.bEnableVecName, 1u);
        EXPECT_EQ(config.vec_uiSubformatId.bEnableVecName, 1u);
        EXPECT_EQ(Items(config.vec_strSubformat), c.names);
        EXPECT_EQ(Items(config.vec_uiSubformatId), c.ids);
        uint16_t po = 0;
        EXPECT_EQ(ExtractTypes(config, &po), c.back);
        EXPECT_EQ(po, 3);
        // The embedded-object half stays zero.
        EXPECT_EQ(config.eApply2Data_inOLE, 0u);
        EXPECT_EQ(config.vec_strSubformat_inOLE.szVecName, nullptr);
        EXPECT_EQ(config.vec_uiSubformatId_inOLE.bEnableVecName, 0u);
        FreeConfig(config);
    }
}

TEST(ByType, NoTypesGiveDisabledNamedEntries)
{
    tagQxSDataTypeConfig config{};
    ASSERT_TRUE(qx_fs_BuildDataTypeConfigByType(config, 2, nullptr, 0));
    EXPECT_EQ(config.eApply2Data, 2u);
    EXPECT_STREQ(config.vec_strSubformat.szVecName, "Extension Type");
    EXPECT_STREQ(config.vec_uiSubformatId.szVecName, "Extension Type");
    // An empty type list names the entries yet leaves them disabled, whereas the extension builder
    // below enables them even when nothing matched.
    EXPECT_EQ(config.vec_strSubformat.bEnableVecName, 0u);
    EXPECT_EQ(config.vec_uiSubformatId.bEnableVecName, 0u);
    EXPECT_EQ(config.vec_strSubformat.count, 0);
    EXPECT_EQ(config.vec_uiSubformatId.count, 0);
    EXPECT_TRUE(ExtractTypes(config).empty());
    FreeConfig(config);
}

TEST(ByExtension, MatchesIgnoringCaseAndKeepsTableSpelling)
{
    // A piece of 303 characters that starts with a known extension must match nothing, so neither
    // a prefix match nor a cut-off copy may count as doc.
    const std::string longPiece = "doc" + std::string(300, 'x');
    const struct {
        const char* list;
        Strings names;
        Ids ids;
        const char* joined;
    } cases[] = {
        {"doc\tXLS\tzzz", {"doc", "xls"}, {2004, 2001}, "doc\txls"},
        {"lnk", {"lnk"}, {3019}, "lnk"},  // first of two rows
        {"\tDoc\t\tdoc\t", {"doc", "doc"}, {2004, 2004}, "doc\tdoc"},
        {"", {}, {}, nullptr},
        {nullptr, {}, {}, nullptr},
        {longPiece.c_str(), {}, {}, nullptr},
    };
    for (const auto& c : cases) {
        tagQxSDataTypeConfig config{};
        ASSERT_TRUE(qx_fs_BuildDataTypeConfigByExt(config, 1, c.list, 2, "xls"));
        EXPECT_EQ(Items(config.vec_strSubformat), c.names);
        EXPECT_EQ(Items(config.vec_uiSubformatId), c.ids);
        EXPECT_EQ(config.vec_strSubformat.bEnableVecName, 1u);
        EXPECT_EQ(config.vec_uiSubformatId.bEnableVecName, 1u);
        EXPECT_STREQ(config.vec_uiSubformatId.szVecName, "Extension Type");
        EXPECT_EQ(Items(config.vec_strSubformat_inOLE), Strings{"xls"});
        EXPECT_STREQ(config.vec_strSubformat_inOLE.szVecName, "Extension Type");

        uint16_t po = 0, poOle = 0;
        char *ext = nullptr, *extOle = nullptr;
        ASSERT_TRUE(qx_fs_ExtractFileExtensions(&config, &po, &ext, &poOle, &extOle));
        EXPECT_EQ(po, 1);
        EXPECT_EQ(poOle, 2);
        if (c.joined) {
            EXPECT_STREQ(ext, c.joined);
        } else {
            EXPECT_EQ(ext, nullptr);
        }
        EXPECT_STREQ(extOle, "xls");
        std::free(ext);
        std::free(extOle);
        FreeConfig(config);
    }
}

TEST(ByExtension, ExtractingATypeConfigGivesShortNames)
{
    const int types[] = {1};
    tagQxSDataTypeConfig config{};
    ASSERT_TRUE(qx_fs_BuildDataTypeConfigByType(config, 5, types, 1));
    // The 9 and the pointer value 1 are markers: extraction has to overwrite them with 0 and null
    // even though the embedded-object half was never filled.
    uint16_t po = 0, poOle = 9;
    char *ext = nullptr, *extOle = reinterpret_cast<char*>(1);
    ASSERT_TRUE(qx_fs_ExtractFileExtensions(&config, &po, &ext, &poOle, &extOle));
    EXPECT_STREQ(ext, "MSG\tPUB\tDOC\tDOC");
    EXPECT_EQ(extOle, nullptr);
    EXPECT_EQ(poOle, 0);
    std::free(ext);
    FreeConfig(config);
    EXPECT_FALSE(qx_fs_ExtractFileExtensions(nullptr, &po, &ext, &poOle, &extOle));
}

TEST(ByExtension, ParseGivesTableRows)
{
    const SFileTypeName** rows = nullptr;
    int32_t n = -1;
    ASSERT_TRUE(qx_fs_ParseExtensionList("XLS\tnone\tLNK", &rows, &n));
    ASSERT_EQ(n, 2);
    EXPECT_EQ(rows[0]->uiCategoryId, 2001u);
    EXPECT_EQ(rows[1]->uiCategoryId, 3019u);
    // Only the array of pointers is freed; the rows it points to are const table records. The
    // variable still holds the old address, so the null expected after the second call must come
    // from that call.
    std::free(rows);
    ASSERT_TRUE(qx_fs_ParseExtensionList("none", &rows, &n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(rows, nullptr);
}

TEST(JoinTexts, Cases)
{
    char a[] = "a", b[] = "b", c[] = "c";
    char* abc[] = {a, b, c};
    char* aNullC[] = {a, nullptr, c};
    char* nullFirst[] = {nullptr, b};
    // A null in the middle is dropped with its separator, giving a, tab, c. A null first item
    // makes the whole result null, as do a null array, a count of 0 and a zero separator.
    const struct {
        char** items;
        uint32_t count;
        char sep;
        const char* expected;
    } cases[] = {
        {abc, 3, '\t', "a\tb\tc"}, {abc, 2, ',', "a,b"},   {aNullC, 3, '\t', "a\tc"}, {abc, 1, '\t', "a"},
        {nullptr, 3, '\t', nullptr}, {nullFirst, 2, '\t', nullptr}, {abc, 0, '\t', nullptr}, {abc, 3, '\0', nullptr},
    };
    for (const auto& k : cases) {
        char* joined = qx_fs_JoinTexts(k.items, k.count, k.sep);
        if (k.expected) {
            EXPECT_STREQ(joined, k.expected);
        } else {
            EXPECT_EQ(joined, nullptr);
        }
        std::free(joined);
    }
}

TEST(DataTypeConfig, NoMemoryFreesWhatWasBuilt)
{
    const int types[] = {1, 4};
    int bad = 0;
    fs_alloc_fault::Sweep(
        [&]() -> tagQxSDataTypeConfig* {
            auto* c = new tagQxSDataTypeConfig{};
            // If the first build fails, && skips the second, and the embedded-object entries are
            // still zero when FreeConfig reaches them.
            if (qx_fs_BuildDataTypeConfigByType(*c, 1, types, 2) &&
                qx_fs_BuildExtensionTypeEntries(c->vec_strSubformat_inOLE, c->vec_uiSubformatId_inOLE, "doc\txls"))
                return c;
            FreeConfig(*c);
            delete c;
            return nullptr;
        },
        [](tagQxSDataTypeConfig* c) {
            FreeConfig(*c);
            delete c;
        },
        &bad);
    EXPECT_EQ(bad, 0);

    tagQxSDataTypeConfig config{};
    ASSERT_TRUE(qx_fs_BuildDataTypeConfigByType(config, 1, types, 2));
    int* out = reinterpret_cast<int*>(1);
    bool failed = false;
    {
        // The braces end the fault scope before the checks below and the second extraction, which
        // needs working memory. The failed flag is what tells this 0 from a config that holds no
        // types.
        fs_alloc_fault::Scope every(-1);
        EXPECT_EQ(qx_fs_ExtractFileTypes(&config, nullptr, &out, &failed), 0u);
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(out, nullptr);
    // Type 1 expands to ten types and type 4 to one. The flag is still true from the failed call,
    // so this call has to clear it.
    EXPECT_EQ(qx_fs_ExtractFileTypes(&config, nullptr, &out, &failed), 10u + 1u);
    EXPECT_FALSE(failed);
    std::free(out);
    FreeConfig(config);
}

}  // namespace
