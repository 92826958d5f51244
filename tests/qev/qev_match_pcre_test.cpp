// The plain window searches against Debian's pcregrep over seeded texts.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qev/src/qevEntityMatch.h"
#include "qev_match_support.h"
#include "support/qx_tool.h"

namespace {

// Walks from the right and doubles every second digit, taking off 9 when the result exceeds 9. For
// "18" that is 8 + 2 = 10, which passes. The input must be digits only; an empty string sums to 0
// and passes.
bool Luhn(const std::string& digits)
{
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        int d = digits[digits.size() - 1 - i] - '0';
        if (i % 2 == 1)
            d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
    }
    return sum % 10 == 0;
}

// Lines under 200 bytes of words and digit runs, with 16-digit numbers
// (some with a valid check digit) at random offsets and on window edges.
std::string SeededText(uint32_t seed, size_t size)
{
    std::mt19937 rng(seed);
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>('0' + rng() % 10);
        return s;
    };
    // The last digit is never doubled, so exactly one of the ten candidates passes. About one
    // number in four gets the next digit instead, with 9 wrapping to 0, and so must be rejected by
    // the check.
    auto card = [&] {
        std::string s = digits(15);
        for (char c = '0'; c <= '9'; ++c)
            if (Luhn(s + c))
                return rng() % 4 == 0 ? s + static_cast<char>('0' + (c - '0' + 1) % 10) : s + c;
        return s;
    };
    std::string text;
    size_t line = 0;
    const size_t edges[] = {1024 - 8, 935 + 1024 - 3, 934 + 1024 - 15, 2 * 935 + 1024 - 1};
    while (text.size() < size) {
        std::string piece;
        // Within 19 bytes of an edge, filler runs up to it. At size 1000 and edge 1016 that is 16
        // letters, a blank at 1016 and the number at 1017 to 1032. If two edges are in reach, the
        // later array entry wins.
        for (size_t e : edges)
            if (text.size() < e && text.size() + 20 > e)
                piece = std::string(e - text.size(), 'w') + " " + card();
        if (piece.empty()) {
            switch (rng() % 5) {
            case 0: piece = card(); break;
            case 1: piece = digits(1 + rng() % 20); break;
            default: piece = std::string(1 + rng() % 9, static_cast<char>('a' + rng() % 26));
            }
        }
        const char* sep = rng() % 7 == 0 ? "-" : " ";
        // The break goes between pieces, so no number is split across lines.
        if (line + piece.size() + 1 >= 199) {
            text += '\n';
            line = 0;
        }
        text += piece + sep;
        line += piece.size() + 1;
    }
    return text;
}

TEST(PlainSearch, RecordsWhatPcregrepPrintsThatPassesLuhn)
{
    if (!qxtest_HaveTool("pcregrep"))
        GTEST_SKIP() << "pcregrep missing";
    ASSERT_EQ(startUTF8EntityMatcherWithOptions(), 0);
    auto def = qevTestEntity(kQevCardExpression, 2, {}, "");
    QxScratchDir dir("qev_match_pcre");
    const std::string path = dir.path() + "/text";
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        // Even the smallest text, 3000 bytes, extends past the last edge at 2893.
        const std::string text = SeededText(seed, seed == 6 ? 64 * 1024 : 3000 * seed);
        qxtest_WriteFile(path, text);
        std::istringstream printed(
            qxtest_Run("pcregrep -o1 " + qxtest_Quote(kQevCardExpression) + " " + qxtest_Quote(path)));
        // A multiset, so a number that occurs twice must also be found twice, while order does not
        // matter.
        std::multiset<std::string> expected;
        for (std::string value; std::getline(printed, value);)
            if (Luhn(value))
                expected.insert(value);
        // Without this, two empty sets would compare equal and prove nothing.
        ASSERT_FALSE(expected.empty()) << seed;
        for (bool utf8 : {true, false}) {
            QevResults r;
            ASSERT_EQ(qevTestRun(utf8, text, *def, r), 0);
            std::multiset<std::string> found;
            for (const QevFound& f : r.Found()) {
                found.insert(f.value);
                // The offset must point at the first digit itself, not at the text around the
                // number.
                EXPECT_EQ(text.substr(f.offset, 16), f.value);
            }
            EXPECT_EQ(found, expected) << "seed " << seed << (utf8 ? " utf8" : " ascii");
        }
    }
}

}  // namespace
