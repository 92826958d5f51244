#include <gtest/gtest.h>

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
                if (!info->QueryEvents(&events, &count) || count != uint64_t(round + 1) ||
                    !info->QueryScanResult(&chain) || !chain || info->ForensicDataLimit() != 300)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << t;
    qx_core_ScanOption_free(set);
    FreeOptionVariables();
}

}  // namespace
