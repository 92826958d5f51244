// Differential test of the lexer generator and matcher against PCRE
// (pcre_dfa_exec, anchored at each start) and RE2 (RE2::Set, anchored at
// both ends of each substring): seeded machines of random rules, texts biased
// to hold their matches. Every (offset, length, rule) must agree, fold mode
// and not, also after a table-file round trip.
//
//   qxtest_kvaslex_diff [--machines=N] [--seed=S] [gtest flags]
// N machines per oracle and fold mode (default 1000).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvaslex/DFA_Scan.h"
#include "kvaslex/DFA_TableFile.h"
#include "kvaslex/NFA_Machine.h"
#include "support/kvaslex_dfa.h"
#include "support/kvaslex_random.h"

#ifdef QX_HAVE_PCRE
#include <pcre.h>
#endif
#ifdef QX_HAVE_RE2
#include <re2/re2.h>
#include <re2/set.h>
#endif

using namespace std::string_literals;

namespace {

// Both values are read when a test body runs, so main can still replace them before RUN_ALL_TESTS.
int g_machines = 1000;
uint32_t g_seed = 20240601;

using HitSet = std::set<DfaHit>;

// The oracle patterns carry no line anchor of their own, so both oracles apply the rule's
// lineStart here. Testing p == 0 first keeps text[p - 1] inside the text.
bool startAllowed(bool lineStart, const std::string& text, size_t p)
{
    return !lineStart || p == 0 || text[p - 1] == '\n';
}

// All hits of one oracle; false with a message when it refused a pattern.
using OracleFn = std::function<bool(const std::vector<RandomRule>&, const std::vector<uint32_t>&,
                                    const std::string&, HitSet&, std::string&)>;

#ifdef QX_HAVE_PCRE
// Runs each rule on its own from every start offset. The DFA matcher reports all match lengths at
// a start rather than one preferred match, which is what the comparison needs.
bool pcreHits(const std::vector<RandomRule>& rules, const std::vector<uint32_t>& numbers,
              const std::string& text, HitSet& out, std::string& error)
{
    for (size_t i = 0; i < rules.size(); ++i) {
        const char* message = nullptr;
        int offset = 0;
        // Auto-possessification would cut the shorter matches of "x+" from
        // the DFA results.
        pcre* re = pcre_compile(rules[i].oracle.c_str(), PCRE_NO_AUTO_POSSESS, &message, &offset,
                                nullptr);
        if (!re) {
            error = "PCRE refused " + rules[i].oracle + ": " + message;
            return false;
        }
        std::vector<int> ovector(2 * 64), workspace(4096);
        // The end of the text is a start too, so that an empty match there is counted.
        for (size_t p = 0; p <= text.size(); ++p) {
            if (!startAllowed(rules[i].lineStart, text, p))
                continue;
            int rc;
            for (;;) {
                rc = pcre_dfa_exec(re, nullptr, text.data(), static_cast<int>(text.size()),
                                   static_cast<int>(p), PCRE_ANCHORED, ovector.data(),
                                   static_cast<int>(ovector.size()), workspace.data(),
                                   static_cast<int>(workspace.size()));
                // 0 means that more matches were found than ovector can hold, and DFA_WSSIZE that
                // the workspace ran out. Both are doubled and the same start is tried again, as a
                // cut list would look like a mismatch. The larger buffers stay for later starts.
                if (rc == 0)
                    ovector.resize(ovector.size() * 2);
                else if (rc == PCRE_ERROR_DFA_WSSIZE)
                    workspace.resize(workspace.size() * 2);
                else
                    break;
            }
            if (rc == PCRE_ERROR_NOMATCH)
                continue;
            // Any other negative code is a real error; re must be freed here because the return
            // skips the call below.
            if (rc < 0) {
                pcre_free(re);
                error = "pcre_dfa_exec error " + std::to_string(rc);
                return false;
            }
            // Each match is a pair of start and end offsets, and all pairs share the start p.
            // Pairs (2, 5) and (2, 4) give lengths 3 and 2.
            for (int m = 0; m < rc; ++m)
                out.insert({static_cast<uint32_t>(p),
                            static_cast<uint32_t>(ovector[2 * m + 1] - ovector[2 * m]), numbers[i]});
        }
        pcre_free(re);
    }
    return true;
}
#endif

#ifdef QX_HAVE_RE2
// Asks the set about every substring. With both ends anchored, a match means that the rule takes
// exactly those k bytes, so all lengths come out without a longest-match choice. The cost grows
// with the square of the text: 3 bytes already make 10 substrings, counting the empty ones.
bool re2Hits(const std::vector<RandomRule>& rules, const std::vector<uint32_t>& numbers,
             const std::string& text, HitSet& out, std::string& error)
{
    RE2::Options options;
    // Latin-1 makes each byte one character, so bytes above 127 match singly and lengths count
    // bytes as ours do.
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    RE2::Set set(options, RE2::ANCHOR_BOTH);
    for (const RandomRule& r : rules) {
        std::string message;
        // Add hands out indexes from 0 in order, and a refusal ends the run, so an index in
        // matched is also the index into rules and numbers.
        if (set.Add("(?:" + r.oracle + ")", &message) < 0) {
            error = "RE2 refused " + r.oracle + ": " + message;
            return false;
        }
    }
    if (!set.Compile()) {
        error = "RE2::Set did not compile";
        return false;
    }
    std::vector<int> matched;
    for (size_t p = 0; p <= text.size(); ++p)
        for (size_t k = 0; p + k <= text.size(); ++k) {
            matched.clear();
            // The set sees only the substring and cannot know what precedes it, so line starts are
            // checked against the whole text below.
            if (!set.Match(std::string_view(text).substr(p, k), &matched))
                continue;
            for (int i : matched)
                if (startAllowed(rules[static_cast<size_t>(i)].lineStart, text, p))
                    out.insert({static_cast<uint32_t>(p), static_cast<uint32_t>(k),
                                numbers[static_cast<size_t>(i)]});
        }
    return true;
}
#endif

std::string describe(uint32_t seed, const std::vector<RandomRule>& rules, const std::string& text,
                     const HitSet& ours, const HitSet& theirs)
{
    std::ostringstream s;
    s << "seed " << seed << "\n";
    // The first added pattern is rule 4, so the index is shifted by 4 to agree with the rule
    // numbers in the hits.
    for (size_t i = 0; i < rules.size(); ++i)
        s << "  rule " << i + 4 << ": dialect [" << hexText(rules[i].dialect) << "] oracle "
          << (rules[i].lineStart ? "^" : "") << rules[i].oracle << "\n";
    s << "  text [" << hexText(text) << "]\n";
    for (const DfaHit& h : ours)
        if (!theirs.count(h))
            s << "  only ours: (" << h.offset << ", " << h.length << ", " << h.rule << ")\n";
    for (const DfaHit& h : theirs)
        if (!ours.count(h))
            s << "  only oracle: (" << h.offset << ", " << h.length << ", " << h.rule << ")\n";
    return s.str();
}

// The set drops order and repeats, so the comparison with an oracle rests on offset, length and
// rule alone.
HitSet ourHits(const CompiledPatterns& c, const std::string& text)
{
    const std::vector<DfaHit> v = expandHits(dfaScanLoop(c.tables, text), c);
    return HitSet(v.begin(), v.end());
}

// Machine m depends only on seedBase + m, so any failure can be rebuilt from the seed that
// describe prints. A machine that does not compile or that the oracle refuses counts as a mismatch
// too; it is not skipped quietly.
void runMachines(const OracleFn& oracle, bool fold, uint32_t seedBase)
{
    // Fold mode and seed base are part of the name, so the four random tests do not share a table
    // file.
    const std::string dir = kvaslexScratchDir(std::string("diff_") + (fold ? "fold" : "case") +
                                              std::to_string(seedBase));
    const std::string file = dir + "/DFA_diff_cs.bin";
    int mismatches = 0;
    for (int m = 0; m < g_machines; ++m) {
        const uint32_t seed = seedBase + static_cast<uint32_t>(m);
        RandomRuleMaker maker(seed, fold);
        // One to eight rules. The count comes from the same generator as the rules and the text,
        // so adding or moving a draw changes what every seed produces.
        std::vector<RandomRule> rules(1 + maker.rng()() % 8);
        std::vector<std::string> dialects;
        for (RandomRule& r : rules) {
            r = maker.make();
            dialects.push_back(r.dialect);
        }
        const std::string text = maker.text(rules);

        CompiledPatterns c;
        if (!compilePatterns(dialects, fold ? 1 : 0, c)) {
            ADD_FAILURE() << "not compiled: " << describe(seed, rules, text, {}, {});
            ++mismatches;
            continue;
        }
        HitSet theirs;
        std::string error;
        // The oracle gets the numbers the compiler gave the rules, so both hit sets name rules
        // alike.
        if (!oracle(rules, c.rules, text, theirs, error)) {
            ADD_FAILURE() << error << "\n" << describe(seed, rules, text, {}, {});
            ++mismatches;
            continue;
        }
        const HitSet ours = ourHits(c, text);
        bool same = ours == theirs;

        CompiledPatterns loaded;
        // Only the tables go through the file; the accept sets are carried over by hand because
        // expandHits works from the whole CompiledPatterns.
        loaded.acceptSets = c.acceptSets;
        if (DFA_WriteTableFile(file.c_str(), &c.tables) != 1 ||
            DFA_ReadTableFile(file.c_str(), &loaded.tables) != 1 || ourHits(loaded, text) != ours)
            same = false;
        // The count rises for every differing machine, but the description is printed only while
        // the total is at most 5.
        if (!same && ++mismatches <= 5)
            ADD_FAILURE() << describe(seed, rules, text, ours, theirs);
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

#ifdef QX_HAVE_PCRE
TEST(Pcre, RandomMachines) { runMachines(pcreHits, false, g_seed); }
// The offsets 0, 3000000, 7000000 and 9000000 keep the seeds of the four tests apart for up to
// 2000000 machines each. To rerun one fold machine alone, pass its printed seed less 7000000 as
// --seed, with --machines=1.
TEST(Pcre, RandomMachinesFold) { runMachines(pcreHits, true, g_seed + 7000000); }
#else
TEST(Pcre, RandomMachines) { GTEST_SKIP() << "libpcre3-dev is not installed"; }
#endif

#ifdef QX_HAVE_RE2
TEST(Re2, RandomMachines) { runMachines(re2Hits, false, g_seed + 3000000); }
TEST(Re2, RandomMachinesFold) { runMachines(re2Hits, true, g_seed + 9000000); }
#else
TEST(Re2, RandomMachines) { GTEST_SKIP() << "libre2-dev is not installed"; }
#endif

// Fixed cases the random rules do not reach.
TEST(Fixed, AgainstPcre)
{
#ifndef QX_HAVE_PCRE
    GTEST_SKIP() << "libpcre3-dev is not installed";
#else
    struct Case {
        std::string dialect, oracle;
        // A std::string with the s suffix on the literals, because a C string would end at the
        // first NUL: "\0a\0"s keeps all 3 bytes.
        std::string text;
    };
    std::string deep = "a", deepOracle = "a";
    // One round gives "(a|b)", two give "((a|b)|b)". Thirty levels must still compile, while
    // InvalidPatternsAreRefused expects 300 to fail.
    for (int i = 0; i < 30; ++i) {
        deep = "(" + deep + "|b)";
        deepOracle = "(?:" + deepOracle + "|b)";
    }
    std::string members;
    while (members.size() < 1022)
        members += "abc";
    members.resize(1022);  // "[" and 1022 members: 1023 bytes of bracket text
    const Case cases[] = {
        {"a.b", "a[^\\n]b", "a\0b a\nb"s},
        {"[^a]", "[^a]", "\0a\0"s},
        {"x[^\\n]*y", "x[^\\n]*y", "x\0\0y\nxy"s},
        {"   abc", "abc", "abc abc"},
        {deep, deepOracle, "abba"},
        {"[" + members + "]+", "[abc]+", "cab-ba"},
    };
    for (const Case& k : cases) {
        CompiledPatterns c;
        ASSERT_TRUE(compilePatterns({k.dialect}, 0, c)) << k.dialect.substr(0, 40);
        RandomRule r;
        r.oracle = k.oracle;
        HitSet theirs;
        std::string error;
        ASSERT_TRUE(pcreHits({r}, c.rules, k.text, theirs, error)) << error;
        EXPECT_EQ(ourHits(c, k.text), theirs) << k.dialect.substr(0, 40);
    }
#endif
}

TEST(Fixed, TrailingContextAndLineEnd)
{
    struct Case {
        const char* pattern;
        std::string text;
        // Hits are offset, length and rule, the only pattern being rule 4. For "ab/c" in "xabc"
        // the hit {1, 2, 4} covers "ab" and leaves out the c.
        HitSet hits;
    };
    const Case cases[] = {
        {"ab/c", "xabc", {{1, 2, 4}}},           // fixed head: cut to it
        {"a/b+", "abb", {{0, 1, 4}, {0, 2, 4}, {0, 3, 4}}},
        {"a+/b", "aab", {{0, 3, 4}, {1, 2, 4}}},  // variable head: whole match
        {"abc$", "abc\nabc", {{0, 3, 4}, {4, 3, 4}}},
        {"ab$", "ab$", {{0, 2, 4}}},
    };
    for (const Case& k : cases) {
        CompiledPatterns c;
        ASSERT_TRUE(compilePatterns({k.pattern}, 0, c)) << k.pattern;
        EXPECT_EQ(ourHits(c, k.text), k.hits) << k.pattern;
    }
}

TEST(Fixed, InvalidPatternsAreRefused)
{
    // Ends up as "[" and 1023 members, 1024 bytes before the closing bracket: one more than the
    // longest bracket text that AgainstPcre compiles.
    std::string tooLong = "[";
    while (tooLong.size() < 1024)
        tooLong += "abc";
    tooLong.resize(1024);
    tooLong += "]";
    const std::string cases[] = {"x{0}",  "x{3,1}", "x{,3}",   "[a-z-9]", "[[:nothing:]]",
                                 "(ab",   "ab)",    "\"ab",    "a\\x00b", "[\\0]",
                                 "a{2",   tooLong,  std::string(300, '(') + "a" + std::string(300, ')')};
    for (const std::string& p : cases) {
        // A new machine for each pattern, so that failedPatterns must be exactly 1 and no earlier
        // refusal adds to it.
        NFA_Machine nfa(0, 0);
        EXPECT_EQ(nfa.addPattern(p.c_str(), 1), 0u) << p.substr(0, 40);
        EXPECT_EQ(nfa.failedPatterns(), 1u) << p.substr(0, 40);
    }
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv, so only the rest is looked at
    // here; unknown arguments are passed over. 11 and 7 are the lengths of the two prefixes.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--machines=", 11) == 0)
            g_machines = std::atoi(argv[i] + 11);
        else if (std::strncmp(argv[i], "--seed=", 7) == 0)
            g_seed = static_cast<uint32_t>(std::strtoul(argv[i] + 7, nullptr, 10));
    }
    return RUN_ALL_TESTS();
}
