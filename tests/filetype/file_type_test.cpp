/*
 * Checks the static file-type table and the functions that read it against fixed rows. A type and
 * subtype pair, or a code passed through FindDtTypeMapping, leads to a row index, and that index
 * feeds the name, category and mark queries. Index 121 equals the row count and doubles as the
 * answer for not found, so the queries are also tried with it. One test changes a shared option,
 * which it initialises and frees itself.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "filetype/FileTypeTable.h"
#include "options/OptionTable.h"

namespace {

TEST(FileTypeTable, FindIndex)
{
    struct Case {
        uint16_t type;
        int16_t subtype;
        // The subtype can decide the row: 4045 with 0 gives 102, with 1 gives 118 and with 5 finds
        // nothing, hence 121. Type 0xFFFF gives 98 for both subtypes tried.
        uint32_t index;
    } cases[] = {
        {1, 6, 110}, {1, 0, 112}, {1, 5, 113}, {7, 16, 121}, {4045, 5, 121},
        {0xFFFF, 3, 98}, {0xFFFF, -1, 98}, {2001, 0, 0}, {37, 9, 1}, {4045, 0, 102},
        {4045, 1, 118}, {4055, 0, 120}, {0, 0, 121}, {7, 15, 53},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindFileTypeIndex(c.type, c.subtype), c.index) << c.type << "/" << c.subtype;
    EXPECT_EQ(GetFileTypeNotFoundIndex(), 121u);
    EXPECT_EQ(GetFileTypeCount(), 121u);
    EXPECT_EQ(GetFileTypeNameCount(), 89u);
}

TEST(FileTypeTable, RowsAndInvalidIndex)
{
    const SFileTypeInfo* msg = GetFileTypeInfo(110);
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg->pszShortName, "MSG");
    EXPECT_EQ(msg->uiCategoryId, 2022u);
    EXPECT_STREQ(msg->pszTypeName, "ZQDT_WINWORD");
    EXPECT_STREQ(msg->pszSubTypeName, "ZQDT_WINWORD_OUTLOOK");
    EXPECT_STREQ(GetFileTypeInfo(0)->pszSubTypeName, "QX_DONT_CARE");
    EXPECT_STREQ(GetFileTypeInfo(98)->pszTypeName, "QX_ZQDT_N_A");
    EXPECT_EQ(GetRowZqdtType(98), 0xFFFF);
    EXPECT_EQ(GetRowZqdtSubType(110), 6);
    // The first index past the table, the one after it, and the largest value, which is what -1
    // becomes when unsigned. The row and mark queries must answer null or no instead of reading
    // outside the table.
    for (uint32_t bad : {121u, 122u, 0xFFFFFFFFu}) {
        EXPECT_EQ(GetFileTypeInfo(bad), nullptr);
        EXPECT_TRUE(IsInvalidFileTypeIndex(bad));
        EXPECT_EQ(IsArchiveType(bad), 0);
        EXPECT_FALSE(IsTextExtractable(bad));
        EXPECT_EQ(IsEmbedScanType(bad), 0);
        EXPECT_FALSE(IsMimeExtractionWanted(bad));
    }
    EXPECT_FALSE(IsInvalidFileTypeIndex(120));
}

TEST(FileTypeTable, Categories)
{
    // With the not-found index the name decides, without regard to case; "doc" and a null name
    // give -1.
    EXPECT_EQ(GetFileTypeCategory(121, "LOG"), 2007);
    EXPECT_EQ(GetFileTypeCategory(121, "Ini"), 2007);
    EXPECT_EQ(GetFileTypeCategory(121, "doc"), -1);
    EXPECT_EQ(GetFileTypeCategory(121, nullptr), -1);
    EXPECT_EQ(GetFileTypeCategory(16, "exe"), 2007);
    EXPECT_EQ(GetFileTypeCategory(109, nullptr), 2004);
    EXPECT_STREQ(GetFileTypeDescription(3006), "WIN32 EXE");
    EXPECT_STREQ(GetFileTypeDescription(9999), "unknown type");
    EXPECT_STREQ(GetFileTypeDescription(5014), "unknown type");
    EXPECT_STREQ(GetFileTypeDescription(6000), "unknown type");
    EXPECT_STREQ(GetFileTypeDescription(2018), "MS Office 2007 2010 unknown type");
    struct Case {
        const char* name;
        int32_t id;
    } names[] = {{"LNK", 3019}, {"ZIP", 4010}, {"win32_exe", 3006}, {"Msg", 2022}, {"nothing", -1}, {"", -1}, {nullptr, -1}};
    for (const Case& c : names)
        EXPECT_EQ(GetFileTypeIdByName(c.name), c.id) << (c.name ? c.name : "(null)");
}

TEST(FileTypeTable, Marks)
{
    std::set<uint32_t> extractable = {14, 16, 21, 22, 99, 100, 101, 102};
    for (uint32_t i = 107; i <= 120; ++i)
        extractable.insert(i);
    std::set<uint32_t> archives = {39, 40, 41, 53, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 83, 106};
    std::set<uint32_t> embed = {102, 107, 108, 109, 110, 111, 112, 113, 115, 116, 117, 118, 119, 120};
    // Going over the whole table also catches a mark set on a row that isn't in the sets.
    for (uint32_t i = 0; i < GetFileTypeCount(); ++i) {
        EXPECT_EQ(IsTextExtractable(i), extractable.count(i) == 1) << i;
        EXPECT_EQ(IsArchiveType(i), archives.count(i)) << i;
        EXPECT_EQ(IsEmbedScanType(i), embed.count(i)) << i;
        EXPECT_EQ(FileTypeTable[i].bPlainText, i == 16 ? 1 : 0) << i;
        EXPECT_FALSE(IsTypeWithoutContent(i));
    }
}

TEST(FileTypeTable, MimeExtractionFollowsItsOption)
{
    ASSERT_TRUE(InitOptionVariables());
    // Extraction is on after initialisation, and even then just rows 21 and 100 want it.
    for (uint32_t i = 0; i < GetFileTypeCount(); ++i)
        EXPECT_EQ(IsMimeExtractionWanted(i), i == 21 || i == 100) << i;
    ASSERT_TRUE(SetOptionByName("Zqapi_EnableMimeExtraction", "no"));
    EXPECT_FALSE(IsMimeExtractionWanted(21));
    EXPECT_FALSE(IsMimeExtractionWanted(100));
    ASSERT_TRUE(SetOptionByName("Zqapi_EnableMimeExtraction", "yes"));
    EXPECT_TRUE(IsMimeExtractionWanted(100));
    FreeOptionVariables();
}

TEST(FileTypeTable, DtTypeMapLeadsToRows)
{
    struct Case {
        uint32_t code;
        uint32_t row;
    } cases[] = {{1, 16}, {47, 16}, {12, 99}, {16, 18}, {65, 14}, {82, 14}, {30, 4}, {8, 3}, {91, 102}};
    // The map gives a type and subtype, which then go through the normal lookup. Several codes may
    // share a row: 1 and 47 both end at 16.
    for (const Case& c : cases) {
        const SDtTypeMap* m = FindDtTypeMapping(c.code);
        ASSERT_NE(m, nullptr) << c.code;
        EXPECT_EQ(FindFileTypeIndex(m->usType, static_cast<int16_t>(m->usSubType)), c.row) << c.code;
    }
    EXPECT_EQ(FindDtTypeMapping(2), nullptr);
    EXPECT_EQ(FindDtTypeMapping(0), nullptr);
}

}  // namespace
