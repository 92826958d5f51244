/*
 * Checks CStopwatch against a fake performance counter that returns g_now, and once against the
 * system counter.
 */
#include <gtest/gtest.h>

#include "int_common/src/Stopwatch.h"
#include "platform/qx_clock.h"

namespace {

// Keeps its value from one test to the next, so a test sets it before the Stop it measures.
int64_t g_now = 0;
int64_t fakeCounter()
{
    return g_now;
}

class Stopwatch : public ::testing::Test {
protected:
    void SetUp() override { qx_SetPerformanceCounterForTest(fakeCounter); }
    void TearDown() override { qx_SetPerformanceCounterForTest(nullptr); }
};

TEST_F(Stopwatch, ElapsedIsTheCounterDifferenceOverTheFrequency)
{
    CStopwatch watch;
    EXPECT_EQ(watch.frequency, 1000000000);
    EXPECT_EQ(watch.GetElapsedSeconds(), 0.0);

    g_now = 5000000000;
    watch.Start();
    g_now = 7250000000;
    watch.Stop();
    // 7.25e9 - 5e9 ticks at 1e9 per second are 2.25 s; the later Stop at 4e9 keeps the same start
    // and gives -1.
    EXPECT_DOUBLE_EQ(watch.GetElapsedSeconds(), 2.25);

    // A counter that went back gives a negative time, not a huge one.
    g_now = 4000000000;
    watch.Stop();
    EXPECT_DOUBLE_EQ(watch.GetElapsedSeconds(), -1.0);
}

TEST_F(Stopwatch, StopWithoutStartCountsFromZero)
{
    CStopwatch watch;
    g_now = 1500000000;
    watch.Stop();
    EXPECT_DOUBLE_EQ(watch.GetElapsedSeconds(), 1.5);
}

TEST(StopwatchClock, TheSystemCounterDoesNotGoBack)
{
    CStopwatch watch;
    watch.Start();
    watch.Stop();
    EXPECT_GE(watch.GetElapsedSeconds(), 0.0);
    EXPECT_GT(watch.start, 0);
}

}  // namespace
