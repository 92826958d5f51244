// A text longer than one window is scanned window by window: the hit lists
// equal those of one pass over it, and a set whose matches a window could
// cut unseen is refused.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "kvaslex/DFA_LongestMatch.h"
#include "support/scan_support.h"

namespace {

using scantest::ScanFixture;

// Everything a record holds that a later reader of the lists looks at.
using Record = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, int32_t, uint32_t, std::string>;
using Lists = std::vector<std::pair<uint32_t, std::vector<Record>>>;

Lists ListsOf(const QxScanSection* section, bool header)
{
    Lists out;
    const MatchInfoList* lists = header ? section->pHeaderLists : section->pContentLists;
    for (uint32_t i = 0; lists && i < section->uiListCount; ++i) {
        if (!lists[i].first)
            continue;
        std::vector<Record> records;
        for (const MatchInfo* r = lists[i].first; r; r = r->next)
            records.emplace_back(r->nOffset, r->nLength, r->uiBoundary, r->nWordIndex, r->iHeaderIndex, r->uiField,
                                 r->pMatchedText ? r->pMatchedText : "");
        out.emplace_back(i, records);
    }
    return out;
}

struct WindowCase {
    const char* name;
    std::vector<scanopt::Expr> exprs;
    std::string text;
    signed char header;
};

void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScanWindows : public ScanFixture, public testing::WithParamInterface<WindowCase> {
protected:
    void TearDown() override
    {
        qx_core_ScanSection_setWindowForTest(0);
        ScanFixture::TearDown();
    }

    // Both list arrays after one scan of the text (twice, so that the
    // rules against hits of an earlier field are met too).
    std::pair<Lists, Lists> ScanTwice(const WindowCase& c)
    {
        resetMatchInfoLists(section);
        EXPECT_EQ(Scan(c.text, 0, c.header, c.header ? 3 : -1), 0);
        EXPECT_EQ(Scan(c.text, 0, c.header, c.header ? 3 : -1), 0);
        return {ListsOf(section, false), ListsOf(section, true)};
    }
};

TEST_P(ScanWindows, EveryWindowSizeGivesTheListsOfOnePass)
{
    const WindowCase& c = GetParam();
    ASSERT_TRUE(SetOptionByName("EnableMatchedContent", "yes"));
    Compile(c.exprs, {"", ";"});
    ASSERT_NE(set->uiLongestMatch, kDfaUnboundedMatch);
    const auto whole = ScanTwice(c);
    ASSERT_FALSE(whole.first.empty() && whole.second.empty()) << "the case must find something";
    // From the smallest window the set allows up to ones past the text, so
    // that every keyword straddles a window edge at every one of its bytes.
    const uint32_t smallest = set->uiLongestMatch + 2;
    for (uint32_t window = smallest; window <= c.text.size() + 1; ++window) {
        qx_core_ScanSection_setWindowForTest(window);
        EXPECT_EQ(ScanTwice(c), whole) << "window " << window;
    }
    ASSERT_TRUE(SetOptionByName("EnableMatchedContent", "no"));
}

const WindowCase kWindowCases[] = {
    {"Keywords", {{"offer"}, {"gift"}, {"ab"}}, "offer gift ab offerab gift,offer;ab  giftgift ab offer", 0},
    {"OverlappingRegex", {{".REG. aba"}, {".REG. ab(cd)?"}}, "abababa abcd ababcdab a abcdabcd", 0},
    {"CaseSensitive", {{"Free", true}, {"free"}, {"FREE", true}}, "Free free FREE fReE Free,FREE free", 0},
    {"Near", {{"cheap .NEAR. pills"}, {"win"}}, "cheap x pills win cheap pills y z cheap w pills win", 0},
    {"MultiByte", {{"привет"}, {"東京"}}, "привет 東京привет x привет,東京 приветы", 0},
    {"LineEnds", {{"end"}, {"start"}, {".REG. ^go"}}, "start end\nstart\r\nend go\ngo\n go\ngo go\nend\n", 0},
    {"HeaderField", {{"offer"}, {"ab"}}, "offer ab;offer<ab> \"offer\" ab", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScanWindows, testing::ValuesIn(kWindowCases),
                         [](const testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

class ScanWindowsRefused : public ScanFixture {
protected:
    void TearDown() override
    {
        qx_core_ScanSection_setWindowForTest(0);
        ASSERT_TRUE(SetOptionByName("ContentFilterMaxRegMatchLimit", "0"));
        ScanFixture::TearDown();
    }
};

// A match without a bound could run past any overlap: such a set scans a
// text that fits one window and refuses a longer one, recording nothing.
TEST_F(ScanWindowsRefused, AnUnboundedMatchIsRefusedPastOneWindow)
{
    Compile({{".REG. ab+c"}, {"offer"}});
    EXPECT_EQ(set->uiLongestMatch, kDfaUnboundedMatch);
    const std::string text = "offer abbbbbbc offer";
    qx_core_ScanSection_setWindowForTest(static_cast<uint32_t>(text.size()));
    EXPECT_EQ(Scan(text), 0);
    EXPECT_FALSE(AllHits().empty());
    resetMatchInfoLists(section);
    qx_core_ScanSection_setWindowForTest(static_cast<uint32_t>(text.size() - 1));
    EXPECT_EQ(Scan(text), QX_SCAN_NOT_WINDOWED);
    EXPECT_TRUE(AllHits().empty());
}

// A window shorter than the longest match + 2, or a step limit that could
// stop a run of the longest match, cannot be kept exact either.
TEST_F(ScanWindowsRefused, AWindowOrStepLimitBelowTheLongestMatchIsRefused)
{
    Compile({{"offering"}, {"ab"}});
    const uint32_t longest = set->uiLongestMatch;
    ASSERT_EQ(longest, 8u);
    const std::string text = "an offering, ab, an offering";
    qx_core_ScanSection_setWindowForTest(longest + 1);
    EXPECT_EQ(Scan(text), QX_SCAN_NOT_WINDOWED);
    qx_core_ScanSection_setWindowForTest(longest + 2);
    ASSERT_TRUE(SetOptionByName("ContentFilterMaxRegMatchLimit", std::to_string(longest - 2).c_str()));
    EXPECT_EQ(Scan(text), QX_SCAN_NOT_WINDOWED);
    ASSERT_TRUE(SetOptionByName("ContentFilterMaxRegMatchLimit", std::to_string(longest - 1).c_str()));
    EXPECT_EQ(Scan(text), 0);
    EXPECT_EQ(AllHits().size(), 2u);
}

}  // namespace
