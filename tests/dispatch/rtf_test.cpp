/*
 * Feeds small RTF documents to CRtfTextConverter and checks the return code, the output bytes and
 * the reported charset. The rows of the Case table each go through Convert(), which uses a new
 * converter and new strings, while separate tests cover nesting depth, reuse of one converter,
 * null input and file conversion. Tests on the Rtf fixture rely on the ICU data that its suite
 * setup loads first. The last two tests probe the converter's tables and its byte reader directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "int_common/icu_fixtures/icu_test_support.h"
#include "int_common/src/RtfTextConverter.h"
#include "int_common/src/Utf8Cvt.h"
#include "support/scratch_dir.h"

namespace {

struct Converted {
    int code;
    std::string text;
    std::string charset;
};

Converted Convert(const std::string& rtf)
{
    CRtfTextConverter converter;
    cString text;
    // Starts as a wrong value, so the later check for UTF8 proves that the converter wrote it.
    cString charset("x");
    const int code = converter.ConvertBuffer(rtf.data(), rtf.size(), text, charset);
    // The explicit length keeps output bytes that follow an embedded zero.
    return {code, std::string(text.data, size_t(text.length)), charset.data};
}

class Rtf : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const int loaded = CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str());
        // Already loaded counts as success, because this setup runs once for Rtf and again for
        // RtfCases in the same process.
        ASSERT_TRUE(loaded == 0 || loaded == QX_ICU_ALREADY_LOADED) << loaded;
    }
};

struct Case {
    // Becomes part of the test name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    std::string rtf;
    // Expected bytes, also for failing input: text sent out before the failing group stays,
    // pending text is lost. In {\rtf1 a{b\'zz} the inner brace has already sent out a, so a
    // remains and b is dropped.
    std::string text;
    // Zero is success. The table also expects 1 for a closing brace with no open group, 3 for
    // input ending in an open group, 4 for a bad hex digit, 7 for an end inside a control word, 12
    // for a keyword of 30 letters and 13 for a parameter of 20 digits.
    int code;
};

class RtfCases : public Rtf, public testing::WithParamInterface<Case> {};

TEST_P(RtfCases, ConvertsToBytesAndCode)
{
    const Case& c = GetParam();
    const Converted out = Convert(c.rtf);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.text, c.text);
    // Rows with a nonzero code get here too, so the charset must be set on failure as well.
    EXPECT_EQ(out.charset, "UTF8");
}

const std::string kCafe = "caf\xC3\xA9";
const std::string kEuro = "\xE2\x82\xAC";
const std::string kLeftQuote = "\xE2\x80\x9C";
const std::string kRightQuote = "\xE2\x80\x9D";
const std::string kPe = "\xD0\x9F";       // U+041F
const std::string kNichi = "\xE6\x97\xA5"; // U+65E5
const std::string kHon = "\xE6\x9C\xAC";   // U+672C
const std::string kNaka = "\xE4\xB8\xAD";  // U+4E2D
const std::string kReplacement = "\xEF\xBF\xBD";
const std::string kFontTable1252 = "{\\fonttbl{\\f0\\fcharset0 A;}}";

INSTANTIATE_TEST_SUITE_P(
    Table, RtfCases,
    testing::Values(
        Case{"AnsiCodePageHexEscape", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9}", kCafe, 0},
        Case{"NoCodePageNoFontsBytesUnchanged", "{\\rtf1 caf\\'e9 \\'80}", "caf\xE9 \x80", 0},
        Case{"FontCharset0UsesCodePage",
             "{\\rtf1\\ansi\\ansicpg1252" + kFontTable1252 + "\\f0 caf\\'e9 \\'80\\'93x\\'94}",
             kCafe + " " + kEuro + kLeftQuote + "x" + kRightQuote, 0},
        Case{"FontCharset0Without1252Declared", "{\\rtf1\\ansi" + kFontTable1252 + "\\f0 caf\\'e9 \\'80\\'93x\\'94}",
             kCafe + " " + kEuro + kLeftQuote + "x" + kRightQuote, 0},
        Case{"FontCharset1UsesCodePage", "{\\rtf1{\\fonttbl{\\f0\\fcharset1 A;}}\\f0 \\'80}", kEuro, 0},
        Case{"TextBeforeFontTakesCodePage", "{\\rtf1\\ansicpg1252 \\'80}", kEuro, 0},
        Case{"CodePageOutsideTableAscii", "{\\rtf1\\ansicpg1251 \\'cf}", "\xCF", 0},
        Case{"SymbolFontStaysAscii", "{\\rtf1\\ansicpg1252{\\fonttbl{\\f0\\fcharset2 Symbol;}}\\f0 \\'b7}", "\xB7", 0},
        Case{"CodePage950ThroughIcuName", "{\\rtf1\\ansicpg950 \\'a4\\'a4}", kNaka, 0},
        Case{"ShiftJisFontNamesDropped", "{\\rtf1{\\fonttbl{\\f0\\fcharset128 MS Gothic;}}\\f0 \\'93\\'fa\\'96\\'7b}",
             kNichi + kHon, 0},
        Case{"FontsSortedAndNeighbour",
             "{\\rtf1{\\fonttbl{\\f2\\fcharset204 X;}{\\f1\\fcharset128 Y;}}\\f1 \\'93\\'fa\\f2 \\'cf\\f3 \\'cf}",
             kNichi + kPe + kPe, 0},
        Case{"ParLineTab", "{\\rtf1 a\\par b\\line c\\tab d\\ldblquote e\\rdblquote}", "a\nb\nc\td\"e\"", 0},
        Case{"RawLineBreaksIgnored", "{\\rtf1 a\r\nb\n}", "ab", 0},
        Case{"BackslashLineFeed", "{\\rtf1 a\\\nb\\\rc}", "a\nb\nc", 0},
        Case{"EscapedBraces", "{\\rtf1 \\{x\\}\\\\}", "{x}\\", 0},
        Case{"DelimiterOtherThanBlankKept", "{\\rtf1 \\b1x\\b0;y}", "x;y", 0},
        Case{"StarUnknownSkipped", "{\\rtf1 {\\*\\foo hidden}shown}", "shown", 0},
        Case{"UnknownWithoutStarShown", "{\\rtf1 {\\foo visible}x}", "visiblex", 0},
        Case{"DestinationsSkipped", "{\\rtf1 {\\info{\\title T}}{\\colortbl;\\red0;}{\\header H}x}", "x", 0},
        Case{"TailIgnored", "{\\rtf1 a}tail", "a", 0},
        Case{"CloseBeforeOpen", "}{\\rtf1 a}", "", 1},
        Case{"OpenAtEndDropsPending", "{\\rtf1 x{a", "x", 3},
        Case{"EndInsideControlWord", "{\\rtf1 x{\\", "x", 7},
        Case{"EndAfterMinus", "{\\rtf1 x{\\li-", "x", 7},
        Case{"ByteFFPassedOn", std::string("{\\rtf1 a\xFF") + "b}", "a\xFF" "b", 0},
        Case{"Bin0TakesOneByte", "{\\rtf1 \\bin0 }x}", "}x", 0},
        Case{"Bin3TakesBraces", "{\\rtf1 \\bin3 {}\\}", "{}\\", 0},
        Case{"BinHugeClamped", "{\\rtf1 \\bin99999999999 abc}", "", 3},
        Case{"BinNegativeOneByte", "{\\rtf1 \\bin-99999999999 }x}", "}x", 0},
        Case{"BadHexDigit", "{\\rtf1 a{b\\'zz}", "a", 4},
        Case{"KeywordOf29Letters", "{\\rtf1 \\abcdefghijklmnopqrstuvwxyzabc x}", "x", 0},
        Case{"KeywordOf30Letters", "{\\rtf1 \\abcdefghijklmnopqrstuvwxyzabcd x}", "", 12},
        Case{"ParamOf19Digits", "{\\rtf1 \\li1234567890123456789 x}", "x", 0},
        Case{"ParamOf20Digits", "{\\rtf1 \\li12345678901234567890 x}", "", 13},
        Case{"TableCells", "{\\rtf1 a\\cell b\\cellx100\\cell}", "a b ", 0},
        Case{"UnicodeEuroSkipsFallback", "{\\rtf1 \\u8364?}", kEuro, 0},
        Case{"UnicodeHexFallback", "{\\rtf1 \\uc1\\u1055\\'3f}", kPe, 0},
        Case{"UnicodeTwoFallbackBytes", "{\\rtf1 \\uc2\\u26085\\'93\\'fa}", kNichi, 0},
        Case{"UnicodeSurrogatePair", "{\\rtf1 \\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80", 0},
        Case{"UnicodeNoFallback", "{\\rtf1 \\uc0\\u233 x}", "\xC3\xA9x", 0},
        Case{"UnicodeUnpairedHigh", "{\\rtf1 \\u-10179?x}", kReplacement + "x", 0},
        Case{"UnicodeUnpairedLow", "{\\rtf1 a\\u-8704?b}", "a" + kReplacement + "b", 0},
        Case{"UnicodeFallbackControlWord", "{\\rtf1 \\u233\\par x}", "\xC3\xA9x", 0},
        Case{"UnicodeSkipRestoredByGroup", "{\\rtf1 {\\uc2 \\u233 ab}\\u233 ab}", "\xC3\xA9\xC3\xA9" "b", 0},
        Case{"UnicodeBraceEndsSkip", "{\\rtf1 \\uc3\\u233 a{b}}", "\xC3\xA9" "b", 0},
        Case{"UnicodeInSkippedDestination", "{\\rtf1 {\\*\\foo \\u233 a}x}", "x", 0},
        Case{"UWithoutParameterIsUnderline", "{\\rtf1 \\u x\\u;y}", "x;y", 0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(Rtf, TooManyOpenGroupsEndWithCode2)
{
    // With the outer brace this opens 2001 groups. The first inner brace sends out a, so it
    // survives, and the limit ends the run before b.
    const std::string deep = "{\\rtf1 a" + std::string(2000, '{') + "b";
    const Converted out = Convert(deep);
    EXPECT_EQ(out.code, QX_RTF_NO_GROUP_RECORD);
    EXPECT_EQ(out.text, "a");

    // 1024 groups are still fine.
    const std::string fits = std::string(1024, '{') + "x" + std::string(1024, '}');
    EXPECT_EQ(Convert(fits).code, 0);
    EXPECT_EQ(Convert(fits).text, "x");
}

// Output is appended to the caller's string, so ab followed by cd gives abcd. A caller that wants
// only the second text must pass an empty string.
TEST_F(Rtf, ResetKeepsTheOutputText)
{
    CRtfTextConverter converter;
    cString text;
    cString charset;
    const std::string first = "{\\rtf1 ab}";
    const std::string second = "{\\rtf1 cd}";
    EXPECT_EQ(converter.ConvertBuffer(first.data(), first.size(), text, charset), 0);
    EXPECT_STREQ(text.data, "ab");
    EXPECT_EQ(converter.ConvertBuffer(second.data(), second.size(), text, charset), 0);
    EXPECT_STREQ(text.data, "abcd");
}

// The null pointer outweighs the stated size of 10: the call succeeds with no text and still sets
// the charset.
TEST_F(Rtf, NullBufferIsEmptyDocument)
{
    CRtfTextConverter converter;
    cString text;
    cString charset;
    EXPECT_EQ(converter.ConvertBuffer(nullptr, 10, text, charset), 0);
    EXPECT_EQ(text.length, 0);
    EXPECT_STREQ(charset.data, "UTF8");
}

TEST_F(Rtf, ConvertFileRoundTripAndOpenFailure)
{
    const std::string dir = qxtest_ScratchDir("rtf");
    const std::string in = dir + "/in.rtf";
    const std::string out = dir + "/out.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ConvertFile reads it.
    std::ofstream(in, std::ios::binary) << "{\\rtf1\\ansicpg1252 caf\\'e9\\par \\u1055?}";
    CRtfTextConverter converter;
    cString charset;
    EXPECT_EQ(converter.ConvertFile(in.c_str(), out.c_str(), charset), 0);
    EXPECT_STREQ(charset.data, "UTF8");
    std::ifstream f(out, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, kCafe + "\n" + kPe);

    CRtfTextConverter other;
    EXPECT_EQ(other.ConvertFile((dir + "/missing.rtf").c_str(), out.c_str(), charset), QX_RTF_FILE_OPEN);
    EXPECT_EQ(other.ConvertFile(in.c_str(), (dir + "/no/such/out.txt").c_str(), charset), QX_RTF_FILE_OPEN);
    EXPECT_EQ(other.ConvertFile(nullptr, out.c_str(), charset), QX_RTF_FILE_OPEN);
}

TEST(RtfTables, SizesAndLookups)
{
    EXPECT_STREQ(CRtfTextConverter::CharsetOfCodePage(1252), "windows-1252");
    EXPECT_STREQ(CRtfTextConverter::CharsetOfCodePage(950), "ibm-1373");
    // 1251 is not in the table and falls back to US-ASCII, in line with the \ansicpg1251 row above
    // that expects byte CF unchanged.
    EXPECT_STREQ(CRtfTextConverter::CharsetOfCodePage(1251), "US-ASCII");
    // The sizes are pinned, so adding or dropping a table entry means changing the number here
    // too.
    EXPECT_EQ(std::size(CRtfTextConverter::kControlWords), 78u);
    EXPECT_EQ(std::size(CRtfTextConverter::kFontCharsets), 18u);
    EXPECT_EQ(std::size(CRtfTextConverter::kCodePages), 24u);
}

TEST(RtfReader, UngetGivesBackOnlyTheByteJustRead)
{
    const char data[] = "ab";
    // Size 2 leaves out the terminating zero, so the read after b must give -1 and not 0.
    CBufferedReader reader(data, 2);
    EXPECT_EQ(reader.ungetc('a'), -1);
    EXPECT_EQ(reader.getc(), 'a');
    // Only the byte just read may go back. The refused call changes nothing, since a is still
    // accepted next.
    EXPECT_EQ(reader.ungetc('b'), -1);
    EXPECT_EQ(reader.ungetc('a'), 'a');
    EXPECT_EQ(reader.getc(), 'a');
    EXPECT_EQ(reader.getc(), 'b');
    EXPECT_EQ(reader.getc(), -1);
    EXPECT_FALSE(CBufferedReader(nullptr, 3).isOpen());
}

} // namespace
