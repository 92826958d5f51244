/*
 * Stresses filter composing, extracting, validating and releasing while another thread keeps
 * switching the default separators. Eight workers each build forty filters around a word unique to
 * the thread and round, so text leaking between threads shows up as a mismatch. Failures go into
 * one atomic counter that the main thread checks after the joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "expr/QxExpTreeList.h"
#include "settings/qx_fs_FilterHolder.h"

namespace {

// Hosts compose and extract filters on many threads while start-up may set
// the default separators; every thread must get back exactly what it gave.
TEST(Threads, ComposeAndExtractWhileDefaultsChange)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::atomic<int> mismatches{0};
    std::atomic<bool> stop{false};

    std::thread setter([&] {
        for (int i = 0; !stop.load(); ++i)
            qx_SetDefaultSeparators(i % 2 ? " \t\r\n,." : ";");
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string word = "w" + std::to_string(t) + "x" + std::to_string(i);
                // The cast only fits the char* field; word outlives the compose call that reads
                // it.
                tagQxExpParm entry{0, 1, 0, 1, const_cast<char*>(word.c_str())};
                tagQxExpVecParm list{1, &entry};
                tagQxSFilterOption* h = qx_fs_ComposeContentFilterOption("cs", word.c_str(), 0x40000001, "X-A", 3,
                                                                         ";", &list, 10, 5, 1, 0);
                if (!h) {
                    ++mismatches;
                    continue;
                }
                char *charset = nullptr, *name = nullptr, *other = nullptr, *separator = nullptr;
                uint32_t flag = 0, att = 0, nearness = 0, occurrence = 0, threshold = 0;
                tagQxExpVecParm* out = nullptr;
                signed char strip = 0;
                // 0x40000001 comes back as 0x8000001F: 0x1 is the body, 0x1E the four standard
                // headers, and 0x80000000 marks the extra name X-A.
                if (!qx_fs_ExtractContentFilterOption(h, &charset, &name, &flag, &other, &att, &separator, &out,
                                                      &nearness, &occurrence, &threshold, &strip) ||
                    word != name || flag != 0x8000001F || std::strcmp(other, "X-A") != 0 || out->count != 1 ||
                    word != out->entries[0].Expression)
                    ++mismatches;
                std::free(charset);
                std::free(name);
                std::free(other);
                std::free(separator);
                qx_fs_FreeExpVecParm(out);
                if (!qx_fs_ValidateFilterOption(h) || !qx_fs_ReleaseFilterOption(h))
                    ++mismatches;
                // Release empties the holder but does not free the struct itself.
                std::free(h);
            }
        });
    for (std::thread& w : workers)
        w.join();
    // The setter must keep running until the workers are done, and its loop ends only through this
    // flag.
    stop = true;
    setter.join();
    qx_SetDefaultSeparators("");
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
