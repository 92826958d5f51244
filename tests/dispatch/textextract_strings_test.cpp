/*
 * Checks the conversions between windows-1252, UTF-8 and UTF-16, and the look-up from a charset
 * alias to a language name, both driven by tables. Each row becomes a test named after its first
 * field, and the test body picks the function and the fields that belong to the row. The rows fix
 * how bad input ends: malformed text gives an empty result, while characters that windows-1252
 * lacks become question marks.
 */
#include <gtest/gtest.h>

#include <string>

#include "dispatch/TextExtractLib.h"
#include "dispatch/TextExtractWrapper.h"

namespace {

enum class Conv { AnsiToWide, WideToAnsi, Utf8ToWide, WideToUtf8, AnsiToUtf8, Utf8ToAnsi };

// A row fills the input and output field that its conversion uses and leaves the others null. A
// null input can be meant, as in AnsiNull, but the output in use must not be null, because a
// string is built from it.
struct ConversionCase {
    const char* name;
    Conv conv;
    const char* narrowIn;      // for the conversions from a narrow text
    const char16_t* wideIn;    // for those from UTF-16
    const char* narrowOut;     // for the conversions to a narrow text
    const char16_t* wideOut;   // for those to UTF-16
};

class TextStrings : public testing::TestWithParam<ConversionCase> {};

// Two rows show what counts as one character. A surrogate pair such as U+1F600 becomes a single
// question mark in windows-1252, and so does each lone half: a, D800, z, DC00 gives a?z?. In UTF-8
// a lone half makes the whole result empty instead.
TEST_P(TextStrings, Converts)
{
    const ConversionCase& c = GetParam();
    switch (c.conv) {
    case Conv::AnsiToWide:
        EXPECT_EQ(AnsiToWide(c.narrowIn), std::u16string(c.wideOut));
        break;
    case Conv::Utf8ToWide:
        EXPECT_EQ(Utf8ToWide(c.narrowIn), std::u16string(c.wideOut));
        break;
    case Conv::WideToAnsi:
        EXPECT_EQ(WideToAnsi(c.wideIn), std::string(c.narrowOut));
        break;
    case Conv::WideToUtf8:
        EXPECT_EQ(WideToUtf8(c.wideIn), std::string(c.narrowOut));
        break;
    case Conv::AnsiToUtf8:
        EXPECT_EQ(AnsiToUtf8(c.narrowIn), std::string(c.narrowOut));
        break;
    case Conv::Utf8ToAnsi:
        EXPECT_EQ(Utf8ToAnsi(c.narrowIn), std::string(c.narrowOut));
        break;
    }
}

// windows-1252: 0x80 is the euro sign, 0xE9 e-acute, 0x81 is undefined.
const ConversionCase kConversions[] = {
    {"AnsiEuroAndAccent", Conv::AnsiToWide, "caf\xE9 \x80", nullptr, nullptr, u"caf\u00E9 \u20AC"},
    {"AnsiUndefinedByte", Conv::AnsiToWide, "a\x81z", nullptr, nullptr, u""},
    {"AnsiNull", Conv::AnsiToWide, nullptr, nullptr, nullptr, u""},
    {"WideUnmappableBecomeQuestionMarks", Conv::WideToAnsi, nullptr, u"\u00E9\u20AC \u65E5\U0001F600x", "\xE9\x80 ??x",
     nullptr},
    {"WideLoneSurrogateToAnsi", Conv::WideToAnsi, nullptr, u"a\xD800z\xDC00", "a?z?", nullptr},
    {"WideEmptyToAnsi", Conv::WideToAnsi, nullptr, u"", "", nullptr},
    {"Utf8Supplementary", Conv::Utf8ToWide, "x\xF0\x9F\x98\x80", nullptr, nullptr, u"x\U0001F600"},
    {"Utf8Overlong", Conv::Utf8ToWide, "a\xC0\xAFz", nullptr, nullptr, u""},
    {"Utf8Truncated", Conv::Utf8ToWide, "a\xE2\x82", nullptr, nullptr, u""},
    {"Utf8EncodedSurrogate", Conv::Utf8ToWide, "\xED\xA0\x80", nullptr, nullptr, u""},
    {"WidePairToUtf8", Conv::WideToUtf8, nullptr, u"\u20AC\U0001F600", "\xE2\x82\xAC\xF0\x9F\x98\x80", nullptr},
    {"WideLoneSurrogateToUtf8", Conv::WideToUtf8, nullptr, u"a\xDC00", "", nullptr},
    {"WideNullToUtf8", Conv::WideToUtf8, nullptr, nullptr, "", nullptr},
    {"AnsiThroughWideToUtf8", Conv::AnsiToUtf8, "\x80\xE9!", nullptr, "\xE2\x82\xAC\xC3\xA9!", nullptr},
    {"Utf8ThroughWideToAnsi", Conv::Utf8ToAnsi, "\xE2\x82\xAC\xE6\x97\xA5!", nullptr, "\x80?!", nullptr},
    {"Utf8MalformedToAnsi", Conv::Utf8ToAnsi, "ok\xFF", nullptr, "", nullptr},
};

// The row names become parts of test names, so they must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, TextStrings, testing::ValuesIn(kConversions),
                         [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

struct LanguageCase {
    const char* name;
    const char* charset;
    const char* language;
};

class CharsetLanguage : public testing::TestWithParam<LanguageCase> {};

// The rows expect an alias to match as a whole and in any mix of capitals. A mere beginning such
// as iso-2022-jp- gives English, the answer for unknown, empty and null charsets as well.
TEST_P(CharsetLanguage, FirstMatchingAliasOrEnglish)
{
    EXPECT_STREQ(CharsetToLanguage(GetParam().charset), GetParam().language);
}

const LanguageCase kLanguages[] = {
    {"AsciiInCapitals", "US-ASCII", "English"},
    {"ShiftJisMixedCase", "Shift_JIS", "Japanese"},
    {"AliasInTwoJapaneseGroups", "IBM-943_P14A-2000", "Japanese"},
    {"LastJisAlias", "jis8", "Japanese"},
    {"EucJp", "EUC-JP", "Japanese"},
    {"Big5", "BIG5", "Traditional Chinese"},
    {"Gb2312", "GB2312", "Simplified Chinese"},
    {"LastGbkAlias", "1383", "Simplified Chinese"},
    {"Cp949", "Cp949", "Korean"},
    {"Utf8", "UTF-8", "English"},
    {"EngineNameIsNotAnAlias", "ChineseBIG5", "English"},
    {"PrefixOfAnAlias", "iso-2022-jp-", "English"},
    {"Unknown", "koi8-r", "English"},
    {"Empty", "", "English"},
    {"Null", nullptr, "English"},
};

INSTANTIATE_TEST_SUITE_P(Table, CharsetLanguage, testing::ValuesIn(kLanguages),
                         [](const testing::TestParamInfo<LanguageCase>& info) { return info.param.name; });

// An alias that appears twice must not name two languages.
TEST(CharsetLanguageRows, EveryAliasAnswersItsOwnLanguage)
{
    // Goes through the table itself, so a new row is covered without a new case here. If the
    // look-up answers an alias with the language of another row, this fails.
    for (const CharsetLanguageRow& row : CharsetLanguageTable)
        EXPECT_STREQ(CharsetToLanguage(row.alias), row.language) << row.alias;
}

}  // namespace
