/*
 * Runs CClassifyInfo from eight threads at once over one shared QxScanOption. In both tests the
 * main thread sets the options first; each thread then builds, fills and queries a state of its
 * own and counts its failures. The counts are checked after the joins, and the shared set is freed
 * once the states built on it are gone.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "options/OptionTable.h"
#include "state/ActionInfo.h"
#include "state/ClassifyInfo.h"

namespace {

// Each thread works on its own state; all of them read the one compiled set
// and its overrides.
TEST(ClassifyThreads, StatesOverOneScanOptionRunApart)
{
    ASSERT_TRUE(InitOptionVariables());
    QxScanOption* set = qx_core_ScanOption_alloc();
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_MaxForensicDataSize", "300", set));
    constexpr int kThreads = 8;
    // Each thread writes only its own element, so the counters need no lock, and the main thread
    // reads them after the joins.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            tagQxSGlobalMsgInfo message{100, 1};
            std::unique_ptr<CClassifyInfo> info(new CClassifyInfo(&message, 12, nullptr, createScanSection(set)));
            for (int round = 0; round < 50; ++round) {
                const uint32_t slot = static_cast<uint32_t>((t + round) % 12);
                const std::string name = "event" + std::to_string(round);
                info->AddEvent(tagQxSActionInfo(0, slot, name.c_str(), ".REG. [^a]b", 4, 3, "xbc"));
                info->SetSectionActionText(slot, 1, "%filter_version% %action%");
                info->FormatSectionAction(slot, "t");
                const tagQxSActionInfo** events = nullptr;
                uint64_t count = 0;
                const tagQxSPairLink* chain = nullptr;
                // One event is added per round, whatever its slot, so round 0 must see 1 and round
                // 49 must see 50. The order of the tests matters: count is compared only after
                // QueryEvents has succeeded. The 300 comes from the override on the shared set.
                if (!info->QueryEvents(&events, &count) || count != uint64_t(round + 1) ||
                    !info->QueryScanResult(&chain) || !chain || info->ForensicDataLimit() != 300)
                    ++failures[t];
            }
        });
    }
    // A state dies when its thread's lambda returns, so after the joins nothing uses the set any
    // more.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << t;
    qx_core_ScanOption_free(set);
    FreeOptionVariables();
}

// Builds an event with one template, one part and one entity. The entity name carries the caller's
// running number, so no two events share an entity and the entity count after merging tells how
// many events went in. Both lengths are the 6 characters of "window".
tagQxSActionInfo DlpEvent(uint32_t slot, const std::string& name, const std::string& templateName, int entity)
{
    tagQxSActionInfo e(0, slot, name.c_str(), "dlp", 0, 0, nullptr);
    e.m_uiEventKind = kDlpEventKind;
    DlpTemplateMatch& tpl = e.DlpDetail().vecTemplates.emplace_back();
    tpl.llId = 1;
    tpl.strName = templateName;
    DlpPartMatch& part = tpl.vecParts.emplace_back();
    part.strName = "body";
    part.vecEntities.emplace_back().strName = "entity" + std::to_string(entity);
    part.strForensicContent = "window";
    part.iForensicLength = 6;
    e.m_strForensicText = "window";
    e.m_uiForensicLength = 6;
    return e;
}

// DLP events merged and rendered on eight states at once, through the three
// forms: brief, then plain text, then XML from the options of the shared set,
// and full XML on the states in scan mode 2. The options change only while
// every thread waits at the barrier.
TEST(ClassifyThreads, DlpEventsMergeAndRenderOnEachState)
{
    ASSERT_TRUE(InitOptionVariables());
    QxScanOption* set = qx_core_ScanOption_alloc();
    ASSERT_NE(set, nullptr);
    struct Phase {
        const char* detailed;
        const char* format;
        const char* starts;  // what the text of a state in mode 1 starts with
    };
    static const Phase kPhases[] = {
        {"no", "plain_text", "Template:"}, {"yes", "PLAIN_TEXT", "File:"}, {"yes", "xml", "\xEF\xBB\xBF<?xml"}};
    constexpr int kThreads = 8;
    // Plain variables are enough: they are written before the threads start and then only in the
    // barrier's completion step, while all eight threads are blocked.
    int phase = 0;
    bool optionsSet = true;
    const auto setOptions = [&] {
        optionsSet = SetScanOptionOverride(nullptr, "DLP_EnableDetailScanResult", kPhases[phase].detailed, set) &&
                     SetScanOptionOverride(nullptr, "DLP_ScanResultFormat", kPhases[phase].format, set);
    };
    setOptions();
    // std::barrier needs a completion function that cannot throw. It runs three times; the third
    // makes phase 3, past the end of kPhases, so no options are set then.
    const auto nextPhase = [&]() noexcept {
        if (++phase < 3)
            setOptions();
    };
    std::barrier sync(kThreads, nextPhase);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            tagQxSGlobalMsgInfo message{100, 1};
            std::unique_ptr<CClassifyInfo> info(new CClassifyInfo(&message, 4, nullptr, createScanSection(set)));
            info->m_bScanMode2 = t % 2;
            int added = 0;
            for (int p = 0; p < 3; ++p) {
                const std::string starts = info->m_bScanMode2 ? "\xEF\xBB\xBF<?xml" : kPhases[p].starts;
                // The running number added goes on across the phases, from 0 to 59, while p keeps
                // step with phase through the barrier. Name dlp1, for example, comes with template
                // A at 1, B at 5 and A again at 9.
                for (int round = 0; round < 20; ++round, ++added) {
                    // Four names in slot 1, two templates each: the events merge.
                    const std::string name = "dlp" + std::to_string(added % 4);
                    info->AddEvent(DlpEvent(1, name, (added / 4) % 2 ? "B" : "A", added));
                    info->AddEvent(tagQxSActionInfo(0, 0, "keyword", "rule", 0, 0, nullptr));
                    info->SetSectionActionText(1, 1, "%filter_version%");
                    const tagQxSActionInfo** events = nullptr;
                    uint64_t count = 0;
                    const tagQxSPairLink* chain = nullptr;
                    // Keyword events pile up while DLP events merge into at most four: added 0
                    // gives 1 + 1 = 2, added 5 gives 6 + 4 = 10.
                    if (!info->QueryEvents(&events, &count) ||
                        count != uint64_t(added + 1) + std::min(added + 1, 4) ||
                        !info->QueryScanResult(&chain) || !chain || !chain->key[0]) {
                        ++failures[t];
                        // Goes on with the next round instead of leaving the lambda: a thread that
                        // never reached the barrier would block the other seven.
                        continue;
                    }
                    // Slot 0 comes first, so the DLP events start at index added + 1. All of them
                    // must have the current form: at added 20, the first round of phase 1, only
                    // dlp0 is new, yet dlp1 to dlp3 must have changed too.
                    for (uint64_t i = added + 1; i < count; ++i)
                        if (std::string(events[i]->pszEventText).rfind(starts, 0) != 0)
                            ++failures[t];
                }
                sync.arrive_and_wait();
            }
            // 60 events over four names, fifteen each: eight of template A,
            // seven of B.
            for (const tagQxSActionInfo& e : info->m_pSlots[1].vecEvents) {
                const auto& templates = e.m_pDlpDetail->vecTemplates;
                if (templates.size() != 2 || templates[0].vecParts[0].vecEntities.size() != 8 ||
                    templates[1].vecParts[0].vecEntities.size() != 7)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(optionsSet);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << t;
    qx_core_ScanOption_free(set);
    FreeOptionVariables();
}

}  // namespace
