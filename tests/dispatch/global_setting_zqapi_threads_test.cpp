#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dispatch/DynamicZqapi.h"
#include "options/OptionTable.h"
#include "support/host_locks.h"
#include "support/standins.h"

namespace {

[[maybe_unused]] ::testing::Environment* const g_hostLocks =
    ::testing::AddGlobalTestEnvironment(qxtest_HostLocksEnvironment(false));

std::atomic<int> g_loads{0};
std::atomic<int> g_unloads{0};

void CountStatus(QxEZqapiStatus status, const char*)
{
    if (status == QxEZqapiStatus_AfterLoad)
        g_loads.fetch_add(1);
    else if (status == QxEZqapiStatus_AfterUnload)
        g_unloads.fetch_add(1);
}

// Scans take and drop the engine while the host reloads it: every engine a
// scan holds stays usable, and every engine loaded is unloaded exactly once.
TEST(ZqapiThreads, ReloadsWhileScansHoldTheEngine)
{
    ASSERT_TRUE(InitOptionVariables());
    SetZqapiStatusCallback(CountStatus);
    const std::string libraries[] = {qxtest_ZqapiLibrary("zqapi64"), qxtest_ZqapiLibrary("zqapi64_noopt")};
    ASSERT_TRUE(InitGlobalZqapi(libraries[0].c_str()));
    std::atomic<bool> done{false};
    std::atomic<long> used{0};
    std::vector<std::thread> scans;
    for (int t = 0; t < 8; ++t) {
        scans.emplace_back([&] {
            while (!done.load()) {
                DynamicZqapi* z = AcquireGlobalZqapi();
                ASSERT_NE(z, nullptr);
                EXPECT_EQ(z->ZQSetDecompressLayer(z->hEngine, 1), 0);
                used.fetch_add(1);
                ReleaseDynamicZqapi(z);
            }
        });
    }
    // Goes on until the scans have used the engines a good number of times.
    int reloads = 0;
    while (reloads < 60 || used.load() < 1000)
        ASSERT_TRUE(InitGlobalZqapi(libraries[++reloads % 2].c_str()));
    done.store(true);
    for (std::thread& t : scans)
        t.join();
    ReleaseGlobalZqapi();
    EXPECT_EQ(g_loads.load(), reloads + 1);
    EXPECT_EQ(g_unloads.load(), reloads + 1);
    for (const std::string& library : libraries)
        EXPECT_FALSE(qxtest_IsLoaded(library)) << library;
    SetZqapiStatusCallback(nullptr);
    FreeOptionVariables();
}

}  // namespace
