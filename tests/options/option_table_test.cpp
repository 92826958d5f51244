/*
 * Checks the process-wide option table and the per-scan override records laid over it, through the
 * same setters and getters that callers use. A getter given a QxScanOption looks for an override
 * there first and then falls back to the global value, and with a null set it reads the global
 * value alone. The expected names, types, defaults and ranges stand in a hand-written list that is
 * compared with the table entry by entry. Since all the table tests share one global table, the
 * fixture frees and initialises it around each of them; the two parser tests need no table and run
 * without the fixture.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/QxScanOption.h"
#include "options/OptionTable.h"

namespace {

// Every test starts from a freshly initialised table.
class OptionTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // InitOptionVariables keeps the values of a table that is already initialised, so the free
        // has to come first, or a value set earlier would survive into this test.
        FreeOptionVariables();
        ASSERT_TRUE(InitOptionVariables());
    }
    void TearDown() override { FreeOptionVariables(); }
};

enum Kind { T, B, I };

struct GoldenRow {
    const char* name;
    Kind kind;
    const char* text;  // default of a text option
    int number;        // default of a yes/no or integer option
    // The range is compared for integer rows only; text and yes/no rows leave both bounds at 0.
    int minimum;
    int maximum;
};

// Written from the product's option list, not from the code.
const GoldenRow kGolden[] = {
    {"TempPath", T, "temp", 0, 0, 0},
    {"HomePath", T, "./", 0, 0, 0},
    {"UseIncludeList", B, nullptr, 0, 0, 0},
    {"EnableSkipAsciiFile", B, nullptr, 0, 0, 0},
    {"SkippedAsciiFileList", T, "", 0, 0, 0},
    {"EnableIncludeAsciiFile", B, nullptr, 0, 0, 0},
    {"IncludedAsciiFileList", T, "", 0, 0, 0},
    {"DefaultSeparators", T, " \t\n\r,.", 0, 0, 0},
    {"MatchInfoNumLimitation", I, nullptr, 32, 1, 5000},
    {"EnableAdvancedEventInfo", B, nullptr, 0, 0, 0},
    {"AttachmentSizeScanDepth", I, nullptr, 1, 0, 100},
    {"AllowDecompressDepthZero", B, nullptr, 0, 0, 0},
    {"IgnoreDecompressDepthError", B, nullptr, 0, 0, 0},
    {"AllowScanEmbeddedBase64Attachment", B, nullptr, 0, 0, 0},
    {"Zqapi_Path", T, "zqapi64.dll", 0, 0, 0},
    {"Zqapi_NumLimitOfExtraction", I, nullptr, 2000, 1, 2000},
    {"Zqapi_ExtractToFile", B, nullptr, 1, 0, 0},
    {"Zqapi_SmartExtract", B, nullptr, 0, 0, 0},
    {"Zqapi_EnableOleExtraction", B, nullptr, 0, 0, 0},
    {"Zqapi_EnableMimeExtraction", B, nullptr, 1, 0, 0},
    {"Zqapi_PatternPath", T, ".\\", 0, 0, 0},
    {"Zqapi_EmbedScanLayer", I, nullptr, 3, 1, 20},
    {"Jyd_mask", I, nullptr, 0, 0, 1073741824},
    {"JYD_PDFSizeLimitation", I, nullptr, 0, 0, 10485670},
    {"JYD_IsolateProcess", B, nullptr, 0, 0, 0},
    {"JYD_IsolateProcessTimeout", I, nullptr, 100, 1, 1000},
    {"JYD_IsolateExePath", T, ".\\", 0, 0, 0},
    {"JYD_ConcurrentExtract", B, nullptr, 0, 0, 0},
    {"DLP_PATH", T, "Pravix.dll", 0, 0, 0},
    {"DLP_PatternPath", T, ".\\", 0, 0, 0},
    {"DLP_EnableComplianceScan", B, nullptr, 0, 0, 0},
    {"DLP_PatternMatchInfoAll", B, nullptr, 1, 0, 0},
    {"DLP_MaxScanSize", I, nullptr, 6291456, 0, 104857600},
    {"DLP_MaxForensicDataSize", I, nullptr, 100, 100, 10240},
    {"DLP_MaxMaskedContentSize", I, nullptr, 100, 100, 10240},
    {"DLP_ScanResultFormat", T, "plain_text", 0, 0, 0},
    {"DLP_EnableAllForensicDetail", B, nullptr, 0, 0, 0},
    {"DLP_EnableDetailScanResult", B, nullptr, 0, 0, 0},
    {"DLP_EnableBackSlashPath", B, nullptr, 0, 0, 0},
    {"DLP_EnableScanContainerEmbedFile", B, nullptr, 0, 0, 0},
    {"DLP_MaxFAScanSize", I, nullptr, 2048, 100, 10240},
    {"DLP_StrictPolicyCheck", B, nullptr, 1, 0, 0},
    {"PP_ExtUrl", B, nullptr, 0, 0, 0},
    {"ExtractDocumentProperty", B, nullptr, 1, 0, 0},
    {"DtSearchTempPath", T, ".\\", 0, 0, 0},
    {"DtSearchLogPath", T, "", 0, 0, 0},
    {"EnableMatchedContent", B, nullptr, 0, 0, 0},
    {"EnableTempFileDebug", B, nullptr, 0, 0, 0},
    {"EnableTextExtractCache", B, nullptr, 0, 0, 0},
    {"ScanTimeLimit", I, nullptr, 0, 0, 99999999},
    {"ExtractTimeLimit", I, nullptr, 0, 0, 99999999},
    {"EnableTextExtractRamInput", B, nullptr, 1, 0, 0},
    {"EnableTextExtractRamOutput", B, nullptr, 1, 0, 0},
    {"TimerCheckGranularity", I, nullptr, 0, 0, 30},
    {"TimerCheckGranularityForExtract", I, nullptr, 0, 0, 30},
    {"EnableJPFWRomanCharacterClass", B, nullptr, 0, 0, 0},
    {"TextFileExtList", T, "", 0, 0, 0},
    {"BypassKeywords", T, "", 0, 0, 0},
    {"EnableExtractPlainText", B, nullptr, 0, 0, 0},
    {"UniqueMailBodyEventFormat", B, nullptr, 0, 0, 0},
    {"KeepExtractWhenFail", B, nullptr, 1, 0, 0},
    {"EnableStrictEntityMatch", B, nullptr, 0, 0, 0},
    {"EnableStrictMatchOnSourceCodeDict", B, nullptr, 0, 0, 0},
    {"KeepOleExtractErrorCode", B, nullptr, 0, 0, 0},
    {"ScanFileNameInPasswordCompress", B, nullptr, 0, 0, 0},
    {"ContentFilterDFACachePath", T, "", 0, 0, 0},
    {"EnableContentFilterNormalize", B, nullptr, 0, 0, 0},
    {"ContentFilterMaxRegMatchLimit", I, nullptr, 0, 0, 1000000},
    {"ContentFilterMaxDFANodeLimit", I, nullptr, 0, 0, 1000000},
    {"KeepZipExtractErrorCode", B, nullptr, 0, 0, 0},
    {"ScanFileNameInOle", B, nullptr, 0, 0, 0},
    {"ExtractAsXml", B, nullptr, 0, 0, 0},
    {"EnableSkipExcelPivotTables", B, nullptr, 0, 0, 0},
    {"EnableIgnoreZeroWidthNonJoiner", B, nullptr, 0, 0, 0},
    {"EnableRecognizeForUnknownFileByDt", B, nullptr, 0, 0, 0},
    {"KeepOriginTypeForEncryptedFile", B, nullptr, 1, 0, 0},
};
// Stops the build when a row is added or dropped here by accident. The match with the table's own
// count is checked at run time in GoldenTableInOrder.
static_assert(std::size(kGolden) == 76);

// The 13 options the host may override, in the order the option table lists them: eight yes/no,
// four integer and one text option. The order counts, because the registered keys are compared by
// index.
const char* const kOverrideKeys[] = {
    "EnableAdvancedEventInfo", "AttachmentSizeScanDepth", "DLP_PatternMatchInfoAll", "DLP_MaxScanSize",
    "DLP_MaxForensicDataSize", "DLP_ScanResultFormat", "DLP_EnableAllForensicDetail",
    "DLP_EnableDetailScanResult", "DLP_EnableBackSlashPath", "DLP_EnableScanContainerEmbedFile",
    "DLP_MaxFAScanSize", "PP_ExtUrl", "ExtractDocumentProperty",
};

// No option has this text as its value, so getting it back proves that the getter fell back to the
// caller's default.
constexpr const char* kSentinel = "<caller default>";

// Looks a name up by exact case, without going through the getters under test, and returns the
// table's own entry or null when there is none.
const OptionVariable* EntryNamed(const char* name)
{
    for (const OptionVariable& entry : OptionVariableTable)
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

TEST_F(OptionTable, GoldenTableInOrder)
{
    // The loop indexes both arrays with the same i, so a different count has to end the test here.
    ASSERT_EQ(kOptionVariableCount, std::size(kGolden));
    for (size_t i = 0; i < std::size(kGolden); ++i) {
        const GoldenRow& row = kGolden[i];
        const OptionVariable& entry = OptionVariableTable[i];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(entry.name, row.name);
        // Checked fatally because std::string and the [0] access further down would read through a
        // null pointer.
        ASSERT_NE(entry.defaultText, nullptr);
        switch (row.kind) {
        case T:
            EXPECT_EQ(entry.type, QX_OPTION_TEXT);
            EXPECT_EQ(std::string(entry.defaultText), std::string(row.text));
            EXPECT_EQ(std::string(GetOptionString(row.name, kSentinel, nullptr)), std::string(row.text));
            // Asking for a text option as an integer must not convert it; the caller's -5 comes
            // back.
            EXPECT_EQ(GetOptionInt(row.name, -5, nullptr), -5);
            break;
        case B:
            EXPECT_EQ(entry.type, QX_OPTION_YESNO);
            EXPECT_EQ(entry.defaultNumber, static_cast<uint32_t>(row.number));
            // The caller's default is the opposite of the expected value, so a getter that merely
            // falls back fails the check.
            EXPECT_EQ(GetOptionBool(row.name, !row.number, nullptr), row.number == 1);
            EXPECT_EQ(GetOptionInt(row.name, -5, nullptr), -5);
            break;
        case I:
            EXPECT_EQ(entry.type, QX_OPTION_INT);
            EXPECT_EQ(entry.defaultNumber, static_cast<uint32_t>(row.number));
            // DLP_MaxForensicDataSize, for one, has its default of 100 equal to its minimum, so
            // the bounds are compared on their own and not inferred from the default.
            EXPECT_EQ(entry.minimum, row.minimum);
            EXPECT_EQ(entry.maximum, row.maximum);
            EXPECT_EQ(GetOptionInt(row.name, -5, nullptr), row.number);
            EXPECT_STREQ(GetOptionString(row.name, kSentinel, nullptr), kSentinel);
            // The range as the setter applies it.
            EXPECT_TRUE(SetOptionByName(row.name, "99999999999"));
            EXPECT_EQ(GetOptionInt(row.name, -5, nullptr), row.maximum);
            EXPECT_TRUE(SetOptionByName(row.name, "-99999999999"));
            EXPECT_EQ(GetOptionInt(row.name, -5, nullptr), row.minimum);
            break;
        }
        // Yes/no and integer entries carry an empty default text, not a null one.
        if (row.kind != T) {
            EXPECT_EQ(entry.defaultText[0], '\0');
        }
    }
}

TEST_F(OptionTable, OverrideKeysAreTheTablesOwnNamesInOrder)
{
    RegisterScanOptionOverrideKeys();  // again: still the 13 once
    std::vector<const char*> keys = ScanOptionOverrideKeys();
    // Registering twice must neither add duplicates nor change the order. A wrong size ends the
    // test before kOverrideKeys is indexed past its end.
    ASSERT_EQ(keys.size(), std::size(kOverrideKeys));
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_STREQ(keys[i], kOverrideKeys[i]);
        bool tableName = false;
        // Compares pointers, not text: each key must be the very name string held by the table, so
        // a copy with equal letters fails.
        for (const OptionVariable& entry : OptionVariableTable)
            tableName = tableName || entry.name == keys[i];
        EXPECT_TRUE(tableName) << keys[i];
    }
}

TEST(OptionParse, IntegerTextReadsLikeAtoiAndSaturates)
{
    // In range, the result is strtol's.
    const char* inRange[] = {"0", "-1", "42", "  12", "\t+5z", "007", "12 34", "abc", "-", "+", " ",
                             "2147483647", "-2147483648", "-0", "1e5", "0x1F"};
    for (const char* text : inRange) {
        // None of the texts below reads as -99, so an output that was never written shows up.
        int value = -99;
        ASSERT_TRUE(ParseIntText(text, &value)) << text;
        // Base 10 stops at the first character that is no digit: "0x1F" gives 0, "1e5" gives 1 and
        // "\t+5z" gives 5. Text without digits, such as "abc" or a single blank, is accepted as 0.
        EXPECT_EQ(value, static_cast<int>(std::strtol(text, nullptr, 10))) << text;
    }
    // 4294967296 is 2 to the power of 32 and would become 0 if it were cut to 32 bits; it must
    // stop at INT_MAX instead. 2147483648 and -2147483649 are the first values outside the range
    // on either side.
    struct Case {
        const char* text;
        int value;
    } saturated[] = {
        {"2147483648", INT_MAX},
        {"4294967296", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const Case& c : saturated) {
        int value = 0;
        ASSERT_TRUE(ParseIntText(c.text, &value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // Only an empty or null text is refused, and then the output is left alone. A lone blank is
    // not empty and reads as 0 above.
    int untouched = 7;
    EXPECT_FALSE(ParseIntText("", &untouched));
    EXPECT_FALSE(ParseIntText(nullptr, &untouched));
    EXPECT_EQ(untouched, 7);
}

// The first letters decide, in either case, and the rest is ignored: "Yesterday" is a yes and
// "none" is a no. Nothing is skipped in front, so " yes" is refused, and so are the unfinished
// "ye" and "n".
TEST(OptionParse, YesNoTextReadsOnlyThePrefix)
{
    struct Case {
        const char* text;
        bool accepted;
        uint8_t value;
    } cases[] = {
        {"yes", true, 1},   {"YES", true, 1},        {"yEs", true, 1}, {"yesplease", true, 1},
        {"Yesterday", true, 1}, {"no", true, 0},     {"No thanks", true, 0}, {"none", true, 0},
        {"NO", true, 0},    {"y", false, 0},         {"n", false, 0},  {"", false, 0},
        {"true", false, 0}, {"1", false, 0},         {" yes", false, 0}, {"ye", false, 0},
        {nullptr, false, 0},
    };
    for (const Case& c : cases) {
        // 9 is neither yes nor no, so the check below also shows that a refused text leaves the
        // output unwritten.
        uint8_t value = 9;
        EXPECT_EQ(ParseYesNoText(c.text, &value), c.accepted) << (c.text ? c.text : "(null)");
        EXPECT_EQ(value, c.accepted ? c.value : 9) << (c.text ? c.text : "(null)");
    }
}

// Integers pass through parsing, saturation and clamping: "abc" reads as 0 and is raised to the
// minimum 1, while "-4294967296" saturates at INT_MIN and is raised to 0. Refused values leave the
// default in place, such as 32 for MatchInfoNumLimitation or yes for Zqapi_ExtractToFile.
TEST_F(OptionTable, GlobalSetTable)
{
    struct Case {
        const char* name;
        const char* value;
        bool accepted;
        int number;  // the value afterwards (yes/no as 0 or 1)
    } cases[] = {
        {"MatchInfoNumLimitation", "0", true, 1},
        {"MatchInfoNumLimitation", "6000", true, 5000},
        {"MatchInfoNumLimitation", "abc", true, 1},
        {"MatchInfoNumLimitation", "77", true, 77},
        {"MatchInfoNumLimitation", " 5000", true, 5000},
        {"MatchInfoNumLimitation", "", false, 32},
        {"MatchInfoNumLimitation", nullptr, false, 32},
        {"DLP_MaxScanSize", "4294967296", true, 104857600},
        {"DLP_MaxScanSize", "-4294967296", true, 0},
        {"JYD_PDFSizeLimitation", "10485760", true, 10485670},
        {"JYD_PDFSizeLimitation", "10485671", true, 10485670},
        {"JYD_PDFSizeLimitation", "10485670", true, 10485670},
        {"Jyd_mask", "1073741825", true, 1073741824},
        {"EnableMatchedContent", "YES", true, 1},
        {"EnableMatchedContent", "yesplease", true, 1},
        {"Zqapi_ExtractToFile", "No thanks", true, 0},
        {"Zqapi_ExtractToFile", "true", false, 1},
        {"EnableMatchedContent", "1", false, 0},
        {"EnableMatchedContent", "y", false, 0},
        {"EnableMatchedContent", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(null)"));
        // Each case starts from a freed table. The set that follows initialises it again, even
        // when it refuses the value, so no result leaks from one case to the next.
        FreeOptionVariables();
        EXPECT_EQ(SetOptionByName(c.name, c.value), c.accepted);
        const OptionVariable* entry = EntryNamed(c.name);
        ASSERT_NE(entry, nullptr);
        if (entry->type == QX_OPTION_INT)
            EXPECT_EQ(GetOptionInt(c.name, -5, nullptr), c.number);
        else
            EXPECT_EQ(GetOptionBool(c.name, !c.number, nullptr), c.number == 1);
    }

    // For text an empty value is a real value and is stored, unlike for the other two types. Null
    // is refused and leaves the stored text as it was.
    EXPECT_TRUE(SetOptionByName("TempPath", ""));
    EXPECT_STREQ(GetOptionString("TempPath", kSentinel, nullptr), "");
    EXPECT_FALSE(SetOptionByName("TempPath", nullptr));
    EXPECT_STREQ(GetOptionString("TempPath", kSentinel, nullptr), "");
}

TEST_F(OptionTable, NamesAreExactForSetsAndGets)
{
    // The global setter neither folds case nor trims: the lower-case spelling here and the
    // trailing blank in "TempPath " are unknown names.
    EXPECT_FALSE(SetOptionByName("matchinfonumlimitation", "7"));
    EXPECT_FALSE(SetOptionByName("NoSuchOption", "7"));
    EXPECT_FALSE(SetOptionByName(nullptr, "7"));
    EXPECT_FALSE(SetGlobalOption(nullptr, nullptr, "7"));
    EXPECT_FALSE(SetGlobalOption(nullptr, "TempPath ", "x"));
    // The first argument does not select a table. A value set with a made-up pointer is read back
    // from the global table, so the pointer must not be followed.
    EXPECT_TRUE(SetGlobalOption(reinterpret_cast<void*>(0x1), "MatchInfoNumLimitation", "7"));
    EXPECT_EQ(GetOptionInt("MatchInfoNumLimitation", -5, nullptr), 7);
    EXPECT_EQ(GetOptionInt("matchinfonumlimitation", -5, nullptr), -5);

    // Unknown names and other types give the caller's default.
    EXPECT_TRUE(GetOptionBool("NoSuchOption", true, nullptr));
    EXPECT_EQ(GetOptionInt("EnableMatchedContent", 9, nullptr), 9);
    EXPECT_TRUE(GetOptionBool("MatchInfoNumLimitation", true, nullptr));
    EXPECT_STREQ(GetOptionString("EnableMatchedContent", kSentinel, nullptr), kSentinel);
    // NULL arguments.
    EXPECT_FALSE(GetOptionBool(nullptr, true, nullptr));
    EXPECT_EQ(GetOptionInt(nullptr, 9, nullptr), 0);
    EXPECT_EQ(GetOptionString(nullptr, kSentinel, nullptr), nullptr);
    EXPECT_EQ(GetOptionString("TempPath", nullptr, nullptr), nullptr);
}

// Callers may hold a returned pointer across later sets, so replacing a text must not release it
// or write over its buffer. The two replacements cover a longer text and then a shorter one.
// FreeOptionVariables ends the life of such pointers.
TEST_F(OptionTable, ReplacedGlobalTextStaysReadableUntilFree)
{
    ASSERT_TRUE(SetOptionByName("TempPath", "first"));
    const char* held = GetOptionString("TempPath", kSentinel, nullptr);
    ASSERT_TRUE(SetOptionByName("TempPath", "second, a longer text"));
    ASSERT_TRUE(SetOptionByName("TempPath", "third"));
    EXPECT_STREQ(held, "first");
    EXPECT_STREQ(GetOptionString("TempPath", kSentinel, nullptr), "third");
}

// Overrides follow other parsing rules than global sets. Yes/no needs the whole word, still in any
// case, so "yesplease" is refused here though SetOptionByName takes it. An empty integer is
// accepted as 0 and then clamped, giving 100 for DLP_MaxForensicDataSize and 0 for
// AttachmentSizeScanDepth, where the global setter refuses it.
TEST_F(OptionTable, OverrideSetTable)
{
    struct Case {
        const char* name;
        const char* value;
        bool accepted;
        int number;  // the override's value afterwards; -1: no override stored
    } cases[] = {
        {"EnableAdvancedEventInfo", "yes", true, 1},
        {"EnableAdvancedEventInfo", "YeS", true, 1},
        {"EnableAdvancedEventInfo", "NO", true, 0},
        {"EnableAdvancedEventInfo", "yesplease", false, -1},
        {"EnableAdvancedEventInfo", "Yesterday", false, -1},
        {"EnableAdvancedEventInfo", "none", false, -1},
        {"EnableAdvancedEventInfo", "y", false, -1},
        {"EnableAdvancedEventInfo", "", false, -1},
        {"DLP_MaxForensicDataSize", "", true, 100},
        {"DLP_MaxForensicDataSize", "4294967296", true, 10240},
        {"DLP_MaxForensicDataSize", "500x", true, 500},
        {"AttachmentSizeScanDepth", "", true, 0},
        {"AttachmentSizeScanDepth", "-3", true, 0},
        {"DLP_MaxScanSize", "abc", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // A new record for each case, so that a refused value cannot be hidden by an override from
        // the case before.
        QxScanOption set;
        EXPECT_EQ(SetScanOptionOverride(nullptr, c.name, c.value, &set), c.accepted);
        const OptionVariable* entry = EntryNamed(c.name);
        ASSERT_NE(entry, nullptr);
        if (entry->type == QX_OPTION_INT) {
            int global = GetOptionInt(c.name, -5, nullptr);
            EXPECT_EQ(GetOptionInt(c.name, -5, &set), c.number < 0 ? global : c.number);
        } else {
            // The global value is no; a yes override shows through.
            EXPECT_EQ(GetOptionBool(c.name, true, &set), c.number == 1);
        }
    }
}

TEST_F(OptionTable, RefusedOverrideLeavesTheRecordAsItWas)
{
    QxScanOption set;
    // The stored yes differs from the global no, so the later reads of yes can only come from this
    // record. A bad value, a null value, a null name and a null set must each fail without
    // touching it.
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "PP_ExtUrl", "yes", &set));
    EXPECT_FALSE(SetScanOptionOverride(nullptr, "PP_ExtUrl", "yesplease", &set));
    EXPECT_TRUE(GetOptionBool("PP_ExtUrl", false, &set));
    EXPECT_FALSE(SetScanOptionOverride(nullptr, "PP_ExtUrl", nullptr, &set));
    EXPECT_FALSE(SetScanOptionOverride(nullptr, nullptr, "yes", &set));
    EXPECT_FALSE(SetScanOptionOverride(nullptr, "PP_ExtUrl", "no", nullptr));
    EXPECT_TRUE(GetOptionBool("PP_ExtUrl", false, &set));
}

TEST_F(OptionTable, OverridesAreIsolatedPerSetAndFromTheGlobalValue)
{
    QxScanOption a, b;
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "EnableAdvancedEventInfo", "yes", &a));
    EXPECT_TRUE(GetOptionBool("EnableAdvancedEventInfo", false, &a));
    // Set b has no override, so it must agree with the null set: both read the global no, whatever
    // set a holds.
    EXPECT_FALSE(GetOptionBool("EnableAdvancedEventInfo", true, &b));
    EXPECT_FALSE(GetOptionBool("EnableAdvancedEventInfo", true, nullptr));
    // Now the two are reversed, with no in set a and yes in the table. This shows that a stored no
    // also wins, and that set b follows a global change made after the set was created.
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "EnableAdvancedEventInfo", "no", &a));
    ASSERT_TRUE(SetOptionByName("EnableAdvancedEventInfo", "yes"));
    EXPECT_FALSE(GetOptionBool("EnableAdvancedEventInfo", true, &a));
    EXPECT_TRUE(GetOptionBool("EnableAdvancedEventInfo", false, &b));

    // The empty text is stored as the minimum 100, not taken as a request to drop the override,
    // which would have given 2048 as in set b.
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_MaxFAScanSize", "", &a));
    EXPECT_EQ(GetOptionInt("DLP_MaxFAScanSize", -5, &a), 100);
    EXPECT_EQ(GetOptionInt("DLP_MaxFAScanSize", -5, &b), 2048);

    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_ScanResultFormat", "xml", &a));
    const char* held = GetOptionString("DLP_ScanResultFormat", kSentinel, &a);
    EXPECT_STREQ(held, "xml");
    EXPECT_STREQ(GetOptionString("DLP_ScanResultFormat", kSentinel, &b), "plain_text");
    // A global change must reach set b, which has no override, and leave the text in set a alone.
    ASSERT_TRUE(SetOptionByName("DLP_ScanResultFormat", "json"));
    EXPECT_STREQ(GetOptionString("DLP_ScanResultFormat", kSentinel, &a), "xml");
    EXPECT_STREQ(GetOptionString("DLP_ScanResultFormat", kSentinel, &b), "json");
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_ScanResultFormat", "html", &a));
    EXPECT_STREQ(GetOptionString("DLP_ScanResultFormat", kSentinel, &a), "html");
    EXPECT_STREQ(held, "xml");  // a replaced override text lives as long as its set

    // Overriding any table option works, not only the host's 13 keys.
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "MatchInfoNumLimitation", "9", &b));
    EXPECT_EQ(GetOptionInt("MatchInfoNumLimitation", -5, &b), 9);
    EXPECT_EQ(GetOptionInt("MatchInfoNumLimitation", -5, &a), 32);
}

// Only the override setter ignores case. It finds the table entry and stores the value under that
// entry's own name, which is why the exact getters can find it afterwards.
TEST_F(OptionTable, OverrideKeyInOtherCaseIsStoredUnderTheTableName)
{
    QxScanOption set;
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "enableadvancedeventinfo", "yes", &set));
    EXPECT_TRUE(GetOptionBool("EnableAdvancedEventInfo", false, &set));
    EXPECT_FALSE(GetOptionBool("EnableAdvancedEventInfo", false, nullptr));
    EXPECT_FALSE(GetOptionBool("enableadvancedeventinfo", false, &set));  // getters stay exact
    // Another spelling reaches the same record.
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "ENABLEADVANCEDEVENTINFO", "no", &set));
    EXPECT_FALSE(GetOptionBool("EnableAdvancedEventInfo", true, &set));
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "dlp_scanresultformat", "csv", &set));
    EXPECT_STREQ(GetOptionString("DLP_ScanResultFormat", kSentinel, &set), "csv");

    // Ignoring case does not mean trimming or accepting new names: a trailing blank still makes
    // the name unknown, and nothing is stored for it.
    EXPECT_FALSE(SetScanOptionOverride(nullptr, "NoSuchOption", "yes", &set));
    EXPECT_FALSE(SetScanOptionOverride(nullptr, "EnableAdvancedEventInfo ", "yes", &set));
    EXPECT_FALSE(GetOptionBool("NoSuchOption", false, &set));
}

TEST_F(OptionTable, FreeClearsValuesAndTheNextSetRestoresDefaults)
{
    ASSERT_TRUE(SetOptionByName("TempPath", "elsewhere"));
    ASSERT_TRUE(SetOptionByName("ScanTimeLimit", "60"));
    ASSERT_TRUE(SetOptionByName("EnableMatchedContent", "yes"));
    // A repeated call reports success and does not reset anything, so it cannot be used to go back
    // to the defaults; that takes FreeOptionVariables first.
    ASSERT_TRUE(InitOptionVariables());  // already initialised: values stay
    EXPECT_STREQ(GetOptionString("TempPath", kSentinel, nullptr), "elsewhere");
    EXPECT_EQ(GetOptionInt("ScanTimeLimit", -5, nullptr), 60);

    FreeOptionVariables();
    // The getters do not initialise a freed table. Text options give the caller's default, but
    // yes/no and integer options read as no and 0, even though true and -5 are passed in.
    for (const GoldenRow& row : kGolden) {
        SCOPED_TRACE(row.name);
        switch (row.kind) {
        case T: EXPECT_STREQ(GetOptionString(row.name, kSentinel, nullptr), kSentinel); break;
        case B: EXPECT_FALSE(GetOptionBool(row.name, true, nullptr)); break;
        case I: EXPECT_EQ(GetOptionInt(row.name, -5, nullptr), 0); break;
        }
    }
    // The list of override keys is not part of what the free clears.
    EXPECT_EQ(ScanOptionOverrideKeys().size(), std::size(kOverrideKeys));

    // The first set after a free loads every default before storing its own value, so 77 appears
    // beside "temp", and ScanTimeLimit is 0 and not the earlier 60.
    ASSERT_TRUE(SetOptionByName("MatchInfoNumLimitation", "77"));
    EXPECT_EQ(GetOptionInt("MatchInfoNumLimitation", -5, nullptr), 77);
    EXPECT_STREQ(GetOptionString("TempPath", kSentinel, nullptr), "temp");
    EXPECT_EQ(GetOptionInt("ScanTimeLimit", -5, nullptr), 0);
    EXPECT_FALSE(GetOptionBool("EnableMatchedContent", true, nullptr));
    // The telling check: a table that was only cleared would read as no here, while the default of
    // this option is yes.
    EXPECT_TRUE(GetOptionBool("KeepOriginTypeForEncryptedFile", false, nullptr));

    // A refused value still initialises the table.
    FreeOptionVariables();
    // HomePath reads "./" and not the sentinel, so the table is initialised before the name is
    // looked up.
    EXPECT_FALSE(SetOptionByName("NoSuchOption", "x"));
    EXPECT_STREQ(GetOptionString("HomePath", kSentinel, nullptr), "./");
}

// The record keeps its override usable without the global table: after the free the getter still
// finds "xml" in the set, while the same call with a null set has only the caller's default to
// give.
TEST_F(OptionTable, OverrideOutlivesTheGlobalTable)
{
    QxScanOption set;
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_ScanResultFormat", "xml", &set));
    FreeOptionVariables();
    EXPECT_STREQ(GetOptionString("DLP_ScanResultFormat", kSentinel, &set), "xml");
    EXPECT_STREQ(GetOptionString("DLP_ScanResultFormat", kSentinel, nullptr), kSentinel);
}

}  // namespace
