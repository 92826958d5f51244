// The fast road's derived tables are shared by every section of a scan
// option: eight threads scan one set at the same time, each with its own
// section, and each gets the lists of the reference road.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kvaslex/DFA_MultiStart.h"
#include "support/scan_support.h"

namespace {

using scantest::Hit;

class KeywordScanThreads : public scantest::ScanFixture {};

std::vector<std::vector<Hit>> Lists(const QxScanSection* s)
{
    std::vector<std::vector<Hit>> out;
    for (uint32_t i = 0; i < s->uiListCount; ++i)
        out.push_back(scantest::HitsOf(s->pContentLists[i]));
    return out;
}

// Each of eight threads scans the texts `rounds` times in a section of its
// own; per thread, the lists each text left in the last round (none when
// its section could not be made).
std::vector<std::vector<std::vector<std::vector<Hit>>>> ScanInThreads(QxScanOption* set,
                                                                      const std::vector<std::string>& texts,
                                                                      int rounds)
{
    constexpr int kThreads = 8;
    std::vector<std::vector<std::vector<std::vector<Hit>>>> got(kThreads);
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back([&, n] {
            QxScanSection* own = createScanSection(set);
            if (!own)
                return;
            for (int round = 0; round < rounds; ++round) {
                got[n].clear();
                for (const std::string& t : texts) {
                    resetMatchInfoLists(own);
                    qx_core_ScanSection_scan(own, t.data(), static_cast<uint32_t>(t.size()), 0, 0, 0, -1, false);
                    got[n].push_back(Lists(own));
                }
            }
            freeScanSection(own);
        });
    for (std::thread& t : threads)
        t.join();
    return got;
}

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
        want.push_back(Lists(section));
    }

    const auto got = ScanInThreads(set, texts, 20);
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
    const std::vector<std::vector<std::vector<Hit>>> want = {Lists(section)};
    ASSERT_FALSE(AllHits().empty());

    const auto got = ScanInThreads(set, {line}, 3);
    for (size_t n = 0; n < got.size(); ++n)
        EXPECT_EQ(got[n], want) << n;
}

}  // namespace
