/*
 * Runs the same messages through one shared policy, first on a single thread and then on eight at
 * once, and expects equal outcomes. The single run is finished before any thread starts and is
 * only read afterwards.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/end_to_end_support.h"
#include "support/rule_eval_support.h"

namespace {

using Outcomes = std::vector<std::vector<e2e::SlotOut>>;

class EndToEndThreads : public evaltest::RuleTest {};

// Each thread has its own message states over one prepared scan option.
TEST_F(EndToEndThreads, EightThreadsGiveWhatOneGives)
{
    e2e::Policy policy;
    const std::vector<e2e::MessageCase> messages = e2e::Messages();
    Outcomes single;
    for (const e2e::MessageCase& message : messages)
        single.push_back(e2e::Run(policy, message));

    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    // Sized in advance, so each thread writes only its own element and needs no lock.
    std::vector<Outcomes> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                Outcomes outcomes;
                // Each thread starts at another message.
                for (size_t i = 0; i < messages.size(); ++i) {
                    const size_t m = (i + static_cast<size_t>(t)) % messages.size();
                    if (outcomes.size() < messages.size())
                        outcomes.resize(messages.size());
                    outcomes[m] = e2e::Run(policy, messages[m]);
                }
                // Keeps the latest differing outcome; the thread then stops at the first one
                // unlike the single run, which leaves it in place for the check after the join.
                if (round == 0 || outcomes != got[t])
                    got[t] = outcomes;
                if (outcomes != single)
                    return;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(got[t], single) << "thread " << t;
}

}  // namespace
