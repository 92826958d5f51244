/*
 * Runs four writer threads and four reader threads against one ini file and counts the saves and
 * loads that go wrong. A writer stores one value under all sixty keys, so a reader can spot a
 * mixture of two saves by comparing the values within a single load. The threads meet in the file
 * and in two atomic counters, and the totals are checked after all threads are joined.
 */
#include "int_common/src/f_ini.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/ini_support.h"
#include "support/qx_tool.h"

namespace {

const bool g_lockFilesInScratch = qxtest_LockFilesInScratch();

// Writers replace the whole file under its lock while readers read it: a
// reader sees one writer's complete file or none, never a mix or a part.
TEST(IniThreads, ReadersNeverSeeAPartlyWrittenFile)
{
    std::string dir = qxtest_ScratchDir("ini_threads");
    std::string path = dir + "/shared.ini";
    constexpr int kWriters = 4, kReaders = 4, kRounds = 40, kKeys = 60;
    std::atomic<int> torn{0}, seen{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                f_ini_ex ini(path.c_str(), 0);
                // Writer 2 in round 7 puts "2-7" under k0 to k59. No other save uses that value,
                // so two different values in one load prove a mixture.
                std::string value = std::to_string(w) + "-" + std::to_string(round);
                for (int k = 0; k < kKeys; ++k)
                    ini.SetValue("s", ("k" + std::to_string(k)).c_str(), value.c_str());
                if (ini.Save() != QxIniSave::Saved)
                    ++torn;
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                f_ini ini(path.c_str(), 0, true);
                // An empty load is allowed, since a reader may run before the first save; it
                // counts as neither torn nor seen.
                if (ini.sections.empty())
                    continue;
                const QxIniKeyMap& keys = ini.sections.begin()->second;
                if (ini.sections.size() != 1 || keys.size() != kKeys) {
                    ++torn;
                    continue;
                }
                std::string first = keys.begin()->second.data;
                for (const auto& entry : keys)
                    if (first != entry.second.data)
                        ++torn;
                ++seen;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    f_ini last(path.c_str(), 0, true);
    ASSERT_EQ(last.sections.size(), 1u);
    EXPECT_EQ(last.sections.begin()->second.size(), static_cast<size_t>(kKeys));
}

}  // namespace
