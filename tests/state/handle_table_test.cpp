/*
 * Tests how HandleTable gives out, finds and closes the handles of CClassifyInfo states. The
 * fixture supplies one scan option with five filter rows, and each open hands the table a fresh
 * scan section, which belongs to the table from then on, even when the open fails. The tests cover
 * numbering and its wrap, the outcomes written on close, the large message limit and opens that
 * fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "state/ClassifyInfo.h"
#include "state/HandleTable.h"
#include "engine/QxCoreAlloc.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "int_common/src/QxError.h"
#include "settings/GlobalVar.h"
#include "options/OptionTable.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "support/scanopt_support.h"

namespace {

class Handles : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitOptionVariables());
        set = qx_core_ScanOption_alloc();
        ASSERT_NE(set, nullptr);
        set->uiFilterCount = 5;  // rows only: nothing compiled
    }
    // The order counts: the open states hold sections made from the set, so they go before the set
    // is freed, and the option variables set up first are released last.
    void TearDown() override
    {
        table.DestroyAll();
        FreeGlobalSettingInfo();
        qx_core_ScanOption_free(set);
        FreeOptionVariables();
    }

    // A new section whose rows 1 and 3 matched.
    QxScanSection* Section()
    {
        QxScanSection* section = createScanSection(set);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_NE(section, nullptr);
        section->pResultRows[1].uiMatched = 1;
        section->pResultRows[3].uiMatched = 1;
        return section;
    }

    uint32_t Open(uint32_t messageSize = 10)
    {
        // This record ends with the helper, while the tests read MessageSize through the state
        // afterwards, so the state must keep its own copy.
        tagQxSGlobalMsgInfo info{messageSize, 2};
        uint32_t handle = 77;
        EXPECT_TRUE(table.Open(handle, &info, 5, &option, Section()));
        return handle;
    }

    QxScanOption* set = nullptr;
    // Opened states point at this object. It is declared before table, so it is also destroyed
    // after it.
    CQxSScanOption option{"o", "utf-8"};
    HandleTable table;
};

TEST_F(Handles, ANewStateHoldsTheMessageAndItsSlots)
{
    const uint32_t handle = Open(1234);
    CClassifyInfo* info = table.Find(handle);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->m_pMsgInfo->MessageSize, 1234u);
    EXPECT_EQ(info->m_pMsgInfo->AttachmentCount, 2u);
    EXPECT_EQ(info->m_iSlotCount, 5);
    EXPECT_EQ(info->m_pSlots[4].uiAction, 0u);
    EXPECT_STREQ(info->m_pSlots[4].strIndex.data, "");
    EXPECT_EQ(info->m_pScanOption, &option);
    EXPECT_NE(info->pScanSection, nullptr);
    EXPECT_STREQ(info->m_strEngineVersion.data, "N/A");
    EXPECT_EQ(info->m_iAttachmentSize, -1);
    EXPECT_EQ(info->m_bSkipAttachmentContent, 1);
    EXPECT_EQ(info->m_bNeedWholeContent, 0);
    EXPECT_EQ(info->m_bLargeMessage, 0);
}

TEST_F(Handles, HandlesCountFromOneAndSkipOpenOnesAfterTheWrap)
{
    EXPECT_EQ(Open(), 1u);
    EXPECT_EQ(Open(), 2u);
    EXPECT_EQ(Open(), 3u);
    // Puts the counter at its last value. The next open takes UINT32_MAX and the counter goes on
    // to 1, leaving out 0, which never names a state.
    table.m_nextHandle = UINT32_MAX;
    EXPECT_EQ(Open(), UINT32_MAX);
    EXPECT_EQ(table.m_nextHandle, 1u);
    uint32_t two = 2;
    ASSERT_TRUE(table.Close(two, nullptr, 0));
    // 1 is still open, 2 is free again.
    EXPECT_EQ(Open(), 2u);
    // The counter stands at 3, which is still open, so 4 is given out. Open are now 1, 2, 3, 4 and
    // UINT32_MAX: five entries.
    EXPECT_EQ(Open(), 4u);
    EXPECT_EQ(table.m_map.size(), 5u);
    EXPECT_EQ(table.Find(0), nullptr);
}

TEST_F(Handles, CloseFillsTheOutcomesAndForgetsTheHandle)
{
    struct Case {
        uint32_t count;
        std::vector<int> want;
    } cases[] = {
        {3, {0, 1, 0, -7, -7, -7, -7}},
        {5, {0, 1, 0, 1, 0, -7, -7}},
        {7, {0, 1, 0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const uint32_t handle = Open();
        // The -7 marks elements that Close did not write. With five slots, a count of 3 stops
        // early, and a count of 7 fills the two places beyond the slots with 0.
        std::vector<int> out(7, -7);
        EXPECT_TRUE(table.Close(handle, out.data(), c.count));
        EXPECT_EQ(out, c.want) << c.count;
        EXPECT_EQ(table.Find(handle), nullptr);
        EXPECT_FALSE(table.Close(handle, out.data(), c.count));
    }
    const uint32_t handle = Open();
    EXPECT_TRUE(table.Close(handle, nullptr, 3));
    const uint32_t other = Open();
    int untouched = -7;
    EXPECT_TRUE(table.Close(other, &untouched, 0));
    EXPECT_EQ(untouched, -7);
    EXPECT_TRUE(table.m_map.empty());
}

// Such a state could never be closed: the open is refused, and the scan
// section handed in is freed (ASan sees a leak).
TEST_F(Handles, AStateWithoutScanOptionIsNotClosed)
{
    uint32_t handle = 77;
    tagQxSGlobalMsgInfo info{1, 0};
    try {
        table.Open(handle, &info, 0, nullptr, Section());
        ADD_FAILURE() << "opened without a scan option";
    } catch (const CQxError& e) {
        EXPECT_EQ(e.GetErrorCode(), static_cast<int32_t>(0x81D10008u));
    }
    EXPECT_EQ(handle, 0u);
    EXPECT_TRUE(table.m_map.empty());
    // The refused open used up no number, so the first good one still gets 1.
    EXPECT_EQ(Open(), 1u);
}

TEST_F(Handles, AMessageAsLargeAsTheFrontScanSizeIsLarge)
{
    tagQxSGlobalSettingInfo settings{};
    settings.MaxFrontScanSize = 2;
    ASSERT_TRUE(CopyGlobalSettingInfo(&settings));
    // The setting counts megabytes and the limit itself is already large: with 2, a size of
    // 2097151 is not large and 2097152 is.
    struct Case {
        uint32_t size;
        uint8_t large;
    } cases[] = {{(2u << 20) - 1, 0}, {2u << 20, 1}, {UINT32_MAX, 1}, {0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(table.Find(Open(c.size))->m_bLargeMessage, c.large) << c.size;

    settings.MaxFrontScanSize = 0;  // clamped to 1 MB
    ASSERT_TRUE(CopyGlobalSettingInfo(&settings));
    EXPECT_EQ(table.Find(Open(1u << 20))->m_bLargeMessage, 1);
}

// Each allocation of a new state may fail: CQxError 5, no handle, and the
// scan section handed in is freed (ASan sees any leak).
TEST_F(Handles, AFailedOpenThrowsOutOfMemoryAndLeavesNothing)
{
    // Static, so that the lambda below can use them without a capture.
    static int failAt, calls;
    for (failAt = 1;; ++failAt) {
        // Made before the fault is set, so that its own allocations are not counted.
        QxScanSection* section = Section();
        tagQxSGlobalMsgInfo info{1, 1};
        uint32_t handle = 77;
        calls = 0;
        qx_core_SetAllocFault([](size_t) { return ++calls == failAt; });
        bool threw = false;
        try {
            table.Open(handle, &info, 5, &option, section);
        } catch (const CQxError& e) {
            threw = true;
            EXPECT_EQ(e.GetErrorCode(), static_cast<int32_t>(0x81D10005u));
        }
        qx_core_SetAllocFault(nullptr);
        // Fewer calls than failAt means that no allocation was refused, so this open must succeed.
        // Its handle is 1 because the failed rounds before it used up no number.
        if (calls < failAt) {
            EXPECT_FALSE(threw);
            EXPECT_EQ(handle, 1u);
            break;
        }
        EXPECT_TRUE(threw) << failAt;
        EXPECT_EQ(handle, 0u) << failAt;
        EXPECT_TRUE(table.m_map.empty()) << failAt;
    }
    // The open that succeeded made four counted allocations, so the loop ends at 5. A new
    // allocation in Open changes this number.
    EXPECT_EQ(failAt, 5);
}

TEST_F(Handles, DestroyAllDestroysEveryOpenStateAndKeepsTheCounter)
{
    Open();
    Open();
    table.DestroyAll();
    EXPECT_TRUE(table.m_map.empty());
    EXPECT_EQ(table.Find(1), nullptr);
    EXPECT_EQ(Open(), 3u);
}

}  // namespace
