/*
 * Calls Prepare and GetFilterByIndex on one shared option from eight threads at once. The fixture
 * adds four filters beforehand. Each thread writes to its own slot of a result vector, and the
 * checks run after all threads have been joined.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/QxScanOption.h"
#include "int_common/src/QxError.h"
#include "options/OptionTable.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "support/host_locks.h"
#include "support/scanopt_support.h"

namespace {

class ScanOptionThreads : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitOptionVariables());
        qxtest_InstallHostLocks();
        // All four filters share the separator ";", so a compile yields two separator texts, the
        // default and ";", and four expressions.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(option.AddFilter(scanopt::Wrap(scanopt::Content({{"w" + std::to_string(i)}}, ";"))));
    }
    void TearDown() override
    {
        // The option is a member and outlives TearDown, so it is emptied here while the option
        // table still exists.
        option.Clear();
        FreeOptionVariables();
    }

    // Hands the numbers 0 to n - 1 to the threads and joins them before it returns, so work may
    // refer to the caller's locals. t is captured by value because the loop goes on changing it.
    template <typename Work>
    static void OnThreads(int n, Work work)
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < n; ++t)
            threads.emplace_back([&, t] { work(t); });
        for (std::thread& thread : threads)
            thread.join();
    }

    CQxSScanOption option{"o", "utf-8"};
};

TEST_F(ScanOptionThreads, ManyFirstScansPrepareOnce)
{
    std::vector<int32_t> results(8, 0);
    OnThreads(8, [&](int t) { results[t] = option.Prepare(); });
    for (int32_t r : results)
        EXPECT_EQ(r, QX_RESULT_OK);
    EXPECT_TRUE(option.IsPrepared());
    // The counts of one compile. Work done twice by racing threads could show here as extra
    // entries.
    EXPECT_EQ(option.m_iSortedSeparatorCount, 2);
    ASSERT_NE(option.m_pQxScanOption, nullptr);
    EXPECT_EQ(option.m_pQxScanOption->regExprMgr.count, 4u);
}

TEST_F(ScanOptionThreads, FiltersByIndexFromManyThreads)
{
    ASSERT_EQ(option.Prepare(), QX_RESULT_OK);
    std::vector<std::vector<tagQxData*>> got(8);
    OnThreads(8, [&](int t) {
        // Cycles through the four filters and index 4, one past the end, which must give null.
        for (uint32_t i = 0; i < 200; ++i)
            got[t].push_back(option.GetFilterByIndex(i % 5));
    });
    for (const auto& records : got) {
        for (uint32_t i = 0; i < records.size(); ++i) {
            if (i % 5 == 4) {
                EXPECT_EQ(records[i], nullptr);
            } else {
                ASSERT_NE(records[i], nullptr);
                EXPECT_EQ(records[i]->mpData, option.m_vecFilterOption.GetAt(i % 5));
            }
        }
    }
}

}  // namespace
