#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/scan_support.h"

namespace {

using scantest::Hit;

class ScanSectionThreads : public scantest::ScanFixture {};

// Every list of a section, in id order.
std::vector<std::vector<Hit>> Lists(const QxScanSection* s)
{
    std::vector<std::vector<Hit>> out;
    for (uint32_t i = 0; i < s->uiListCount; ++i)
        out.push_back(scantest::HitsOf(s->pContentLists[i]));
    return out;
}

TEST_F(ScanSectionThreads, SectionsOfOneFilterSetScanAtTheSameTime)
{
    ASSERT_TRUE(SetOptionByName("EnableMatchedContent", "yes"));
    Compile({{"ab"}, {"ABC", true}, {".WILD. a * c"}, {"x .NEAR. ab"}, {".REG. b[a-z]$"}});
    const std::string text = "ab ABC x abc ab\nab bc\n" + std::string(50, 'a') + " ABC ab x";
    ASSERT_EQ(Scan(text), 0);
    const auto want = Lists(section);
    ASSERT_FALSE(AllHits().empty());

    constexpr int kThreads = 4;
    std::vector<std::vector<std::vector<Hit>>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            QxScanSection* own = createScanSection(set);
            if (!own)
                return;
            for (int round = 0; round < 50; ++round) {
                resetMatchInfoLists(own);
                qx_core_ScanSection_scan(own, text.data(), static_cast<uint32_t>(text.size()), 0, 0, 0, -1, false);
            }
            got[t] = Lists(own);
            freeScanSection(own);
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(got[t], want) << t;
}

}  // namespace
