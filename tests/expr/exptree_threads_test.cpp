#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "expr/QxExpTree.h"

namespace {

// Parses share no state of their own: with no host lock callback they may
// still run on several threads at once.
TEST(ExpTreeThreads, ParallelParsesBuildTheSameTrees)
{
    struct Case {
        const char* text;
        uint32_t count;  // 0: refused
        uint16_t rootKind;
    } cases[] = {
        {"a b .WILD. c * d", 10, QX_EXP_SEQUENCE},
        {".NOT. .(. a .NEAR. b .). .OR. \\.AND.", 6, QX_EXP_OR},
        {".OCCUR. a b", 4, QX_EXP_OCCUR},
        {".OCCUR. .REG. x", 0, 0},  // the pattern conversion refuses it
        {"a .NOT. b", 0, 0},
    };
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round)
                for (const Case& c : cases) {
                    QxExpTree* tree = qx_ExpTree_Parse(c.text, 1000, nullptr, 1, 1, nullptr, 0);
                    bool ok = c.count == 0 ? tree == nullptr
                                           : tree && tree->count == c.count &&
                                                 tree->nodes[tree->root].kind == c.rootKind;
                    if (!ok)
                        ++mismatches;
                    qx_ExpTree_Free(tree);
                }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
