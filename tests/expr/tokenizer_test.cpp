/*
 * Runs TokenParser over short texts and compares tokens, line count and token count with fixed
 * expectations. The helper walk drives one complete pass, GetFirstToken and then GetNextToken
 * until it returns false, and copies the results into a Walk. Further tests cover rewinding, the
 * separator string the parser reports, and its single-byte separator array, whose contents depend
 * on the process locale; LocaleScope sets that locale and puts the old one back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "expr/TokenParser.h"

namespace {

using Tokens = std::vector<std::string>;

struct Walk {
    Tokens tokens;
    uint32_t lines = 0;
    // Tokens with at least one character; empty ones are in tokens but not in this number.
    uint32_t counted = 0;
};

Walk walk(const std::string& text, const std::string& separators, uint8_t crOnly, uint8_t addDefaults)
{
    TokenParser parser(text.data(), static_cast<uint32_t>(text.size()),
                       cString(std::string(separators)), crOnly, addDefaults);
    Walk w;
    cString token;
    for (bool more = parser.GetFirstToken(token); more; more = parser.GetNextToken(token)) {
        w.tokens.emplace_back(token.data, token.length);
        // A parser that failed to reach its end would stop here after 101 tokens and show up as a
        // mismatch, not as a hang.
        if (w.tokens.size() > 100)
            break;
    }
    w.lines = parser.m_uiLineCount;
    w.counted = parser.m_uiTokenCount;
    return w;
}

TEST(Tokenizer, Walks)
{
    const std::string zhong = "\xE4\xB8\xAD", wen = "\xE6\x96\x87", comma = "\xE3\x80\x81";
    const struct {
        std::string text, separators;
        // addDefaults makes a space split "a b" into two tokens; with crOnly set as well, the
        // space is no separator and "a b" stays one token.
        uint8_t crOnly, addDefaults;
        Tokens want;
        // A line feed counts when more text follows it: "a\n\nb" gives 3 and "a\n" gives 1. A lone
        // CR adds nothing.
        uint32_t lines;
    } cases[] = {
        {"a b", "", 0, 1, {"a", "b"}, 1},
        {"a  b", "", 0, 1, {"a", "", "b"}, 1},
        {"a\r\nb", "", 0, 1, {"a", "b"}, 2},                 // the CR ends the token and goes with it
        {"a\r\nb", "", 1, 1, {"a", "b"}, 2},
        {"a b\rc", "", 1, 1, {"a b", "c"}, 1},
        {"a b", "", 0, 0, {"a b"}, 1},
        {"a,b;c d", ",;", 0, 0, {"a", "b", "c d"}, 1},
        {"abc" + zhong, "", 0, 1, {"abc", zhong}, 1},         // letters, then the character
        {zhong + wen + "x", "", 0, 1, {zhong, wen, "x"}, 1},
        {"a" + comma + "b", comma, 0, 1, {"a", "", "b"}, 1},  // a multibyte separator
        {"a\xC3", "", 0, 1, {"a", ""}, 1},                    // lead byte without its second: line ends
        {"a\xC3\nb", "", 0, 1, {"a", "", "b"}, 2},
        {"\xC3" "a", "", 0, 1, {"", "a"}, 1},                  // lead without continuation dropped
        {"\xE4\xB8", "", 0, 1, {""}, 1},
        {"\xF0\x9F\x98\x80x", "", 0, 1, {"\xF0\x9F\x98", "", "x"}, 1},  // lenient four-byte lead
        {"ab\x80" "cd", "", 0, 1, {"ab", "", "cd"}, 1},       // stray continuation byte
        {std::string("a\0b", 3), "", 0, 1, {"a", "b"}, 1},     // NUL separates
        {"a\n\nb", "", 0, 1, {"a", "", "b"}, 3},
        {"a\n", "", 0, 1, {"a"}, 1},
        {"\n", "", 0, 1, {""}, 1},
        {" a ", "", 0, 1, {"", "a"}, 1},
    };
    for (const auto& c : cases) {
        const Walk w = walk(c.text, c.separators, c.crOnly, c.addDefaults);
        EXPECT_EQ(w.tokens, c.want) << "text [" << c.text << "]";
        EXPECT_EQ(w.lines, c.lines) << "text [" << c.text << "]";
        uint32_t nonEmpty = 0;
        for (const std::string& t : c.want)
            nonEmpty += !t.empty();
        EXPECT_EQ(w.counted, nonEmpty) << "text [" << c.text << "]";
    }
}

TEST(Tokenizer, EmptyTextAndRewind)
{
    TokenParser empty("", 0, cString(""), 0, 1);
    cString token;
    EXPECT_FALSE(empty.GetFirstToken(token));
    EXPECT_FALSE(empty.GetNextToken(token));
    TokenParser none(nullptr, 10, cString(""), 0, 1);
    EXPECT_FALSE(none.GetFirstToken(token));

    const std::string text = "one two\nthree";
    TokenParser parser(text.data(), static_cast<uint32_t>(text.size()), cString(""), 0, 1);
    // Without a first call the walk starts at the top all the same.
    ASSERT_TRUE(parser.GetNextToken(token));
    EXPECT_STREQ(token.data, "one");
    // GetFirstToken has to rewind and reset both counters: without the reset the second round
    // would reach 6 tokens, and the GetNextToken call above would already make the first round
    // wrong.
    for (int round = 0; round < 2; ++round) {
        Tokens got;
        for (bool more = parser.GetFirstToken(token); more; more = parser.GetNextToken(token))
            got.emplace_back(token.data, token.length);
        EXPECT_EQ(got, (Tokens{"one", "two", "three"}));
        EXPECT_EQ(parser.m_uiLineCount, 2u);
        EXPECT_EQ(parser.m_uiTokenCount, 3u);
    }
}

TEST(Tokenizer, SeparatorSetInByteOrder)
{
    const struct {
        std::string separators;
        uint8_t crOnly, addDefaults;
        // Single bytes come first in ascending order, then a multibyte character, with repeats
        // dropped: comma, two spaces, semicolon gives space, comma, semicolon.
        std::string want;
    } cases[] = {
        {",  ;", 0, 0, " ,;"},
        {",", 0, 1, "\t\r ,"},
        {",", 1, 1, "\r,"},
        {"\xE3\x80\x81" "a\xE3\x80\x81", 0, 0, "a\xE3\x80\x81"},
        {"\xC3\xA4\x80" "b", 0, 0, "b\xC3\xA4"},  // the stray byte is no character
        {"", 0, 0, ""},
    };
    for (const auto& c : cases) {
        TokenParser parser("x", 1, cString(std::string(c.separators)), c.crOnly, c.addDefaults);
        // The old content shows whether the call replaces the string or appends to it.
        cString out("old");
        EXPECT_EQ(std::string(parser.GetSeparators(out).data), c.want);
    }
}

class LocaleScope {
public:
    explicit LocaleScope(const char* name)
    {
        // Copied into a string because a later setlocale may overwrite the buffer the pointer
        // refers to.
        saved_ = std::setlocale(LC_CTYPE, nullptr);
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_CTYPE, saved_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_;
};

TEST(Tokenizer, SingleByteSeparatorsFollowTheLocale)
{
    // One three-byte character, a comma, the byte 0xFF, which can't occur in UTF-8, and a
    // semicolon.
    const std::string seps = "\xE3\x80\x81,\xFF;";
    {
        LocaleScope c("C");
        ASSERT_TRUE(c.ok());
        TokenParser parser("x", 1, cString(std::string(seps)), 0, 0);
        EXPECT_STREQ(parser.m_szSingleByteSeparators, seps.c_str());  // every byte counts
    }
    {
        LocaleScope utf8("C.UTF-8");
        if (!utf8.ok())
            GTEST_SKIP() << "no C.UTF-8 locale";
        TokenParser parser("x", 1, cString(std::string(seps)), 0, 0);
        EXPECT_STREQ(parser.m_szSingleByteSeparators, ",;");
        // Tokens do not depend on it: bytes from 0x80 up never reach the array.
        const std::string text = "a\xE3\x80\x81" "b,c";
        TokenParser t(text.data(), static_cast<uint32_t>(text.size()), cString(std::string(seps)), 0, 0);
        cString token;
        Tokens got;
        for (bool more = t.GetFirstToken(token); more; more = t.GetNextToken(token))
            got.emplace_back(token.data, token.length);
        EXPECT_EQ(got, (Tokens{"a", "", "b", "c"}));
    }
}

TEST(Tokenizer, SingleByteArrayHoldsAtMost255Bytes)
{
    std::string seps;
    // The values run from 1 to 127 and start again, so no NUL can cut strlen short. With 127
    // distinct bytes, a length of 255 also shows that repeats are kept in this array.
    for (int i = 0; i < 300; ++i)
        seps += static_cast<char>(1 + i % 127);
    LocaleScope c("C");
    TokenParser parser("x", 1, cString(std::string(seps)), 0, 0);
    EXPECT_EQ(std::strlen(parser.m_szSingleByteSeparators), 255u);
}

} // namespace
