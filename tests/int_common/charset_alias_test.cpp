/*
 * Checks the charset alias table, the case-insensitive index built over it, and the multi-byte
 * query that reports a row's values. The tests turn a returned row pointer back into its table
 * index, because several names occur more than once and the row chosen decides the class and width
 * a caller gets. Unknown names come back as null from find but as the US-ASCII row from lookup.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "int_common/src/CharsetAlias.h"
#include "int_common/src/Utf8Cvt.h"

namespace {

// The subtraction is valid only for a pointer into CharsetAliasTable, so a null result of find
// must be ruled out before calling this.
size_t rowOf(const CharsetAliasRow* row)
{
    return static_cast<size_t>(row - CharsetAliasTable.data());
}

std::string folded(std::string s, int (*fold)(int))
{
    // The cast to unsigned char matters because toupper and tolower are undefined for negative
    // values other than EOF, which a plain char can hold.
    for (char& c : s)
        c = static_cast<char>(fold(static_cast<unsigned char>(c)));
    return s;
}

// The ends of each group of neighbouring rows with the same values.
TEST(CharsetAlias, TableOrderAndGroups)
{
    struct Row {
        size_t index;
        const char* name;
        uint32_t cls, width, gb;
    };
    // The size is asserted first because the loop below indexes the table up to row 246.
    ASSERT_EQ(CharsetAliasTable.size(), 247u);
    for (const Row& r : {Row{0, "US-ASCII", 0, 1, 0}, Row{10, "iso-ir-6", 0, 1, 0}, Row{11, "LATIN_1", 1, 1, 0},
                         Row{22, "ANSI_X3.110-1983", 1, 1, 0}, Row{112, "csisolatin0", 1, 1, 0},
                         Row{113, "csisolatin0", 1, 1, 0}, Row{117, "windows-1251", 1, 1, 0},
                         Row{118, "KOI8-R", 1, 1, 0}, Row{119, "Windows-1257", 1, 1, 0},
                         Row{120, "ibm-943_P14A-2000", 2, 2, 0}, Row{179, "ibm-950", 2, 2, 0},
                         Row{180, "ibm-1383", 2, 2, 1}, Row{192, "GB-2312", 2, 2, 1}, Row{193, "ibm-1386", 2, 2, 0},
                         Row{197, "gb18030", 2, 2, 0}, Row{210, "korean", 2, 2, 0}, Row{211, "UTF8", 0, 2, 0},
                         Row{214, "cp1208", 0, 2, 0}, Row{215, "UTF16_BigEndian", 2, 2, 0},
                         Row{239, "LMBCS-19", 2, 2, 0}, Row{240, "utf-7", 2, 1, 0},
                         Row{241, "unicode-1-1-utf-7", 2, 1, 0}, Row{242, "windows-1251", 2, 2, 0},
                         Row{243, "koi8-r", 2, 2, 0}, Row{246, "windows-1255", 2, 2, 0}}) {
        const CharsetAliasRow& t = CharsetAliasTable[r.index];
        EXPECT_STREQ(t.name, r.name) << r.index;
        EXPECT_EQ(t.conversionClass, r.cls) << r.index;
        EXPECT_EQ(t.byteWidth, r.width) << r.index;
        EXPECT_EQ(t.openAsGb18030, r.gb) << r.index;
    }
}

// Every name, in any case, finds the first row of its spelling.
TEST(CharsetAlias, EveryNameFindsItsFirstRowInAnyCase)
{
    const auto& index = CharsetAliasIndex::instance();
    for (size_t i = 0; i < CharsetAliasTable.size(); ++i) {
        std::string name = CharsetAliasTable[i].name;
        // The expected row is found by a plain scan of the earlier rows, independent of the index
        // under test. Without an earlier match it stays i; for row 113, "csisolatin0", it becomes
        // 112.
        size_t first = i;
        for (size_t j = 0; j < i; ++j)
            if (folded(CharsetAliasTable[j].name, tolower) == folded(name, tolower)) {
                first = j;
                break;
            }
        for (const std::string& spelling : {name, folded(name, toupper), folded(name, tolower)}) {
            const CharsetAliasRow* row = index.find(spelling.c_str());
            ASSERT_NE(row, nullptr) << spelling;
            EXPECT_EQ(rowOf(row), first) << spelling;
        }
    }
}

TEST(CharsetAlias, DuplicatesAlwaysGiveTheSameRow)
{
    const auto& index = CharsetAliasIndex::instance();
    // This name is at row 117 with class 1 and width 1, and again at row 242 with class 2 and
    // width 2. Taking the later row would turn a single-byte charset into a multi-byte one.
    // "koi8-r" has the same split between rows 118 and 243.
    EXPECT_EQ(rowOf(index.lookup("windows-1251")), 117u);
    EXPECT_EQ(rowOf(index.lookup("WINDOWS-1251")), 117u);
    EXPECT_EQ(rowOf(index.lookup("koi8-r")), 118u);
    EXPECT_EQ(rowOf(index.lookup("KOI8-R")), 118u);
    EXPECT_EQ(rowOf(index.lookup("csisolatin0")), 112u);
}

TEST(CharsetAlias, UnknownNamesGiveUsAscii)
{
    const auto& index = CharsetAliasIndex::instance();
    // Several of these are near misses of real names, so a prefix or otherwise loose match would
    // fail here.
    for (const char* name : {"windows-1252", "iso-8859-13", "", "latin", "latin10", "utf-16x", "LATIN-1"}) {
        EXPECT_EQ(index.find(name), nullptr) << name;
        EXPECT_EQ(rowOf(index.lookup(name)), 0u) << name;
    }
    EXPECT_EQ(index.find(nullptr), nullptr);
    EXPECT_EQ(rowOf(index.lookup(nullptr)), 0u);
    // '_' and '-' are not folded into each other.
    EXPECT_STREQ(index.lookup("latin_1")->name, "LATIN_1");
    EXPECT_STREQ(index.lookup("Latin1")->name, "latin1");
}

TEST(CharsetAlias, IsMultiByteCharset)
{
    struct Case {
        const char* name;
        bool multi;
        uint32_t cls, width;
    };
    // Width alone does not decide the answer: utf-7 is multi-byte with width 1, while utf-8 is not
    // with width 2. In these cases the result is true exactly where the class is 2. The unknown
    // windows-1252 reports the values of row 0.
    for (const Case& c : {Case{"utf-7", true, 2, 1}, Case{"Shift_JIS", true, 2, 2}, Case{"iso-8859-1", false, 1, 1},
                          Case{"windows-1252", false, 0, 1}, Case{"utf-8", false, 0, 2},
                          Case{"windows-1251", false, 1, 1}, Case{"koi8-u", true, 2, 2}, Case{"GB2312", true, 2, 2}}) {
        // The value 99 matches no expected result, so the checks prove that both outputs are
        // written, even when the function returns false.
        uint32_t cls = 99, width = 99;
        EXPECT_EQ(CUtf8Converter::IsMultiByteCharset(c.name, &cls, &width), c.multi) << c.name;
        EXPECT_EQ(cls, c.cls) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
    }
    // Both output pointers are optional.
    EXPECT_TRUE(CUtf8Converter::IsMultiByteCharset("EUC-JP", nullptr, nullptr));
}

} // namespace
