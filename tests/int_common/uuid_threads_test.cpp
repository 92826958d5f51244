/*
 * Checks that the random generator and the id maker hand out no value twice when many threads call
 * them at once. Threads fill separate vectors, which are merged into a set after the joins, so the
 * test adds no sharing of its own.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "int_common/src/Uuid.h"

namespace {

TEST(UuidThreads, DrawsFromManyThreadsAreDistinct)
{
    constexpr int kThreads = 16;
    constexpr int kDraws = 1000;
    // Sized before the threads start, so the outer vector never moves while they write.
    std::vector<std::vector<uint32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&drawn, t] {
            drawn[t].reserve(kDraws);
            for (int i = 0; i < kDraws; ++i)
                drawn[t].push_back(uuid_random32());
        });
    }
    for (auto& th : threads)
        th.join();
    std::set<uint32_t> all;
    for (const auto& d : drawn)
        all.insert(d.begin(), d.end());
    // The generator's period is 10^8, so 16000 steps cannot repeat unless two threads advance from
    // the same state.
    EXPECT_EQ(all.size(), size_t(kThreads) * kDraws);
    EXPECT_LT(*all.rbegin(), 100000000u);
}

TEST(UuidThreads, IdsFromManyThreadsDiffer)
{
    constexpr int kThreads = 8;
    constexpr int kIds = 200;
    std::vector<std::vector<std::array<uint8_t, 16>>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kIds; ++i) {
                std::array<uint8_t, 16> id{};
                if (qx_CreateUuid(id.data()))
                    made[t].push_back(id);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    std::set<std::array<uint8_t, 16>> all;
    for (const auto& m : made)
        all.insert(m.begin(), m.end());
    // A failed call adds no id, so it lowers this count just as a duplicate does.
    EXPECT_EQ(all.size(), size_t(kThreads) * kIds);
}

}  // namespace
