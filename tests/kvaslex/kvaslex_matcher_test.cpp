// The matcher: token loop, reports of passed accepting states, line starts,
// trailing context, NUL bytes, the end of the range and the step limit; and
// the fast driver of the derived multi-start automaton beside it.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kvaslex/DFA_MultiStart.h"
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

// ---- The fast driver beside the reference one: the per-set decision of the
// derived multi-start automaton, its reports in the reference order (also
// over the interleaved streams of a long text), and the reports a consumer
// ignores left out only where they cannot end or start a merge.

namespace multistart {

using Road = std::unique_ptr<DfaMultiStart, void (*)(DfaMultiStart*)>;

struct Report {
    uint32_t offset, length, rule, state;
    bool operator==(const Report& o) const
    {
        return offset == o.offset && length == o.length && rule == o.rule && state == o.state;
    }
};

// Consecutive reports of one rule at one offset are one, as the scan
// section's callbacks take them (the first state, the last length).
void Merge(std::vector<Report>& out, const Report& r)
{
    if (!out.empty() && out.back().rule == r.rule && out.back().offset == r.offset)
        out.back().length = r.length;
    else
        out.push_back(r);
}

int Collect(uint32_t state, uint32_t rule, uint32_t offset, uint32_t length, void* context, uint32_t)
{
    Merge(*static_cast<std::vector<Report>*>(context), {offset, length, rule, state});
    return 0;
}

std::vector<Report> Reference(const DfaTables& tables, const std::string& text)
{
    std::vector<Report> out;
    for (const DfaRawHit& h : dfaScanLoop(tables, text))
        Merge(out, {h.offset, h.length, h.rule, h.state});
    return out;
}

std::vector<Report> Fast(const DfaMultiStart& road, const std::string& text)
{
    std::vector<Report> out;
    DfaMultiStartScratch scratch;
    DFA_ScanMultiStart(road, text.data(), static_cast<uint32_t>(text.size()), scratch, Collect, &out, 0);
    return out;
}

Road Build(const DfaTables& tables, const char** reason, DfaIgnoredReport ignored = nullptr, void* context = nullptr)
{
    return Road(DFA_BuildMultiStart(tables, reason, ignored, context), DFA_FreeMultiStart);
}

TEST(MultiStart, IsDerivedOnlyWhereItIsExact)
{
    struct Case {
        std::vector<std::string> patterns;
        const char* reason;  // nullptr: derived
    } cases[] = {
        {{"ab"}, nullptr},
        {{"ab", "abc", "b", "bab"}, nullptr},
        {{"caf\xc3\xa9"}, nullptr},
        {{"a+"}, "two depths"},
        {{"ab*c"}, "two depths"},
        {{"ab/cd"}, "head count"},
    };
    for (const Case& c : cases) {
        CompiledPatterns compiled;
        ASSERT_TRUE(compilePatterns(c.patterns, 1, compiled)) << c.patterns[0];
        const char* reason = nullptr;
        Road road = Build(compiled.tables, &reason);
        if (!c.reason) {
            EXPECT_NE(road, nullptr) << c.patterns[0] << ": " << (reason ? reason : "");
        } else {
            EXPECT_EQ(road, nullptr) << c.patterns[0];
            EXPECT_NE(std::string(reason ? reason : "").find(c.reason), std::string::npos)
                << c.patterns[0] << ": " << (reason ? reason : "");
        }
    }
}

TEST(MultiStart, ReportsComeInTheReferenceOrder)
{
    CompiledPatterns compiled;
    ASSERT_TRUE(compilePatterns({"ab", "abab", "b", "ba"}, 1, compiled));
    const char* reason = nullptr;
    Road road = Build(compiled.tables, &reason);
    ASSERT_NE(road, nullptr) << reason;
    // A short text, one that starts and ends with a keyword, and one long
    // enough for the interleaved streams, with line breaks and a NUL.
    std::string longText;
    for (int i = 0; i < 3000; ++i)
        longText += (i % 7 == 0) ? "\n" : (i % 11 == 0) ? std::string(1, '\0') : "abab ba b";
    for (const std::string& text : {std::string("abab"), std::string("b xabab\nab"), longText}) {
        const std::vector<Report> want = Reference(compiled.tables, text);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(Fast(*road, text), want) << text.substr(0, 40);
    }
    EXPECT_EQ(Fast(*road, "abab").front(), (Report{0, 2, compiled.rules[0], Fast(*road, "abab").front().state}));
}

bool IgnoreRule(uint32_t, uint32_t rule, void* context)
{
    return rule == *static_cast<uint32_t*>(context);
}

TEST(MultiStart, IgnoredReportsGoOnlyWhereTheyCannotSplitAMerge)
{
    CompiledPatterns compiled;
    ASSERT_TRUE(compilePatterns({"a", "ab", "abc", "x"}, 1, compiled));
    const std::string text = "abc ab a x";
    const char* reason = nullptr;
    Road all = Build(compiled.tables, &reason);
    ASSERT_NE(all, nullptr) << reason;
    auto without = [&](uint32_t rule) {
        std::vector<Report> out;
        for (const Report& r : Fast(*all, text))
            if (r.rule != rule)
                out.push_back(r);
        return out;
    };
    struct Case {
        uint32_t rule;
        bool leftOut;
    } cases[] = {
        {compiled.rules[0], true},   // "a": first in its runs
        {compiled.rules[1], false},  // "ab": between "a" and "abc"
        {compiled.rules[2], true},   // "abc": last in its run
        {compiled.rules[3], true},   // "x": alone
    };
    for (const Case& c : cases) {
        uint32_t rule = c.rule;
        Road road = Build(compiled.tables, &reason, IgnoreRule, &rule);
        ASSERT_NE(road, nullptr) << reason;
        EXPECT_EQ(Fast(*road, text), c.leftOut ? without(c.rule) : Fast(*all, text)) << c.rule;
    }
}

}  // namespace multistart
