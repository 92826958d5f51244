#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/DynamicZqapi.h"
#include "options/OptionTable.h"
#include "settings/GlobalVar.h"
#include "support/host_locks.h"
#include "support/qx_tool.h"
#include "support/standins.h"
#include "support/test_archives.h"
#include "support/zqapi_driver.h"

namespace {

namespace fs = std::filesystem;

[[maybe_unused]] ::testing::Environment* const g_hostLocks =
    ::testing::AddGlobalTestEnvironment(qxtest_HostLocksEnvironment(false));

// Decompositions with nested wrappers on several threads while the host
// reloads the engine between two copies: each decomposition gets all its
// members, and nothing is left loaded or on disk.
TEST(ZqapiWrapperThreads, DecompositionsWhileTheEngineIsReloaded)
{
    if (!qxtest_HaveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    ASSERT_TRUE(InitOptionVariables());
    const std::string base = qxtest_ScratchDir("zqwrap-threads");
    const std::string temp = base + "/temp";
    fs::create_directories(temp);
    ASSERT_TRUE(SetOptionByName("TempPath", temp.c_str()));
    ApplyTempPath();  // as a start-up takes it
    const std::string inner = base + "/inner.zip", outer = base + "/a.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", inner, {{"x.txt", "x"}}));
    ASSERT_TRUE(qxtest_MakeArchive("zip", outer, {{"one.zip", qxtest_ReadFile(inner)}, {"two.txt", "2"}}));
    // The copy keeps "libzqapi64" in its name for the suppression of the
    // stand-in's own state.
    const std::string libraries[] = {qxtest_ZqapiLibrary(), base + "/libzqapi64_b.so"};
    fs::copy_file(libraries[0], libraries[1], fs::copy_options::overwrite_existing);
    ASSERT_TRUE(InitGlobalZqapi(libraries[0].c_str()));

    std::atomic<bool> done{false};
    std::atomic<int> drives{0};
    std::atomic<int> incomplete{0};
    std::vector<std::thread> scans;
    for (int t = 0; t < 4; ++t) {
        scans.emplace_back([&] {
            while (!done.load()) {
                QxTestDrive drive;
                qxtest_Drive("a.zip", outer, drive);
                if (drive.members.size() != 3)
                    incomplete.fetch_add(1);
                drives.fetch_add(1);
            }
        });
    }
    int reloads = 0;
    while (reloads < 20 || drives.load() < 40)
        ASSERT_TRUE(InitGlobalZqapi(libraries[++reloads % 2].c_str()));
    done.store(true);
    for (std::thread& t : scans)
        t.join();
    ReleaseGlobalZqapi();
    EXPECT_EQ(incomplete.load(), 0);
    for (const std::string& library : libraries)
        EXPECT_FALSE(qxtest_IsLoaded(library)) << library;
    EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>());
    FreeOptionVariables();
    fs::remove_all(base);
}

}  // namespace
