// The fast road's derived tables are shared by every section of a scan
// option: eight threads scan one set at the same time, each with its own
// section, and each gets the lists of the reference road.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvaslex/DFA_MultiStart.h"
#include "scan_threads.h"

namespace {

using scantest::Hit;
using scantest::ScanInThreads;

class KeywordScanThreads : public scantest::ScanFixture {};

TEST_F(KeywordScanThreads, SectionsShareTheFastRoadOfTheirSet)
{
    ASSERT_TRUE(SetOptionByName("EnableMatchedContent", "yes"));
    Compile({{"ab"}, {"abc"}, {"ABC", true}, {"b"}, {"caf\xc3\xa9"}, {"x"}});
    ASSERT_NE(set->pKeywordRoad, nullptr);
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "ab ABC xabc ab\nab, caf\xc3\xa9 b.b\r\nabcabc x ";
    // The long text takes the interleaved streams, the short one not.
    const std::vector<std::string> texts = {text, "ab abc b x"};
    std::vector<std::vector<std::vector<Hit>>> want;
    section->uiRoad = QX_SCAN_ROAD_REFERENCE;
    for (const std::string& t : texts) {
        resetMatchInfoLists(section);
        ASSERT_EQ(Scan(t), 0);
        want.push_back(scantest::ContentLists(section));
    }

    const auto got = ScanInThreads(set, texts, 8, 20);
    for (size_t n = 0; n < got.size(); ++n)
        EXPECT_EQ(got[n], want) << n;
}

// Sets the multi-start automaton does not serve share the runs of a long
// line within one section; sections of one set do that at the same time.
TEST_F(KeywordScanThreads, SectionsShareLongRunsEachInItsOwnSection)
{
    Compile({{".WILD. free * money"}, {"free"}, {"xx money"}});
    ASSERT_EQ(set->pKeywordRoad, nullptr);
    std::string line;
    while (line.size() < 8000)
        line += "free xx ";
    line += "money xx free money";
    section->uiRoad = QX_SCAN_ROAD_REFERENCE;
    ASSERT_EQ(Scan(line), 0);
    const std::vector<std::vector<std::vector<Hit>>> want = {scantest::ContentLists(section)};
    ASSERT_FALSE(AllHits().empty());

    const auto got = ScanInThreads(set, {line}, 8, 3);
    for (size_t n = 0; n < got.size(); ++n)
        EXPECT_EQ(got[n], want) << n;
}

}  // namespace
