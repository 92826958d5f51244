// The queries of an open section that need no scan: outcomes with canaries,
// performance counters, the DFA node count and the matched DLP content.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scanoption/qx_fs_ScanOption.h"
#include "settings/GlobalVar.h"
#include "state/ClassifyInfo.h"
#include "state/HandleTable.h"
#include "support/hf_section_support.h"

namespace {

// Filler for result slots. The outcomes expected here are 0 and 1, so a slot that still holds this
// value was not written by the call.
constexpr int kCanary = 0x5A5A5A5A;

class HfQueries : public QxApiHost, public ::testing::WithParamInterface<Variant> {};

// The scanned text holds the first, second and fifth keyword, so the section's five outcomes are
// 1, 1, 0, 0, 1. The test reads them once with a count below five and once with a count above it.
TEST_P(HfQueries, OutcomeBuffersAreWrittenExactlyAsFarAsAsked)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"alpha", "bravo", "charlie", "delta", "echo"});

    Section s{GetParam()};
    int code = 0;
    ASSERT_TRUE(s.Open(&code, option));
    s.ScanBody(&code, "alpha bravo echo");
    EXPECT_EQ(code, QX_OK);
    struct Row {
        uint32_t count;
        std::vector<int> expected;  // then canaries
    };
    // A count of 2 stops after the first two outcomes. A count of 8 gives the five outcomes and
    // then zeros in slots 5 to 7, so slots 8 and 9 of the ten must keep the canary.
    for (const Row& row : {Row{2, {1, 1}}, Row{8, {1, 1, 0, 0, 1, 0, 0, 0}}}) {
        std::vector<int> buffer(10, kCanary);
        code = 0;
        s.Outcomes(&code, buffer.data(), row.count);
        EXPECT_EQ(code, QX_OK);
        for (size_t i = 0; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], i < row.expected.size() ? row.expected[i] : kCanary) << row.count << " " << i;
    }
    // The close takes a buffer and a count of its own: asked for 3 of the five outcomes, it writes
    // 1, 1, 0 and leaves the last two slots alone.
    std::vector<int> closing(5, kCanary);
    s.Close(&code, closing.data(), 3);
    EXPECT_EQ(closing, (std::vector<int>{1, 1, 0, kCanary, kCanary}));
    kvqx_hf_freeScanOption(&code, option);
}

TEST_P(HfQueries, CountersAreZeroBeforeTheFirstScan)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"word"});
    Section s{GetParam()};
    int code = 0;
    ASSERT_TRUE(s.Open(&code, option));
    // Plain sections are addressed by handle and the other two by record, so each variant has its
    // own export here.
    double* counters = s.variant == Variant::Plain ? kvqx_hf_queryPerfCounter(&code, s.handle)
                       : s.variant == Variant::SaaS ? kvqx_hf_queryPerfCounter4SaaS(&code, s.record)
                                                    : kvqx_hf_queryPerfCounter_V2(&code, s.record);
    ASSERT_NE(counters, nullptr);
    EXPECT_EQ(code, QX_OK);
    EXPECT_EQ(counters[0] + counters[1] + counters[2], 0.0);
    s.Close(&code);
    kvqx_hf_freeScanOption(&code, option);
}

TEST_P(HfQueries, NoFilterFiredGivesANullResultChain)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"word"});
    Section s{GetParam()};
    int code = 0;
    ASSERT_TRUE(s.Open(&code, option));
    s.ScanBody(&code, "nothing here");
    // The chain starts as a non-null pointer that is not followed. Starting from null, a query
    // that wrote nothing would pass the null check below.
    const tagQxSPairLink* chain = reinterpret_cast<const tagQxSPairLink*>(&code);
    if (s.variant == Variant::Plain)
        kvqx_hf_queryScanResult(&code, s.handle, &chain, nullptr);
    else
        kvqx_hf_queryScanResult4SaaS(&code, s.record, &chain, nullptr);
    EXPECT_EQ(code, QX_OK);
    EXPECT_EQ(chain, nullptr);
    s.Close(&code);
    kvqx_hf_freeScanOption(&code, option);
}

// The generator makes the variant's name the suffix of each test name, in place of gtest's running
// index.
INSTANTIATE_TEST_SUITE_P(Variants, HfQueries, ::testing::Values(Variant::Plain, Variant::SaaS, Variant::V2),
                         [](const auto& info) { return std::string(VariantName(info.param)); });

class HfDfa : public QxApiHost {};

TEST_F(HfDfa, NodeNumberAndAFailedBuild)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"word"});
    Section s{Variant::Plain};
    int code = 0;
    ASSERT_TRUE(s.Open(&code, option));
    auto* scanOption = static_cast<CQxSScanOption*>(option->mpData);
    // The query has to report the count kept in the option's DFA data, which the open filled by
    // its compile.
    EXPECT_EQ(kvqx_hf_queryDfaNodeNumber(&code, static_cast<int>(s.handle)), scanOption->m_DfaOption.m_iDFAnodeNum);
    // The build-status seam: the status a failed build leaves.
    const uint32_t kept = scanOption->m_DfaOption.m_DfaBuildStatus;
    scanOption->m_DfaOption.m_DfaBuildStatus = 2;
    // With the status at 2 the query returns -1 and the build error, although the node count in
    // the option is unchanged.
    EXPECT_EQ(kvqx_hf_queryDfaNodeNumber(&code, static_cast<int>(s.handle)), -1);
    EXPECT_EQ(code, QX_E_DFA_BUILD_FAILED);
    // The status of the real build goes back before the close and the free, so both work on the
    // option as its compile left it.
    scanOption->m_DfaOption.m_DfaBuildStatus = kept;
    s.Close(&code);
    kvqx_hf_freeScanOption(&code, option);
}

class HfMatched : public QxApiHost {
protected:
    // The null option makes this a setting outside any one option, so it outlasts the test. The
    // assertion leaves only this helper: after a failure the calling test still runs on.
    void SetForensic(const char* size)
    {
        int code = 0;
        kvqx_hf_setOption(&code, nullptr, "DLP_MaxForensicDataSize", size, 0);
        ASSERT_GE(code, 0);
    }
    void TearDown() override
    {
        // Later tests get the size 100 again, set before the base class does its clean-up.
        SetForensic("100");
        QxApiHost::TearDown();
    }
};

TEST_F(HfMatched, ReadsNoMoreThanTheStateHoldsAndZeroFillsToTheSizeInForce)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"word"});
    // atOpen is the size in force when the state gets its buffer, atQuery the size in force at the
    // query, and n is atQuery as a number.
    struct Row {
        const char* atOpen;
        const char* atQuery;
        size_t n;
    };
    // With a capacity of 300 and a query at 100, 100 bytes are copied, index 100 is the terminator
    // and 101 stays '#'. With a capacity of 100 and a query at 300, 100 bytes are copied, 100 to
    // 300 are zero and 301 stays '#'.
    for (const Row& row : {Row{"300", "100", 100}, Row{"100", "300", 300}}) {
        SetForensic(row.atOpen);
        for (Variant v : {Variant::Plain, Variant::SaaS}) {
            Section s{v};
            int code = 0;
            ASSERT_TRUE(s.Open(&code, option));
            CClassifyInfo* state = v == Variant::Plain ? GetHandleTable()->Find(s.handle)
                                                       : static_cast<CClassifyInfo*>(s.record->mpData);
            const size_t capacity = state->m_uiForensicCapacity;
            std::memset(state->m_pForensicBuffer, 'x', capacity);
            // The terminator sits at index capacity, so the state's buffer must be one byte longer
            // than the capacity it states.
            state->m_pForensicBuffer[capacity] = 0;
            SetForensic(row.atQuery);
            // Two bytes more than the size in force: one for the terminator and one to show a
            // write past it.
            std::vector<char> buffer(row.n + 2, '#');
            if (v == Variant::Plain)
                kvqx_hf_queryDlpMatchedContent(&code, static_cast<int>(s.handle), buffer.data());
            else
                kvqx_hf_queryDlpMatchedContent_V2(&code, s.record, buffer.data());
            EXPECT_EQ(code, QX_OK);
            const size_t copied = std::min(row.n, capacity);
            for (size_t i = 0; i < row.n + 2; ++i) {
                const char want = i < copied ? 'x' : i <= row.n ? '\0' : '#';
                ASSERT_EQ(buffer[i], want) << row.atOpen << "/" << row.atQuery << " at " << i;
            }
            s.Close(&code);
            // Puts the opening size back for the next variant, which would otherwise open its
            // section at the query's size.
            SetForensic(row.atOpen);
        }
    }
    int code = 0;
    kvqx_hf_freeScanOption(&code, option);
}

}  // namespace
