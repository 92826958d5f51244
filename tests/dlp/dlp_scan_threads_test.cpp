/*
 * Runs eight messages at the same time over one compiled scan option and one policy engine.
 * Options, canned answers and the message states are set up on the main thread before the first
 * thread starts. Each thread then scans a body with versions 2 and 3 and a subject with version 3,
 * and merges its own results. Assertions wait until every thread has been joined.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dlp/dlp_scan_support.h"

using namespace dlpscantest;

namespace {

class DlpScanThreads : public DlpFixture {};

// Eight messages of their own over one prepared scan option and one policy
// engine: each ends with just its own events.
TEST_F(DlpScanThreads, EightMessagesThroughOnePolicyEngine)
{
    m.Add(qx_fs_ComposeDLPFilter2Option("utf-8", "v2", kBody, "", 0, "T", 0));
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "v3", kBody | kOther, "Subject", kAttachment, "T", 1));
    Open();
    // A global option read by the scans, so it is set before the threads exist and not changed
    // while they run.
    ASSERT_TRUE(SetOptionByName("BypassKeywords", "secret"));
    DlpMatchDetail detail;
    detail.vecTemplates = {Template(1, "T")};
    Matched({"T"}, &detail);
    Forensic("window", 0, 0);
    DlpMultipartDetails merged;
    DlpMatchDetail body = detail;
    // The merged entry is the same match, but placed in a body part named MAILBODY, a name that
    // none of the threads uses.
    body.location = DlpPartLocation{"MAILBODY", "", kDlpPartBody};
    merged[body.location] = body;
    const PravixNameSet names{"T"};
    Merge(&merged, &names, 0);

    constexpr int kThreads = 8;
    std::vector<std::unique_ptr<CClassifyInfo>> states;
    for (int t = 0; t < kThreads; ++t) {
        tagQxSGlobalMsgInfo message{100, 1};
        QxScanSection* section = createScanSection(Compiled());
        ASSERT_NE(section, nullptr);
        // The 2 matches the two filters above, one slot each. Option and engine are shared, while
        // the state and its section belong to one thread.
        states.emplace_back(new CClassifyInfo(&message, 2, m.option, section));
        // A different name per thread makes an event that lands in the wrong message visible in
        // its name.
        states.back()->m_strEntityName = ("entity" + std::to_string(t)).c_str();
    }
    std::vector<int32_t> results(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread touches only the state and the result at its own index. Both vectors
            // have their full size before the start, so no lock is needed.
            CClassifyInfo* info = states[size_t(t)].get();
            const std::string text = "a secret line " + std::to_string(t) + "\nsubject";
            ScanDLPFilter2(text.data(), uint32_t(text.size()), info, Compiled(), 1, nullptr);
            ScanDLPFilter3(text.data(), uint32_t(text.size()), info, Compiled(), 1, nullptr, 1, 1, 10);
            ScanDLPFilter3("subject", 7, info, Compiled(), 1, "subject", -1, -1, -1);
            results[size_t(t)] = EvalMultipartScanResult(info, Compiled());
        });
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        CClassifyInfo* info = states[size_t(t)].get();
        const std::string entity = "entity" + std::to_string(t);
        EXPECT_EQ(results[size_t(t)], QX_OK);
        ASSERT_EQ(info->m_pSlots[0].vecEvents.size(), 1u);
        EXPECT_EQ(Text(info->m_pSlots[0].vecEvents[0].m_strEventName), entity + ":CONTENT");
        std::vector<std::string> v3;
        // Slot 1 collects three events in call order: the body scan, the subject scan, then the
        // merge.
        for (const tagQxSActionInfo& e : info->m_pSlots[1].vecEvents) {
            v3.push_back(Text(e.m_strEventName));
            EXPECT_EQ(Text(e.m_strForensicText), "window");
        }
        // The canned merge answers an entry of a part named MAILBODY: its
        // event is named after that part, not after the thread's last one.
        EXPECT_EQ(v3, (std::vector<std::string>{entity + ":CONTENT", entity + ":HEADER:subject", "MAILBODY:CONTENT"}));
        EXPECT_EQ(info->m_pSlots[1].uiAction, 1u);
        EXPECT_TRUE(info->m_vecMultipartResult.empty());
    }
    // One version 2 call per thread, and two of version 3, body and subject: 8 and 16 lines.
    EXPECT_EQ(Journal("ScanMemory2").size(), size_t(kThreads));
    EXPECT_EQ(Journal("ScanMemory3").size(), size_t(2 * kThreads));
    for (const std::string& line : Journal("ScanMemory2"))
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

}  // namespace
