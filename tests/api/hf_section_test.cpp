// Scan sections through the exports: prepare with its one-time compile, the
// open in each variant, close, reset and the end-of-message signal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "api/QxSectionApi.h"
#include "engine/QxCoreAlloc.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/GlobalVar.h"
#include "state/ClassifyInfo.h"
#include "state/HandleTable.h"
#include "support/hf_section_support.h"

namespace {

// Reaches the internal state behind a section so that tests can read its fields: through the
// handle table for a plain section, straight from the record for the other two.
CClassifyInfo* StateOf(const Section& s)
{
    if (s.variant == Variant::Plain)
        return GetHandleTable()->Find(s.handle);
    return static_cast<CClassifyInfo*>(s.record->mpData);
}

// Reads the size of the table's map directly, so a plain section that was not taken out again
// shows up as a count above zero.
size_t OpenHandles()
{
    return GetHandleTable()->m_map.size();
}

class HfSection : public QxApiHost, public ::testing::WithParamInterface<Variant> {};

// Only the second keyword is in the text, so one event is expected and the outcomes are 0 and 1.
// The third slot keeps its 7 because the close is asked for two.
TEST_P(HfSection, AMessageFiresItsFilterAndTheCloseWritesItsOutcomes)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"alpha", "confidential"});
    Section s{GetParam()};
    int code = 0;
    ASSERT_TRUE(s.Open(&code, option));
    EXPECT_EQ(code, QX_OK);
    s.ScanBody(&code, "this is confidential text");
    EXPECT_EQ(code, QX_OK);
    const tagQxSActionInfo** events = nullptr;
    EXPECT_EQ(s.Events(&code, &events), 1u);
    EXPECT_EQ(code, QX_OK);
    int outcomes[3] = {7, 7, 7};
    s.Close(&code, outcomes, 2);
    EXPECT_EQ(code, QX_OK);
    EXPECT_EQ(outcomes[0], 0);
    EXPECT_EQ(outcomes[1], 1);
    EXPECT_EQ(outcomes[2], 7);
    EXPECT_EQ(OpenHandles(), 0u);
    kvqx_hf_freeScanOption(&code, option);
}

// One section is scanned, reset and scanned again without a new open. The outcome goes 1, 0, 1,
// which shows that the reset drops the results but keeps the section usable.
TEST_P(HfSection, ResetClearsResultsAndARescanFiresAgain)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"confidential"});
    Section s{GetParam()};
    int code = 0;
    ASSERT_TRUE(s.Open(&code, option));
    s.ScanBody(&code, "confidential");
    int outcome = 0;
    s.Outcomes(&code, &outcome, 1);
    EXPECT_EQ(outcome, 1);
    code = QX_E_NO_MEMORY;  // no sticky test: the reset runs
    s.Reset(&code);
    EXPECT_EQ(code, QX_OK);
    const tagQxSActionInfo** events = nullptr;
    EXPECT_EQ(s.Events(&code, &events), 0u);
    EXPECT_EQ(events, nullptr);  // not written without events
    // The variable still holds the 1 from before the reset, so reading 0 proves both that the
    // result was cleared and that the query wrote it.
    s.Outcomes(&code, &outcome, 1);
    EXPECT_EQ(outcome, 0);
    s.ScanBody(&code, "confidential");
    EXPECT_EQ(s.Events(&code, &events), 1u);
    s.Outcomes(&code, &outcome, 1);
    EXPECT_EQ(outcome, 1);
    s.Close(&code);
    kvqx_hf_freeScanOption(&code, option);
}

TEST_P(HfSection, LargeMessageAtTheFrontScanSize)
{
    record.MaxFrontScanSize = 1;
    int code = 0;
    // The changed record takes effect through the update, before the sections below are opened.
    kvqx_hf_staticUpdate(&code, &record, nullptr, 0);
    ASSERT_EQ(code, QX_OK);
    tagQxData* option = NewOption();
    AddKeywords(option, {"word"});
    // With the setting at 1 the border is 1048576 bytes, which is 1024 times 1024. A message of
    // exactly that size counts as large, and one byte less does not.
    for (uint32_t size : {1048576u, 1048575u}) {
        Section s{GetParam()};
        ASSERT_TRUE(s.Open(&code, option, size));
        EXPECT_EQ(StateOf(s)->m_bLargeMessage, size == 1048576u ? 1 : 0) << size;
        EXPECT_EQ(StateOf(s)->m_bScanMode2, 0);
        s.Close(&code);
    }
    kvqx_hf_freeScanOption(&code, option);
}

// A negative code on entry must not stop the close from releasing the section, and the caller must
// get that same code back, not a success.
TEST_P(HfSection, CloseWithANegativeCodeStillCloses)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"word"});
    Section s{GetParam()};
    int code = 0;
    ASSERT_TRUE(s.Open(&code, option));
    code = QX_E_NO_MEMORY;
    s.Close(&code);
    EXPECT_EQ(code, QX_E_NO_MEMORY);
    EXPECT_EQ(OpenHandles(), 0u);  // the leak checker sees a SaaS state left behind
    kvqx_hf_freeScanOption(&code, option);
}

TEST_P(HfSection, AStateThatCannotBeAllocatedLeavesNothing)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"word"});
    Section s{GetParam()};
    int code = 0;
    // Refuses a request by its exact size, so the state is the block that fails. The hook comes
    // out again right after the open, before anything else can ask for that size.
    qx_core_SetAllocFault([](size_t bytes) { return bytes == sizeof(CClassifyInfo); });
    EXPECT_FALSE(s.Open(&code, option));
    qx_core_SetAllocFault(nullptr);
    EXPECT_EQ(code, QX_E_NO_MEMORY);
    EXPECT_EQ(OpenHandles(), 0u);
    kvqx_hf_freeScanOption(&code, option);
}

INSTANTIATE_TEST_SUITE_P(Variants, HfSection, ::testing::Values(Variant::Plain, Variant::SaaS, Variant::V2),
                         [](const auto& info) { return std::string(VariantName(info.param)); });

// Runs for SaaS and V2 only, because these variants hand out a section record and the plain one
// returns a handle.
class HfSaaSSection : public QxApiHost, public ::testing::WithParamInterface<Variant> {};

// The section record is the last 16-byte block a prepare asks for: one
// prepare counts them, the next one has that one refused.
std::atomic<bool> g_stateAllocated{false};
// Counts the requests of the record's size made since the state was asked for.
std::atomic<int> g_recordSizedBlocks{0};
// Number of the request to refuse, counted from 1. Zero refuses none, since the count is raised
// before it is compared.
std::atomic<int> g_refuseBlock{0};

// Counting begins with the state's own request, so blocks asked for before it, as by the compile
// that only the first prepare does, do not shift the number. If the first pass counts 3 such
// blocks, the second pass refuses the third. The hook keeps its progress in the globals above.
bool CountOrRefuseRecordBlocks(size_t bytes)
{
    if (bytes == sizeof(CClassifyInfo))
        g_stateAllocated = true;
    if (!g_stateAllocated || bytes != sizeof(tagQxData))
        return false;
    return ++g_recordSizedBlocks == g_refuseBlock;
}

TEST_P(HfSaaSSection, ASectionRecordThatCannotBeAllocatedLeavesNothing)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"word"});
    int code = 0;
    // The value 0 marks the counting pass and -1 the refusing pass; -1 itself is not used as a
    // block number.
    for (int refuse : {0, -1}) {
        g_stateAllocated = false;
        g_recordSizedBlocks = 0;
        // The second pass keeps the number that the first one stored after its open.
        g_refuseBlock = refuse == 0 ? 0 : g_refuseBlock.load();
        qx_core_SetAllocFault(CountOrRefuseRecordBlocks);
        Section s{GetParam()};
        code = 0;
        const bool opened = s.Open(&code, option);
        qx_core_SetAllocFault(nullptr);
        if (refuse == 0) {
            ASSERT_TRUE(opened);
            ASSERT_GT(g_recordSizedBlocks.load(), 0);
            // The total of a successful prepare is also the number of its last block, the section
            // record.
            g_refuseBlock = g_recordSizedBlocks.load();
            s.Close(&code);
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(s.record, nullptr);
            EXPECT_EQ(code, QX_E_NO_MEMORY);  // the leak checker sees a state left behind
        }
    }
    kvqx_hf_freeScanOption(&code, option);
}

// The compile comes before the check that the library is started. The open therefore fails and
// gives no record, yet the option is left prepared.
TEST_P(HfSaaSSection, APrepareBeforeTheStartUpCompilesAndRefuses)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"word"});
    int code = 0;
    kvqx_hf_staticCleanup(&code);
    Section s{GetParam()};
    code = 0;
    EXPECT_FALSE(s.Open(&code, option));
    EXPECT_EQ(code, QX_E_NOT_STARTED);
    EXPECT_EQ(s.record, nullptr);
    EXPECT_TRUE(static_cast<CQxSScanOption*>(option->mpData)->IsPrepared());
    kvqx_hf_freeScanOption(&code, option);
    SetUp();  // the fixture's clean-up follows
}

INSTANTIATE_TEST_SUITE_P(Variants, HfSaaSSection, ::testing::Values(Variant::SaaS, Variant::V2),
                         [](const auto& info) { return std::string(VariantName(info.param)); });

class HfPrepare : public QxApiHost {};

TEST_F(HfPrepare, AFailedAssignmentClosesTheHandleAgain)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"word"});
    int code = 0;
    // The forced failure holds for one assignment: the second prepare below succeeds without it
    // being cleared.
    qx_SetAssignFailForTest(QX_E_HANDLE_NOT_FOUND);
    tagQxSGlobalMsgInfo info{10, 0};
    EXPECT_EQ(kvqx_hf_prepareScanSection(&code, option, &info), 0u);
    EXPECT_EQ(code, QX_E_HANDLE_NOT_FOUND);
    EXPECT_EQ(OpenHandles(), 0u);
    // The next one is whole.
    code = 0;
    const uint32_t handle = kvqx_hf_prepareScanSection(&code, option, &info);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(code, QX_OK);
    kvqx_hf_closeScanSection(&code, handle, nullptr, 0, nullptr);
    kvqx_hf_freeScanOption(&code, option);
}

TEST_F(HfPrepare, ModeThreeIsRefusedAfterTheCompile)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"word"});
    int code = 0;
    tagQxSGlobalMsgInfo info{10, 0};
    // The refused mode costs only the section. The option stays compiled, and the next prepare
    // with mode 2 uses it and sets the state's mode flag.
    EXPECT_EQ(kvqx_hf_prepareScanSection_V2(&code, option, static_cast<QxScanMode>(3), &info), nullptr);
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    EXPECT_TRUE(static_cast<CQxSScanOption*>(option->mpData)->IsPrepared());
    code = 0;
    tagQxData* section = kvqx_hf_prepareScanSection_V2(&code, option, QxScanMode_2, &info);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(static_cast<CClassifyInfo*>(section->mpData)->m_bScanMode2, 1);
    kvqx_hf_closeScanSection_V2(&code, section, nullptr, 0, nullptr);
    kvqx_hf_freeScanOption(&code, option);
}

TEST_F(HfPrepare, TheNodeLimitIsReportedAndTriedAgain)
{
    int code = 0;
    kvqx_hf_setOption(&code, nullptr, "ContentFilterMaxDFANodeLimit", "3", 0);
    ASSERT_GE(code, 0);
    tagQxData* option = NewOption();
    AddKeywords(option, {"alphabet", "soup"});
    tagQxSGlobalMsgInfo info{10, 0};
    // Two attempts show that a failed compile is not remembered as done: the option stays
    // unprepared, so the second prepare compiles again and reports the same error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        code = 0;
        EXPECT_EQ(kvqx_hf_prepareScanSection4SaaS(&code, option, &info), nullptr);
        EXPECT_EQ(code, QX_E_DFA_NODE_LIMIT) << attempt;
        EXPECT_FALSE(static_cast<CQxSScanOption*>(option->mpData)->IsPrepared());
    }
    // The limit was set without an option, so it would also meet the options of later tests if it
    // stayed at 3.
    kvqx_hf_setOption(&code, nullptr, "ContentFilterMaxDFANodeLimit", "0", 0);
    kvqx_hf_freeScanOption(&code, option);
}

TEST_F(HfPrepare, ARecordOfAnotherTypeIsNoSection)
{
    tagQxData* option = NewOption();
    int code = 0;
    const tagQxSActionInfo** events = nullptr;
    uint64_t count = 0;
    // Options and sections travel in the same record type, so the compiler accepts this call and
    // the export has to tell them apart at run time.
    kvqx_hf_queryEvents4SaaS(&code, option, &events, &count, nullptr);
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    kvqx_hf_freeScanOption(&code, option);
}

TEST_F(HfPrepare, AClosedHandleIsNotFoundByAnyQuery)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"word"});
    Section s{Variant::Plain};
    int code = 0;
    ASSERT_TRUE(s.Open(&code, option));
    s.Close(&code);
    ASSERT_EQ(code, QX_OK);
    s.Close(&code);
    EXPECT_EQ(code, QX_E_HANDLE_NOT_FOUND);
    code = 0;
    // The code is zeroed before each query, so every error seen below comes from that query and
    // not from the one before it.
    s.ScanBody(&code, "word");
    EXPECT_EQ(code, QX_E_HANDLE_NOT_FOUND);
    const tagQxSActionInfo** events = nullptr;
    code = 0;
    s.Events(&code, &events);
    EXPECT_EQ(code, QX_E_HANDLE_NOT_FOUND);
    code = 0;
    uint64_t needed = 9;
    EXPECT_EQ(kvqx_hf_queryIfAttachShouldBeScanned(&code, s.handle, &needed), 0);
    // This query reports a missing section with a code of its own, unlike the scan, the events and
    // the node number.
    EXPECT_EQ(code, QX_E_NO_SECTION_STATE);
    code = 0;
    EXPECT_EQ(kvqx_hf_queryDfaNodeNumber(&code, static_cast<int>(s.handle)), -1);
    EXPECT_EQ(code, QX_E_HANDLE_NOT_FOUND);
    kvqx_hf_freeScanOption(&code, option);
}

// The record, not the library's start-up, keeps this section alive. After the clean-up the
// end-of-message signal is refused, but the close and the free of the option must still work, or a
// host that shuts down in this order would leak.
TEST_F(HfPrepare, ASaaSSectionOutlivesTheCleanUp)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"word"});
    Section s{Variant::V2};
    int code = 0;
    ASSERT_TRUE(s.Open(&code, option));
    kvqx_hf_staticCleanup(&code);
    code = 0;
    kvqx_hf_noMoreItems_V2(&code, s.record);
    EXPECT_EQ(code, QX_E_NOT_INITIALISED);
    code = 0;
    s.Close(&code);
    EXPECT_EQ(code, QX_OK);
    kvqx_hf_freeScanOption(&code, option);
    TearDown();  // the fixture's clean-up again: harmless
    SetUp();
}

}  // namespace
