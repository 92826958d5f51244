/*
 * Scans eight messages at once, one thread each, through a single const dispatcher and one shared
 * scan option, and checks that no message picks up another's events. The option and its two
 * filters are complete before the first thread starts. Each thread passes the CClassifyInfo of its
 * own message, and the events are read only after all threads are joined.
 */
#include "dispatch/entity_scan_support.h"

#include <thread>

#include "dispatch/FilterDispatcher.h"
#include "dispatch/SaaSOptor.h"
#include "state/ClassifyInfo.h"

using namespace entitytest;
using evaltest::ContentFilter;

namespace {

class DispatcherThreads : public EntityTest {};

TEST_F(DispatcherThreads, EightMessagesOfOneScanOptionKeepTheirOwnEvents)
{
    SetEntityScanSeams(nullptr, nullptr);  // the recording is not for threads
    m.Add(ContentFilter({{"offer"}}));
    m.Add(ContentFilter({{"deal"}}));
    Open();
    constexpr int kThreads = 8;
    std::vector<CClassifyInfo*> infos;
    for (int i = 0; i < kThreads; ++i) {
        tagQxSGlobalMsgInfo message{0, 0};
        infos.push_back(new CClassifyInfo(&message, m.option->m_vecFilterOption.GetCount(), m.option,
                                          createScanSection(m.option->m_pQxScanOption)));
    }
    const CFilterDispatcher dispatcher;
    std::vector<int> results(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            tagQxData record{4, infos[i]};
            void* cell = &record;
            tagSaaSOptor optor{&cell, 1};
            // Even threads find the first word, odd ones the second.
            const std::string body = std::string(i % 2 ? "a deal" : "an offer") + " " + std::to_string(i);
            signed char flag = 0;
            int ok = 0;
            for (int round = 0; round < 20; ++round)
                ok += dispatcher.ScanContentFromMemory(&optor, 1, nullptr, body.data(), body.size(), nullptr,
                                                       nullptr, flag) == QX_ENTITY_OK;
            // Each thread stores once into its own element of a vector sized beforehand, so no
            // lock is needed.
            results[i] = ok;
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], 20) << i;
        // Filters are numbered in the order they were added: for i = 3 the body is "a deal 3", so
        // filter 1 must hold events and filter 0 none.
        const uint32_t hit = i % 2 ? 1 : 0;
        EXPECT_FALSE(evaltest::EventsOf(infos[i], hit).empty()) << i;
        EXPECT_TRUE(evaltest::EventsOf(infos[i], 1 - hit).empty()) << i;
        delete infos[i];
    }
}

}  // namespace
