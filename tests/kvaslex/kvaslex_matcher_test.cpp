// The matcher: token loop, reports of passed accepting states, line starts,
// trailing context, NUL bytes, the end of the range and the step limit.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kvaslex/DFA_Scan.h"
#include "options/OptionTable.h"
#include "support/kvaslex_dfa.h"

using namespace std::string_literals;

namespace {

int collect(uint32_t state, uint32_t rule, uint32_t offset, uint32_t length, void* context,
            uint32_t extra)
{
    EXPECT_EQ(extra, 77u);
    static_cast<std::vector<DfaRawHit>*>(context)->push_back({offset, length, rule, state});
    return 0;
}

struct Call {
    int32_t result;
    std::vector<DfaHit> hits;
};

Call scanOnce(const DfaTables& t, std::string_view text, uint64_t start, uint64_t end,
              uint32_t scanAll = 0, uint32_t finalOnly = 0)
{
    std::vector<DfaRawHit> raw;
    Call c;
    c.result = DFA_Scan(finalOnly, scanAll, &t, text.data(), start, end, collect, &raw, 77);
    for (const DfaRawHit& h : raw)
        c.hits.push_back({h.offset, h.length, h.rule});
    return c;
}

std::vector<DfaHit> keywordHits(const CompiledPatterns& c, std::string_view text)
{
    return expandHits(dfaScanLoop(c.tables, text), c);
}

class StepLimit {
public:
    explicit StepLimit(const std::string& value)
    {
        EXPECT_TRUE(SetOptionByName("ContentFilterMaxRegMatchLimit", value.c_str()));
    }
    ~StepLimit() { SetOptionByName("ContentFilterMaxRegMatchLimit", "0"); }
};

}  // namespace

TEST(Matcher, ScanAllZeroReturnsAtTheFirstReportedToken)
{
    CompiledPatterns c;
    ASSERT_TRUE(compilePatterns({"ab"}, 0, c));
    const std::string text = "abab";
    Call first = scanOnce(c.tables, text, 0, 4);
    EXPECT_EQ(first.result, 0);
    ASSERT_FALSE(first.hits.empty());
    for (const DfaHit& h : first.hits)
        EXPECT_EQ(h, (DfaHit{0, 2, 4}));
    Call second = scanOnce(c.tables, text, 1, 4);
    EXPECT_EQ(second.result, 2);
    for (const DfaHit& h : second.hits)
        EXPECT_EQ(h, (DfaHit{2, 2, 4}));
    Call third = scanOnce(c.tables, text, 3, 4);
    EXPECT_EQ(third.result, -1);
    EXPECT_TRUE(third.hits.empty());
}

TEST(Matcher, ScanAllReportsEveryTokenWithTheFirstOffset)
{
    CompiledPatterns c;
    ASSERT_TRUE(compilePatterns({"ab", "abcd", "c"}, 0, c));
    // The first token runs into the end of the range and is rescanned: "ab"
    // is its match, and the next token starts at "c".
    Call all = scanOnce(c.tables, "abc", 0, 3, 1);
    EXPECT_EQ(all.result, 0);
    std::set<DfaHit> distinct(all.hits.begin(), all.hits.end());
    EXPECT_EQ(distinct, (std::set<DfaHit>{{0, 2, 4}, {0, 1, 6}}));
}

TEST(Matcher, KeywordHits)
{
    struct Case {
        std::vector<std::string> patterns;
        std::string text;
        std::vector<DfaHit> hits;
    };
    const Case cases[] = {
        // Overlaps are found because every start after a hit is tried again.
        {{"aa"}, "aaaa", {{0, 2, 4}, {1, 2, 4}, {2, 2, 4}}},
        // A keyword on the last byte of the range is reported while passed.
        {{"b"}, "ab", {{1, 1, 4}}},
        {{"a+"}, "aaa", {{0, 1, 4}, {0, 2, 4}, {0, 3, 4}, {1, 1, 4}, {1, 2, 4}, {2, 1, 4}}},
        // "^" applies at offset 0 and after a line feed.
        {{"^ab"}, "ab xab\nab", {{0, 2, 4}, {7, 2, 4}}},
        // "$" needs no line feed here: the scan section checks it.
        {{"abc$"}, "abcx", {{0, 3, 4}}},
        // Trailing context: passed accepting states report the whole match,
        // the action the head. The state after "abcd" has no way on, so the
        // run stops in it and only the action reports.
        {{"ab/cd+"}, "abcdd", {{0, 2, 4}, {0, 4, 4}, {0, 5, 4}}},
        {{"ab/cd"}, "abcd", {{0, 2, 4}}},
        // An in-range NUL is a byte of its own class: only "." and negated
        // classes match it, and the scan goes on after it.
        {{"a.b", "[^x]z", "xy"}, "a\0b\0z\0\0xy"s, {{0, 3, 4}, {3, 2, 5}, {7, 2, 6}}},
        {{"\\x01", "a\\x01?b"}, "\0\0ab"s, {{2, 2, 5}}},
        // Line breaks and the catch-all rule are never keywords.
        {{"q"}, "\r\n\n\rx", {}},
        {{"x"}, "", {}},
    };
    for (const Case& k : cases) {
        CompiledPatterns c;
        ASSERT_TRUE(compilePatterns(k.patterns, 0, c)) << k.patterns[0];
        EXPECT_EQ(keywordHits(c, k.text), k.hits) << k.patterns[0] << " in " << k.text;
    }
}

TEST(Matcher, LineBreakRulesAreReported)
{
    CompiledPatterns c;
    ASSERT_TRUE(compilePatterns({}, 0, c));
    std::set<DfaHit> seen;
    for (const DfaRawHit& h : dfaScanLoop(c.tables, "a\r\nb\n"))
        seen.insert({h.offset, h.length, h.rule});
    EXPECT_EQ(seen, (std::set<DfaHit>{{1, 1, 2}, {1, 2, 3}, {2, 1, 1}, {4, 1, 1}}));
}

TEST(Matcher, FoldMode)
{
    CompiledPatterns c;
    ASSERT_TRUE(compilePatterns({"Hello", "[a-c]x"}, 1, c));
    EXPECT_EQ(keywordHits(c, "HeLLo hello BX"),
              (std::vector<DfaHit>{{0, 5, 4}, {6, 5, 4}, {12, 2, 5}}));
}

// The limit counts the transitions of one token: the run stops on the
// (limit + 2)-th. A 10-byte keyword whose last state has no way on takes 10.
TEST(Matcher, StepLimit)
{
    struct Case {
        int limit;
        int32_t result;
        size_t hits;
    };
    const Case cases[] = {{5, -2, 0}, {8, -2, 0}, {9, 0, 1}, {0, 0, 1}};
    CompiledPatterns c;
    ASSERT_TRUE(compilePatterns({"abcdefghij"}, 0, c));
    for (const Case& k : cases) {
        StepLimit limit(std::to_string(k.limit));
        std::set<DfaHit> distinct;
        Call call = scanOnce(c.tables, "abcdefghij", 0, 10);
        distinct.insert(call.hits.begin(), call.hits.end());
        EXPECT_EQ(call.result, k.result) << k.limit;
        EXPECT_EQ(distinct.size(), k.hits) << k.limit;
    }
}

TEST(Matcher, RangesAndArguments)
{
    CompiledPatterns c;
    ASSERT_TRUE(compilePatterns({"ab"}, 0, c));
    const std::string text = "xxab";
    EXPECT_EQ(scanOnce(c.tables, text, 0, 3).result, -1);  // "ab" cut by the end
    EXPECT_EQ(scanOnce(c.tables, text, 2, 4).result, 2);
    EXPECT_EQ(scanOnce(c.tables, text, 4, 4).result, -1);
    EXPECT_EQ(scanOnce(c.tables, text, 3, 2).result, -1);
    EXPECT_EQ(DFA_Scan(0, 0, nullptr, text.data(), 0, 4, nullptr, nullptr, 0), -1);
    EXPECT_EQ(DFA_Scan(0, 0, &c.tables, nullptr, 0, 4, nullptr, nullptr, 0), -1);
    // Without a callback the offset is still returned.
    EXPECT_EQ(DFA_Scan(0, 0, &c.tables, text.data(), 0, 4, nullptr, nullptr, 0), 2);
    // Final-only: passed accepting states are not reported, only the action.
    CompiledPatterns plus;
    ASSERT_TRUE(compilePatterns({"a+"}, 0, plus));
    EXPECT_EQ(scanOnce(plus.tables, "aaa", 0, 3, 0, 1).hits, (std::vector<DfaHit>{{0, 3, 4}}));
    EXPECT_EQ(scanOnce(plus.tables, "aaa", 0, 3, 0, 0).hits,
              (std::vector<DfaHit>{{0, 1, 4}, {0, 2, 4}, {0, 3, 4}, {0, 3, 4}}));
}

TEST(Matcher, RescanStateGivesTheStateAfterTheBytes)
{
    CompiledPatterns c;
    ASSERT_TRUE(compilePatterns({"abc"}, 0, c));
    const std::string text = "abcab";
    int32_t last = -1;
    const char* pos = nullptr;
    const int32_t s = DFA_RescanState(&c.tables, text.data(), text.data() + 3, &last, &pos, 0);
    EXPECT_EQ(c.tables.pAcceptTable[s], 4);
    EXPECT_EQ(pos, text.data() + 1);  // "a" accepted as the catch-all, read at "b"
    EXPECT_EQ(c.tables.pAcceptTable[last], static_cast<int32_t>(c.tables.ruleCount) - 1);
    const int32_t t = DFA_RescanState(&c.tables, text.data() + 3, text.data() + 5, &last, &pos, 0);
    EXPECT_EQ(c.tables.pAcceptTable[t], 0);
}
