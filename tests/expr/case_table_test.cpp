/*
 * Checks the table of upper and lower case forms and the pattern rewrites that spell out both
 * cases of a character. One test walks the table for order, shape and look-up, and a second
 * derives the expected rows from the Unicode data files on the system. The rewrite tests then run
 * whole patterns through both variants, and call the smaller pieces directly to see what they
 * return and where they stop reading.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "expr/QxCaseTable.h"
#include "expr/qx_Pattern.h"

namespace {

// Encodes up to three bytes, enough for code points below 0x10000. 0xE9 gives 0xC0 | 3 = 0xC3,
// then 0x80 | 0x29 = 0xA9.
std::string Utf8(uint32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// The field may fill its four bytes without a NUL, so the length is bounded instead of trusting a
// terminator.
std::string Field(const char (&f)[4]) { return std::string(f, strnlen(f, 4)); }

TEST(CaseTable, RowsAreSortedAndShaped)
{
    int twoByte = 0, threeByte = 0;
    std::set<uint32_t> three;
    for (size_t i = 0; i < QX_CASE_TABLE_ROWS; ++i) {
        const QxCaseRow& r = QxCaseTable[i];
        if (i > 0) {
            ASSERT_LT(QxCaseTable[i - 1].codePoint, r.codePoint);
        }
        (r.codePoint < 0x800 ? twoByte : threeByte)++;
        EXPECT_EQ(Field(r.self), Utf8(r.codePoint));
        EXPECT_TRUE(Field(r.upper) != Field(r.self) || Field(r.lower) != Field(r.self)) << r.codePoint;
        if (r.threeForms)
            three.insert(r.codePoint);
        EXPECT_EQ(qx_Pattern_FindCaseRow(r.codePoint), &r);
    }
    EXPECT_EQ(twoByte, 773);
    EXPECT_EQ(threeByte, 573);
    // These are the title-case digraphs, whose own form differs from both the upper and the lower
    // one: 0x01C5 stands between 0x01C4 and 0x01C6.
    EXPECT_EQ(three, (std::set<uint32_t>{0x01C5, 0x01C8, 0x01CB, 0x01F2}));
    EXPECT_EQ(QxCaseTable[0].codePoint, 0xB5u);
    EXPECT_EQ(QxCaseTable[QX_CASE_TABLE_ROWS - 1].codePoint, 0xFF5Au);
    // Look-ups that must miss: 0xB4 and 0xFF5B lie just outside the two ends, 0x41 shows that
    // ASCII has no rows, and 0x4E00 has no case.
    for (uint32_t cp : {0x41u, 0xB4u, 0xDFu, 0x4E00u, 0x1E9Eu, 0x13A0u, 0xFF5Bu, 0x10400u})
        EXPECT_EQ(qx_Pattern_FindCaseRow(cp), nullptr) << std::hex << cp;

    // A form equal to cp means no mapping in that direction. Some rows lead out to ASCII (0x0130
    // to 'i', 0x0131 to 'I', 0x212A to 'k'), and 0x03C2 and 0x03F2 share the upper form 0x03A3.
    struct Telling {
        uint32_t cp, upper, lower, three;
    } rows[] = {
        {0x00B5, 0x039C, 0x00B5, 0}, {0x00C0, 0x00C0, 0x00E0, 0}, {0x0130, 0x0130, 'i', 0},
        {0x0131, 'I', 0x0131, 0},    {0x01C5, 0x01C4, 0x01C6, 1}, {0x03C2, 0x03A3, 0x03C2, 0},
        {0x03F2, 0x03A3, 0x03F2, 0}, {0x212A, 0x212A, 'k', 0},    {0xFF21, 0xFF21, 0xFF41, 0},
        {0xFF5A, 0xFF3A, 0xFF5A, 0},
    };
    for (const Telling& t : rows) {
        const QxCaseRow* r = qx_Pattern_FindCaseRow(t.cp);
        ASSERT_NE(r, nullptr) << std::hex << t.cp;
        EXPECT_EQ(Field(r->upper), Utf8(t.upper)) << std::hex << t.cp;
        EXPECT_EQ(Field(r->lower), Utf8(t.lower)) << std::hex << t.cp;
        EXPECT_EQ(r->threeForms, t.three) << std::hex << t.cp;
    }
}

// Today's character database, cut back to what Unicode 3.0 had: characters
// and mapping targets assigned by 3.0. Mappings that changed since then are
// the only rows allowed to differ.
TEST(CaseTable, MatchesTheCharacterDatabaseOfUnicode30)
{
    const std::string dir = "/usr/share/unicode/";
    std::ifstream data(dir + "UnicodeData.txt"), ages(dir + "DerivedAge.txt");
    if (!data || !ages)
        GTEST_SKIP() << "unicode-data is not installed";

    std::map<uint32_t, double> age;
    for (std::string line; std::getline(ages, line);) {
        line = line.substr(0, line.find('#'));
        size_t semi = line.find(';');
        if (semi == std::string::npos)
            continue;
        // A line names one code point or a range "lo..hi" before the semicolon; without dots, hi
        // stays equal to lo.
        uint32_t lo = uint32_t(std::stoul(line.substr(0, semi), nullptr, 16)), hi = lo;
        size_t dots = line.find("..");
        if (dots != std::string::npos && dots < semi)
            hi = uint32_t(std::stoul(line.substr(dots + 2), nullptr, 16));
        double version = std::stod(line.substr(semi + 1));
        for (uint32_t cp = lo; cp <= hi && hi < 0x110000; ++cp)
            age[cp] = version;
    }
    // The count comes first because age[cp] would insert an entry for an unassigned code point,
    // with version 0, and make it look old.
    auto old = [&](uint32_t cp) { return age.count(cp) && age[cp] <= 3.0; };

    std::map<uint32_t, std::pair<uint32_t, uint32_t>> derived;
    for (std::string line; std::getline(data, line);) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, ';');)
            f.push_back(x);
        // getline yields no field after a final ';', so a line with empty last fields comes out
        // short; padding keeps f[12] and f[13] valid.
        f.resize(15);
        uint32_t cp = uint32_t(std::stoul(f[0], nullptr, 16));
        if (cp < 0xB5 || cp > 0xFF5A || !old(cp))
            continue;
        uint32_t upper = f[12].empty() ? cp : uint32_t(std::stoul(f[12], nullptr, 16));
        uint32_t lower = f[13].empty() ? cp : uint32_t(std::stoul(f[13], nullptr, 16));
        // A target younger than 3.0 counts as no mapping; a character that loses both targets gets
        // no row.
        upper = old(upper) ? upper : cp;
        lower = old(lower) ? lower : cp;
        if (upper != cp || lower != cp)
            derived[cp] = {upper, lower};
    }
    // Today 0x03F2 has the upper form 0x03F9, which is younger than 3.0 and was dropped above, so
    // its row is put in by hand.
    const std::map<uint32_t, std::pair<uint32_t, uint32_t>> changedSince30 = {{0x03F2, {0x03A3, 0x03F2}}};
    for (const auto& [cp, pair] : changedSince30)
        derived[cp] = pair;

    // Equal sizes, together with finding each derived row below, mean that the table has no extra
    // rows.
    EXPECT_EQ(derived.size(), QX_CASE_TABLE_ROWS);
    for (const auto& [cp, pair] : derived) {
        const QxCaseRow* r = qx_Pattern_FindCaseRow(cp);
        ASSERT_NE(r, nullptr) << std::hex << cp;
        EXPECT_EQ(Field(r->upper), Utf8(pair.first)) << std::hex << cp;
        EXPECT_EQ(Field(r->lower), Utf8(pair.second)) << std::hex << cp;
    }
}

struct Rewrite {
    const char* pattern;
    const char* insensitive;  // nullptr: the rewrite fails
    const char* sensitive;
};

// Returns whatever the rewrite wrote, even when *result is -1; the text is copied out before the
// buffer is freed.
std::string RunRewrite(int (*fn)(QxTextBuf*, const char*), const char* pattern, int* result)
{
    QxTextBuf out{};
    EXPECT_TRUE(QxTextBuf_New(&out));
    *result = fn(&out, pattern);
    std::string s(out.data, out.length);
    QxTextBuf_Free(&out);
    return s;
}

TEST(CaseRewrite, RewritesForEachAutomaton)
{
    // A cased character becomes a group of its forms, so a quoted string is closed before the
    // group and reopened after it. In a bracket the character moves out into an alternation:
    // [a\xC3\xA9] becomes ([a]|(\xC3\x89|\xC3\xA9)). Negated classes and ranges stay as they are.
    // In [\xC3\xA9^a] the split would leave ^ first in its class and negate it, hence the \\^ in
    // the result.
    const Rewrite cases[] = {
        {"\"abc\"[a-z]x*", "\"abc\"[a-z]x*", "\"abc\"[a-z]x*"},
        {"\"ab\xC3\xA9\"", "\"ab\"(\xC3\x89|\xC3\xA9)", "\"ab\xC3\xA9\""},
        {"\"\xC3\xA9x\xC3\xA9\"", "(\xC3\x89|\xC3\xA9)\"x\"(\xC3\x89|\xC3\xA9)", "\"\xC3\xA9x\xC3\xA9\""},
        {"\"\xC7\x85\"", "(\xC7\x85|\xC7\x84|\xC7\x86)", "\"\xC7\x85\""},
        {"\"\xC3\x80\"", "(\xC3\x80|\xC3\xA0)", "\"\xC3\x80\""},
        {"\xC4\xB0\xC4\xB1", "(\xC4\xB0|i)(I|\xC4\xB1)", "\xC4\xB0\xC4\xB1"},
        {"\xE2\x84\xAA", "(\xE2\x84\xAA|k)", "\xE2\x84\xAA"},
        {"[a\xC3\xA9]", "([a]|(\xC3\x89|\xC3\xA9))", "([a]|(\xC3\xA9))"},
        {"[\xC3\xA9]", "(\xC3\x89|\xC3\xA9)", "(\xC3\xA9)"},
        {"[\xC3\xA9z]", "((\xC3\x89|\xC3\xA9)|[z])", "((\xC3\xA9)|[z])"},
        {"[\xC3\xA9^a]", "((\xC3\x89|\xC3\xA9)|[\\^a])", "((\xC3\xA9)|[\\^a])"},
        {"[^\xC3\xA9]", "[^\xC3\xA9]", "[^\xC3\xA9]"},
        {"[\xC3\xA0-\xC3\xA9]", "[\xC3\xA0-\xC3\xA9]", "[\xC3\xA0-\xC3\xA9]"},
        {"[\xE4\xB8\x80]", "[\xE4\xB8\x80]", "(\xE4\xB8\x80)"},
        {"\"\xE6\xBC\xA2[x]\"", "\"\xE6\xBC\xA2[x]\"", "\"\xE6\xBC\xA2[x]\""},
        {"\\\xC3\xA9", nullptr, "\\\xC3\xA9"},
        {"a\x80", nullptr, "a\x80"},
        {"\xF0\x9F\x98\x80", nullptr, "\xF0\x9F\x98\x80"},
        {"\"abc", nullptr, "\"abc"},
        {"[\x80]", nullptr, nullptr},
        {"[ab", "[ab", "[ab"},
        {"[\xC3\xA9", "[(\xC3\x89|\xC3\xA9)", "[\xC3\xA9"},
    };
    for (const Rewrite& c : cases) {
        SCOPED_TRACE(c.pattern);
        int result;
        std::string s = RunRewrite(qx_Pattern_CaseInsensitive, c.pattern, &result);
        EXPECT_EQ(result, c.insensitive ? 1 : -1);
        // A null expectation cannot be compared with a std::string, so for failing rows the result
        // code is the whole check.
        if (c.insensitive) {
            EXPECT_EQ(s, c.insensitive);
        }
        s = RunRewrite(qx_Pattern_CaseSensitive, c.pattern, &result);
        EXPECT_EQ(result, c.sensitive ? 1 : -1);
        if (c.sensitive) {
            EXPECT_EQ(s, c.sensitive);
        }
    }
}

TEST(CaseRewrite, PiecesReportWhatTheyConsumed)
{
    char text[32];
    const char* next = nullptr;
    // A size of 20 is refused although this group and its NUL need just 8 bytes, so callers must
    // not size the buffer by the result.
    EXPECT_EQ(qx_Pattern_CaseAlternation(text, 20, "\xC3\xA9", &next), -1);
    EXPECT_EQ(qx_Pattern_CaseAlternation(nullptr, 32, "\xC3\xA9", &next), -1);
    const char* a = "a";
    // 0 means that no group was made, yet next still moves past the whole character: one byte
    // here, three for the one below.
    EXPECT_EQ(qx_Pattern_CaseAlternation(text, 32, a, &next), 0);
    EXPECT_EQ(next, a + 1);
    const char* cjk = "\xE4\xB8\x80z";
    EXPECT_EQ(qx_Pattern_CaseAlternation(text, 32, cjk, &next), 0);
    EXPECT_EQ(next, cjk + 3);
    const char* fw = "\xEF\xBC\xA1";
    EXPECT_EQ(qx_Pattern_CaseAlternation(text, 32, fw, &next), 3);
    EXPECT_STREQ(text, "(\xEF\xBC\xA1|\xEF\xBD\x81)");

    QxTextBuf out{};
    ASSERT_TRUE(QxTextBuf_New(&out));
    const char* cls = "[x\xC3\xA9]tail";
    const char* end = nullptr;
    // The 5 counts '[', 'x', the two bytes of the character and ']'; the tail stays unread.
    EXPECT_EQ(qx_Pattern_SplitBracket(&out, cls, &end, 1), 5);
    EXPECT_EQ(end, cls + 5);
    EXPECT_STREQ(out.data, "([x]|(\xC3\xA9))");
    // Emptied here so that the length check at the end proves that neither of the next two calls
    // wrote anything.
    QxTextBuf_Clear(&out);
    const char* plain = "[xy]";
    EXPECT_EQ(qx_Pattern_SplitBracket(&out, plain, &end, 0), 0);
    EXPECT_EQ(end, plain + 4);
    // The escaped quote does not end the string: the closing one is the sixth byte, and end points
    // just past it.
    const char* quoted = "\"a\\\"b\"c";
    EXPECT_EQ(qx_Pattern_CaseQuoted(&out, quoted, &end), 0);
    EXPECT_EQ(end, quoted + 6);
    EXPECT_EQ(out.length, 0u);
    QxTextBuf_Free(&out);
}

}  // namespace
