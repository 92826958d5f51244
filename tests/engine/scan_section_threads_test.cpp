/*
 * Scans one text on the test's own section, then has four threads scan it fifty times each against
 * the same compiled set, and expects each thread's last lists to equal the single-threaded ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan_threads.h"

namespace {

using scantest::Hit;

class ScanSectionThreads : public scantest::ScanFixture {};

TEST_F(ScanSectionThreads, SectionsOfOneFilterSetScanAtTheSameTime)
{
    ASSERT_TRUE(SetOptionByName("EnableMatchedContent", "yes"));
    Compile({{"ab"}, {"ABC", true}, {".WILD. a * c"}, {"x .NEAR. ab"}, {".REG. b[a-z]$"}});
    const std::string text = "ab ABC x abc ab\nab bc\n" + std::string(50, 'a') + " ABC ab x";
    ASSERT_EQ(Scan(text), 0);
    // One entry per text, the shape of a thread's result; a thread that got no section has no
    // entry and fails the comparison.
    const std::vector<std::vector<std::vector<Hit>>> want = {scantest::ContentLists(section)};
    ASSERT_FALSE(AllHits().empty());

    const auto got = scantest::ScanInThreads(set, {text}, 4, 50);
    for (size_t t = 0; t < got.size(); ++t)
        EXPECT_EQ(got[t], want) << t;
}

}  // namespace
