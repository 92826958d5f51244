/*
 * Lets eight threads record, look up and clear files under one shared key for fifty rounds, where
 * each look-up must give the file its own thread has just recorded. Mismatches are counted in one
 * slot per thread and checked after the joins. The folder must end up empty, as replaced and
 * cleared files are deleted.
 */
#include "dispatch/TextExtractCache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/qx_tool.h"
#include "support/scratch_dir.h"

namespace {

// Threads record, look up and clear at once; each sees only its own files.
TEST(TextCacheThreads, EntriesStayPerThread)
{
    const std::string dir = qxtest_ScratchDir("textcache_threads");
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                const std::string file = dir + "/t" + std::to_string(t) + "_" + std::to_string(round);
                qxtest_WriteFile(file, "x");
                updateCacheFileMappingInfo("shared_key", file.c_str());
                const char* got = getCachedTextFile("shared_key");
                if (!got || file != got)
                    ++wrong[t];
                // True in rounds 4, 9 and so on up to 49; after the other rounds the next record
                // replaces the file.
                if (round % 5 == 4)
                    clearTextExtractCacheFiles();
            }
            clearTextExtractCacheFiles();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(wrong[t], 0) << t;
    EXPECT_EQ(qxtest_Run("ls " + qxtest_Quote(dir)), "");
}

}  // namespace
