/*
 * Runs reader threads against a writer to check that shared settings, the pending-delete list and
 * the text-type decision hold up under concurrent use. In three of the tests, readers loop on a
 * `done` flag while the main thread changes state, then the flag is set and the readers are joined
 * before the last checks. The temp-file test instead lets four threads create and delete files at
 * once. The state under test is process-wide or shared by reference, so tests undo what they set
 * up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/DynamicZqapi.h"
#include "filetype/FileTypeTable.h"
#include "engine/QxScanOption.h"
#include "platform/qx_pravix.h"
#include "platform/qx_unlink.h"
#include "dispatch/ExtractText.h"
#include "settings/GlobalVar.h"
#include "startup/GlobalVarStartup.h"
#include "options/OptionTable.h"
#include "support/host_locks.h"
#include "support/qx_tool.h"
#include "support/standins.h"

namespace {

// Initialising this variable registers the environment before `RUN_ALL_TESTS` starts, as
// GoogleTest requires. GoogleTest owns the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const g_hostLocks =
    ::testing::AddGlobalTestEnvironment(qxtest_HostLocksEnvironment(false));

constexpr int kReaders = 8;

// Readers hold a snapshot through each whole check while the host updates
// the settings in a loop: a snapshot never changes and never mixes two
// updates, and an old one stays readable until its reader lets go.
TEST(GlobalSettingThreads, ReadersKeepWholeSnapshotsWhileTheHostUpdates)
{
    constexpr int kUpdates = 2000;
    std::atomic<bool> done{false};
    std::atomic<long> checked{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                std::shared_ptr<const tagQxSGlobalSettingInfo> s = GetGlobalSettingInfo();
                // Readers start before the first update, so there may be no snapshot yet; such a
                // pass is not counted.
                if (!s)
                    continue;
                // The number after "cs-" predicts the other fields. For "cs-250" they must be
                // "content-250", "compliance-250", size 250 % 200 + 1 = 51 and depth 250 % 50 = 0;
                // any other mix means two updates were blended.
                int generation = std::atoi(s->DefaultCharset + 3);
                EXPECT_EQ(std::string(s->NotifyContentFilter), "content-" + std::to_string(generation));
                EXPECT_EQ(std::string(s->NotifyComplianceDetected), "compliance-" + std::to_string(generation));
                EXPECT_EQ(s->MaxFrontScanSize, static_cast<uint32_t>(generation % 200 + 1));
                EXPECT_EQ(s->MaxDeComposeDepth, static_cast<uint32_t>(generation % 50));
                checked.fetch_add(1);
            }
        });
    }
    // Goes on until the readers have seen a good number of snapshots.
    for (int g = 0; g < kUpdates || checked.load() < 1000; ++g) {
        std::string charset = "cs-" + std::to_string(g);
        std::string content = "content-" + std::to_string(g);
        std::string compliance = "compliance-" + std::to_string(g);
        tagQxSGlobalSettingInfo record{};
        // The record only borrows these buffers, which die at the end of the pass, while readers
        // may still hold the resulting snapshot. The checks above therefore need the snapshot to
        // have its own text.
        record.DefaultCharset = charset.data();
        record.NotifyContentFilter = content.data();
        record.NotifyComplianceDetected = compliance.data();
        record.MaxFrontScanSize = g % 200 + 1;
        record.MaxDeComposeDepth = g % 50;
        ASSERT_TRUE(CopyGlobalSettingInfo(&record));
    }
    done.store(true);
    for (std::thread& t : readers)
        t.join();
    EXPECT_GT(checked.load(), 0);
    FreeGlobalSettingInfo();
}

TEST(GlobalSettingThreads, SectionValuesChangeWhileSectionsReadThem)
{
    QxScanOption set;
    // Both values must exist before the readers start, because they assert that each lookup
    // succeeds.
    ASSERT_TRUE(SetSectionValue(nullptr, "DefaultCharset", "value-0", &set));
    ASSERT_TRUE(SetSectionValue(nullptr, "MaxFrontScanSize", "1", &set));
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const char* text = nullptr;
                ASSERT_TRUE(GetSectionString("DefaultCharset", &text, &set));
                // The number may belong to any update, so only the fixed prefix can be compared.
                EXPECT_EQ(std::strncmp(text, "value-", 6), 0) << text;
                uint32_t size = 0;
                ASSERT_TRUE(GetSectionRecordSize("MaxFrontScanSize", &size, &set));
                EXPECT_TRUE(size >= 1 && size <= 200) << size;
                std::this_thread::yield();
            }
        });
    }
    for (int i = 1; i <= 1000; ++i) {
        ASSERT_TRUE(SetSectionValue(nullptr, "DefaultCharset", ("value-" + std::to_string(i)).c_str(), &set));
        // Writes 0 to 399 on purpose: at i = 399 and i = 400 the texts are "399" and "0". The call
        // must still succeed, yet readers may see only 1 to 200.
        ASSERT_TRUE(SetSectionValue(nullptr, "MaxFrontScanSize", std::to_string(i % 400).c_str(), &set));
    }
    done.store(true);
    for (std::thread& t : readers)
        t.join();
}

std::atomic<bool> g_stuck{true};

// Returning true makes the delete of that path fail. Worker threads call this at the same time,
// hence the atomic flag.
bool FailStuckFiles(const char* path)
{
    return g_stuck.load() && std::strstr(path, "stuck") != nullptr;
}

TEST(GlobalSettingThreads, PendingTempFilesFromManyThreads)
{
    std::string folder = qxtest_ScratchDir("gs_pending_threads");
    qx_SetDeleteFileFaultForTest(FailStuckFiles);
    constexpr int kFiles = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                std::string path = folder + "/" + std::to_string(t) + "-" + std::to_string(i) +
                                   (i % 10 == 0 ? "-stuck" : "") + ".tmp";
                // The temporary stream closes at the end of this statement, so the file is
                // complete and no longer open when it is deleted.
                std::ofstream(path) << "x";
                qx_unlink_JYD_tempfile(cString(path.c_str()));
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Each thread makes 20 stuck files (i = 0, 10, ... 190), so 80 must be pending, none lost or
    // doubled.
    EXPECT_EQ(PendingTempFiles().size(), 4u * kFiles / 10);
    g_stuck.store(false);
    std::string last = folder + "/last.tmp";
    std::ofstream(last) << "x";
    // With the fault off, deleting one more file must also clear the 80 left over from before.
    qx_unlink_JYD_tempfile(cString(last.c_str()));
    EXPECT_TRUE(PendingTempFiles().empty());
    EXPECT_EQ(qxtest_Run("ls -A " + qxtest_Quote(folder)), "");
    qx_SetDeleteFileFaultForTest(nullptr);
}

// The text-type decision of attachments reads the start-up's lists while
// the host starts and stops the library.
TEST(GlobalSettingThreads, TextTypeDecisionsDuringStartUpsAndTearDowns)
{
    std::string home = qxtest_ScratchDir("gs_threads_home");
    Pravix::SetFolder(qxtest_PravixFolder().c_str());
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                // These two answers must hold at any moment, even between a teardown and the next
                // start.
                EXPECT_TRUE(IsTypeForTextExtraction(16, "txt"));
                EXPECT_TRUE(IsTypeForTextExtraction(121, "ini"));
                IsTypeForTextExtraction(16, "csv");   // either, by the round
                IsTypeForTextExtraction(121, "md");
                std::this_thread::yield();
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(InitOptionVariables());
        ASSERT_TRUE(SetOptionByName("Zqapi_Path", qxtest_ZqapiLibrary().c_str()));
        // The periods 2 and 3 cover all four combinations of the two options every six rounds:
        // round 3 has "yes" with an empty list, round 4 "no" with "md".
        ASSERT_TRUE(SetOptionByName("EnableSkipAsciiFile", round % 2 ? "yes" : "no"));
        ASSERT_TRUE(SetOptionByName("SkippedAsciiFileList", "csv;log"));
        ASSERT_TRUE(SetOptionByName("TextFileExtList", round % 3 ? "md" : ""));
        tagQxSGlobalSettingInfo record{};
        record.HomePath = home.data();
        ASSERT_EQ(qx_InitializeGlobalVar(record), 1);
        EXPECT_EQ(UninitializeGlobalVar(), 1);
    }
    done.store(true);
    for (std::thread& t : readers)
        t.join();
    // Checked after the last teardown, so a start that was not matched by a full unload shows up
    // here.
    EXPECT_FALSE(qxtest_IsLoaded(qxtest_ZqapiLibrary()));
}

}  // namespace
