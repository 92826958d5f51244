/*
 * Builds four enciphered zip packages with different rules and has four threads unpack their own
 * package ten times side by side, all through one engine for the whole process. Each thread writes
 * only its own slots of a result vector sized beforehand, so the results need no lock, and the
 * main thread compares them after the joins. Options, temporary folder and engine are
 * process-wide, so they are set up before the first thread starts and put back after the last one
 * has ended.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/DynamicZqapi.h"
#include "dispatch/SpamPackage.h"
#include "int_common/src/Des.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "options/OptionTable.h"
#include "support/host_locks.h"
#include "support/qx_tool.h"
#include "support/standins.h"
#include "support/test_archives.h"

namespace {

namespace fs = std::filesystem;

// Registered during static initialisation, which places it before the tests run; googletest takes
// ownership and deletes it.
[[maybe_unused]] ::testing::Environment* const g_hostLocks =
    ::testing::AddGlobalTestEnvironment(qxtest_HostLocksEnvironment(false));

// Threads each unpack their own package through their own engine handle,
// sharing the process-wide engine and the temporary folder.
TEST(SpamPackageThreads, PackagesUnpackSideBySide)
{
    if (!qxtest_HaveTool("python3") || !qxtest_HaveTool("openssl"))
        GTEST_SKIP() << "python3 or openssl missing";
    // Zip times go through mktime, whose time-zone reload writes under a
    // C-library lock that the race detector cannot see; with TZ set and
    // loaded once it only reads.
    setenv("TZ", "UTC", 0);
    tzset();
    ASSERT_TRUE(InitOptionVariables());
    const std::string base = qxtest_ScratchDir("spampkg-threads");
    const std::string temp = base + "/temp";
    fs::create_directories(temp);
    ASSERT_TRUE(SetOptionByName("TempPath", temp.c_str()));
    // Copied into a string of its own before SetTempPath changes the path, so that the old value
    // can be put back at the end.
    const std::string savedTemp = CFileHandler::s_tempPath().data;
    CFileHandler::SetTempPath(temp.c_str());
    uint8_t key[8];
    DesMakePackageKey(key);

    constexpr int kThreads = 4;
    constexpr int kRounds = 10;
    std::vector<std::string> packages, contents;
    for (int t = 0; t < kThreads; ++t) {
        contents.push_back("; rules of thread " + std::to_string(t) + "\r\n");
        const std::string archive = base + "/p" + std::to_string(t) + ".zip";
        ASSERT_TRUE(qxtest_MakeArchive("zip", archive, {{"rules.ini", contents.back()}, {"more.ini", "x"}}));
        packages.push_back(base + "/p" + std::to_string(t) + ".pkg");
        ASSERT_TRUE(qxtest_EncipherPackage(archive, packages.back(), key));
    }

    const std::string library = qxtest_ZqapiLibrary();
    {
        QxTestHold hold(library);
        ASSERT_TRUE(InitGlobalZqapi(library.c_str()));
        // One slot per thread and round: thread 2 in round 3 writes slot 2 * 10 + 3 = 23. The
        // vector never grows while the threads run, so writes to different slots do not race.
        std::vector<std::string> seen(kThreads * kRounds);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Holds each worker until all four have arrived; otherwise the first could be done
                // before the last is created.
                start.arrive_and_wait();
                for (int r = 0; r < kRounds; ++r) {
                    // The sentry lives for one round, and the rule file is read while it is still
                    // alive.
                    DeSpamSentry sentry(packages[t].c_str());
                    try {
                        seen[t * kRounds + r] = qxtest_ReadFile(sentry.GetRuleFile().data);
                    } catch (...) {
                        seen[t * kRounds + r] = "(thrown)";
                    }
                }
            });
        for (std::thread& th : threads)
            th.join();
        for (int t = 0; t < kThreads; ++t)
            for (int r = 0; r < kRounds; ++r)
                EXPECT_EQ(seen[t * kRounds + r], contents[t]) << t << " " << r;
        // The release comes after the joins and inside the scope of hold, so the two counters can
        // still be asked for afterwards.
        ReleaseGlobalZqapi();
        EXPECT_EQ(hold.Function<int (*)()>("zqstub_LiveHandles")(), 0);
        EXPECT_EQ(hold.Function<int (*)()>("zqstub_LiveFiles")(), 0);
    }
    EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>());
    CFileHandler::SetTempPath(savedTemp.c_str());
    FreeOptionVariables();
}

}  // namespace
