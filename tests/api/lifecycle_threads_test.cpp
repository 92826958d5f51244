// Exports called from many threads at once: every operator record and timer
// belongs to its own call and thread.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "int_common/src/conv_icu.h"
#include "platform/qx_pravix.h"
#include "qx_dedoz.h"
#include "support/host_locks.h"
#include "support/qx_tool.h"
#include "support/standins.h"

namespace {

// ICU's own data lives as long as ICU: the test holds it loaded across the
// clean-up that unloads it.
[[maybe_unused]] void* const g_icuHeld = dlopen(kIcuCommonDefault, RTLD_NOW | RTLD_LOCAL);

// Runs exports from several threads at once and checks that no call disturbs another. The first
// test makes eight threads scan and set options, then asks the engine library for each thread's
// own timer counts. The second takes one thread through start-up, reload and clean-up while
// another keeps calling read-only exports. There is no fixture here, so each test sets the Pravix
// folder itself and resets it after its threads have been joined.
TEST(LifecycleThreads, ScansOnManySectionsKeepTheirTimersApart)
{
    Pravix::SetFolder(qxtest_PravixFolder().c_str());
    Pravix::qx_TimerClear();  // opens the engine
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so the counters come from
    // the instance the scans use. It also adds a reference, given back by dlclose below.
    void* engine = dlopen(qxtest_PravixLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(engine, nullptr);
    auto timers = reinterpret_cast<void (*)(int*, int*, int*, int*)>(dlsym(engine, "pravixstub_ThreadTimers"));
    ASSERT_NE(timers, nullptr);

    constexpr int kThreads = 8;
    constexpr int kScans = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread passes a section of its own, so nothing in the arguments is shared.
            int payload = t;
            tagQxData section{4, &payload};
            tagQxSStr2PairLink headers{};
            for (int i = 0; i < kScans; ++i) {
                int code = 0;
                // No start-up has been made in this test, so this is the expected answer. The
                // timers must be reset and cleared even on that early return.
                kvqx_hf_scanContentM4SaaS(&code, &section, 1, &headers, "x", 1, nullptr);
                if (code != QX_E_NOT_INITIALISED)
                    ++wrong;
                // The setter does nothing on a negative entry code, so the scan's error is cleared
                // first.
                code = 0;
                kvqx_hf_setOption(&code, nullptr, "DLP_MaxScanSize", i % 2 ? "100" : "200", 0);
            }
            int resets1 = 0, resets2 = 0, clears = 0, running = 0;
            timers(&resets1, &resets2, &clears, &running);
            // With 200 scans per thread, each must see exactly 200 resets and 200 clears of its
            // own. Counters mixed between threads would give other numbers.
            if (resets1 != kScans || clears != kScans || running != 0)
                ++wrong;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    dlclose(engine);
    Pravix::Close();
    Pravix::SetFolder(nullptr);
}

TEST(LifecycleThreads, StartUpWithHostLocksWhileOptionsAreRead)
{
    qxtest_InstallHostLocks();
    Pravix::SetFolder(qxtest_PravixFolder().c_str());
    std::string home = qxtest_ScratchDir("lct_start");
    tagQxSGlobalSettingInfo record{};
    record.HomePath = home.data();
    int code = 0;
    kvqx_hf_setOption(&code, nullptr, "TempPath", (home + "/temp").c_str(), 0);
    std::atomic<bool> stop{false};
    // Calls exports without pause, so that some of them can fall inside the start-up, reload or
    // clean-up below.
    std::thread reader([&] {
        while (!stop.load()) {
            int c = 0;
            kvqx_getFilterVersion("size filter", &c);
            kvqx_hf_queryPerfCounter4SaaS(&c, nullptr);
        }
    });
    kvqx_hf_staticInit4SaaS(&code, &record, nullptr, 0, qxtest_HostLock, nullptr, qxtest_ZqapiDllName().c_str(),
                            nullptr);
    // The checks are non-fatal on purpose: returning early would destroy a thread not yet joined,
    // which ends the process.
    EXPECT_EQ(code, QX_OK);
    kvqx_hf_staticUpdate4SaaS(&code, &record, nullptr, 0);
    EXPECT_EQ(code, QX_OK);
    kvqx_hf_staticCleanup4SaaS(&code);
    EXPECT_EQ(code, QX_OK);
    stop = true;
    reader.join();
    Pravix::SetFolder(nullptr);
}

}  // namespace
