/*
 * Runs eight threads that start the matcher's class table and normalize the same text at the same
 * moment, and repeats this for 20 rounds with the table freed before each one.
 */
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "qev/src/qevUTF8EntityMatch.h"

namespace {

// Scan threads start the class table themselves: all of them must see it
// whole, and it is built once.
TEST(QevNormThreads, EightThreadsStartAndNormalizeAtOnce)
{
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(freeUTF8EntityMatcher(), 0);
        constexpr int kThreads = 8;
        std::latch go(kThreads);
        std::vector<std::string> results(kThreads);
        std::vector<int> starts(kThreads, -1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // The latch releases the eight threads together, so the start calls can overlap
                // instead of running one after the other.
                go.arrive_and_wait();
                starts[t] = startUTF8EntityMatcherWithOptions();
                setUTF8IgnoreZeroWidthNonJoiner(1);
                // Edge spaces go, the whitespace runs and the stray FF byte shrink to single
                // spaces, and the non-joiner between a and b vanishes.
                std::string text = "  caf\xC3\xA9\t\n a\xE2\x80\x8C" "b \xFF end  ";
                int length = static_cast<int>(text.size());
                normalizeUTF8Text4PatternMatch(reinterpret_cast<uint8_t*>(text.data()), &length);
                results[t] = text.substr(0, static_cast<size_t>(length));
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(starts[t], 0);
            EXPECT_EQ(results[t], "caf\xC3\xA9 ab end") << t;
        }
    }
    setUTF8IgnoreZeroWidthNonJoiner(0);
}

}  // namespace
