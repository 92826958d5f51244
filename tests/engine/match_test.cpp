// The hit lists of whole-word keyword sets against PCRE's successive matches
// of each keyword between separators, over seeded texts of a small
// alphabet. PCRE is opened at run time; without it the test is skipped.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pcre.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/scan_support.h"

namespace {

using scanopt::Expr;

// The members are initialised in declaration order, so lib must stay first: the lookups below it
// use it. When the library cannot be opened, the three pointers stay null and ready() is false.
struct Pcre {
    void* lib = dlopen("libpcre.so.3", RTLD_NOW | RTLD_LOCAL);
    decltype(&pcre_compile) compile = lib ? reinterpret_cast<decltype(&pcre_compile)>(dlsym(lib, "pcre_compile")) : nullptr;
    decltype(&pcre_exec) exec = lib ? reinterpret_cast<decltype(&pcre_exec)>(dlsym(lib, "pcre_exec")) : nullptr;
    // pcre_free is a variable that holds a function pointer, so dlsym gives the variable's address
    // and one more dereference yields the function to call.
    decltype(pcre_free) release = lib ? *reinterpret_cast<decltype(pcre_free)*>(dlsym(lib, "pcre_free")) : nullptr;
    ~Pcre()
    {
        if (lib)
            dlclose(lib);
    }
    bool ready() const { return compile && exec && release; }

    // (offset, length) of every successive match.
    std::vector<std::pair<uint32_t, uint32_t>> matches(const std::string& keyword, bool caseless,
                                                       const std::string& text) const
    {
        // The doubled negation lets the text's start and end count as separators: the lookbehind
        // fails only when a non-separator stands before the keyword. Lookarounds consume nothing,
        // so in "ab ab" the one blank closes the first match and opens the second.
        const std::string pattern = "(?<![^ \\t\\r\\n,.])" + keyword + "(?![^ \\t\\r\\n,.])";
        const char* error = nullptr;
        int at = 0;
        pcre* re = compile(pattern.c_str(), caseless ? PCRE_CASELESS : 0, &error, &at, nullptr);
        EXPECT_NE(re, nullptr) << pattern << ": " << (error ? error : "");
        std::vector<std::pair<uint32_t, uint32_t>> out;
        int start = 0;
        // PCRE wants a size divisible by three: two thirds hold offset pairs and the last third is
        // its own workspace.
        int ovector[30];
        while (re && exec(re, nullptr, text.data(), int(text.size()), start, 0, ovector, 30) > 0) {
            out.emplace_back(uint32_t(ovector[0]), uint32_t(ovector[1] - ovector[0]));
            // An empty match would otherwise be found again at the same offset for ever, so the
            // search then moves on by one byte.
            start = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
        }
        if (re)
            release(re);
        return out;
    }
};

std::string RandomText(std::mt19937& rng, size_t length)
{
    static const char alphabet[] = "abAB  ,.\t\r\nxab";
    // The bounds are inclusive and sizeof counts the closing NUL, hence minus 2. Characters listed
    // twice, such as a, b and the blank, are drawn twice as often.
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 2);
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += alphabet[pick(rng)];
    return text;
}

std::string RandomWord(std::mt19937& rng, const char* letters)
{
    std::uniform_int_distribution<int> length(1, 3);
    std::uniform_int_distribution<size_t> pick(0, std::strlen(letters) - 1);
    std::string word;
    for (int n = length(rng); n > 0; --n)
        word += letters[pick(rng)];
    return word;
}

class Match : public scantest::ScanFixture {};

TEST_F(Match, WholeWordKeywordsFindWhatPcreFindsBetweenSeparators)
{
    Pcre pcre;
    if (!pcre.ready())
        GTEST_SKIP() << "libpcre.so.3 is not installed";
    // A text has at most 399 bytes, so no list can reach this limit; a cut list would differ from
    // PCRE's.
    ASSERT_TRUE(SetOptionByName("MatchInfoNumLimitation", "5000"));
    std::mt19937 rng(20240607);
    size_t total = 0;
    for (int round = 0; round < 40; ++round) {
        // Case-insensitive words of a and b, case-sensitive ones of both cases.
        std::vector<Expr> exprs;
        // A repeated word with the same case mode is dropped, so a round may compile fewer
        // expressions than it drew, but at least one.
        std::set<std::pair<std::string, bool>> seen;
        std::uniform_int_distribution<int> count(1, 6);
        for (int n = count(rng); n > 0; --n) {
            const bool cs = rng() % 2 == 0;
            std::string word = cs ? RandomWord(rng, "abAB") : RandomWord(rng, "abx");
            if (seen.insert({word, cs}).second)
                exprs.push_back({word, cs});
        }
        Compile(exprs);
        const std::string text = RandomText(rng, 200 + rng() % 200);
        ASSERT_EQ(Scan(text), 0);
        for (size_t e = 0; e < exprs.size(); ++e) {
            SCOPED_TRACE("round " + std::to_string(round) + " keyword " + exprs[e].text +
                         (exprs[e].caseSensitive ? " (cs)" : " (cis)") + " in " + testing::PrintToString(text));
            std::vector<std::pair<uint32_t, uint32_t>> ours;
            for (const auto& [offset, length, boundary] : Hits(IdOf(0, e))) {
                ours.emplace_back(offset, length);
                EXPECT_EQ(boundary, 3u);
            }
            // The hit list runs newest first while PCRE reports by rising offset.
            std::reverse(ours.begin(), ours.end());
            total += ours.size();
            EXPECT_EQ(ours, pcre.matches(exprs[e].text, !exprs[e].caseSensitive, text));
        }
    }
    EXPECT_GT(total, 200u);  // the texts are not too sparse to tell
}

}  // namespace
