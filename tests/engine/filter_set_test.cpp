/*
 * Tests the compile of keyword and DLP filters into one scan option, and the scan section made
 * from that option. Fixtures build filter holders, compile them into a set, and then read the
 * set's tables directly: separator sets, pattern records, template ids, counts and names. The
 * section tests go one step further, creating a section on the compiled set and checking its rows,
 * lists, outcomes and resets. Two tests make one allocation after another fail, to show that a
 * failed build yields null. Option variables must be initialised before a compile, and section,
 * set, holders and options are released in that order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dlpresult/DlpTemplateList.h"
#include "engine/QxCoreAlloc.h"
#include "expr/QxExpTreeList.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "int_common/src/BitArray.h"
#include "options/OptionTable.h"
#include "support/scanopt_support.h"

namespace {

using scanopt::Content;
using scanopt::Expr;

class FilterSet : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitOptionVariables()); }
    // The set goes before the holders, because its pattern records point at the expression trees
    // inside them. A test that never compiled passes a null set here.
    void TearDown() override
    {
        qx_core_ScanOption_free(set);
        for (tagQxSFilterOption* h : holders)
            scanopt::Free(h);
        FreeOptionVariables();
    }

    // The default is one separator text, the empty one. A first call creates the set through the
    // null pointer; a later call hands the same set in again and so tests a recompile.
    bool Compile(std::vector<const char*> separators = {""})
    {
        std::vector<char*> texts;
        for (const char* s : separators)
            texts.push_back(const_cast<char*>(s));
        // Reset on each call, so that a status checked afterwards comes from this compile and not
        // from an earlier one.
        dfa = {QX_DFA_NOT_BUILT, 0};
        return qx_core_ScanOption_compile(holders.data(), static_cast<uint32_t>(holders.size()), texts.data(),
                                          static_cast<uint32_t>(texts.size()), &set, &dfa);
    }

    QxScanOption* set = nullptr;
    // A compiled set keeps the address of this vector's array in ppFilters. Add all holders before
    // Compile: a later push_back may move the array and leave the set pointing at freed memory.
    std::vector<tagQxSFilterOption*> holders;
    _QxDFAScanOption dfa{QX_DFA_NOT_BUILT, 0};
};

std::set<std::string> Split(const char* text)
{
    // The output starts with an entry no case expects, so a conversion that added to the set
    // without clearing it would fail every case.
    std::set<std::string> out{"stale"};
    EXPECT_EQ(ConvertTemplateListToSet(text, out), 1);
    return out;
}

TEST(TemplateList, SplitsAtEveryCommaWithoutTrimming)
{
    // An empty piece counts before a comma but not after the last one: ",A" gives "" and "A",
    // while "A," gives just "A". The empty text gives no piece at all, blanks stay part of a name,
    // and duplicates merge in the set.
    struct Case {
        const char* text;
        std::set<std::string> want;
    } cases[] = {
        {"", {}},
        {",A", {"", "A"}},
        {"A,,B", {"A", "", "B"}},
        {"A,", {"A"}},
        {" A", {" A"}},
        {"B,A,B", {"A", "B"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.text), c.want) << '"' << c.text << '"';
}

TEST_F(FilterSet, SeparatorSetsHoldNulAndTheAsciiBytesOfTheirText)
{
    holders.push_back(Content({}));
    // The second text mixes two ASCII bytes with 0x80 and 0xff. The high bytes must not show up in
    // its set, while byte 0 is in both sets although neither text can contain it.
    ASSERT_TRUE(Compile({"", " a\x80\xff"}));
    ASSERT_EQ(set->uiSeparatorCount, 2u);
    std::vector<int> first, second;
    for (int b = 0; b < 256; ++b) {
        if (BitArray_Test(set->ppSeparatorSets[0], b))
            first.push_back(b);
        if (BitArray_Test(set->ppSeparatorSets[1], b))
            second.push_back(b);
    }
    EXPECT_EQ(first, std::vector<int>({0}));
    EXPECT_EQ(second, std::vector<int>({0, ' ', 'a'}));
}

TEST_F(FilterSet, KeywordFiltersWithoutEnabledExpressionsBuildNoAutomaton)
{
    holders.push_back(Content({{"free", false, false}}));
    ASSERT_TRUE(Compile());
    EXPECT_EQ(set->regExprMgr.count, 0u);
    EXPECT_EQ(qx_core_ScanOption_listCount(set), 0u);
    // Both lexers exist even though no pattern was collected; it is the section made from such a
    // set that has zero lists and null list arrays.
    ASSERT_NE(set->pCaseInsensitiveLexer, nullptr);
    ASSERT_NE(set->pCaseSensitiveLexer, nullptr);
    EXPECT_EQ(dfa.m_DfaBuildStatus, QX_DFA_NOT_BUILT);

    QxScanSection* section = createScanSection(set);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->uiListCount, 0u);
    EXPECT_EQ(section->pHeaderLists, nullptr);
    EXPECT_EQ(section->pContentLists, nullptr);
    freeScanSection(section);
}

TEST_F(FilterSet, CollectsEveryPatternOfEveryKeywordFilterInOrder)
{
    holders.push_back(Content({{"free"}, {"cash", true}}));
    holders.push_back(Content({{"Free"}}));
    ASSERT_TRUE(Compile());
    ASSERT_EQ(set->regExprMgr.count, 3u);
    // Fetches a filter's own tree array, so the checks below compare pointers: the records must
    // refer to the filter's trees themselves, in filter order and then expression order, not to
    // copies.
    auto trees = [&](size_t f) {
        return static_cast<tagQxSContentFilter*>(holders[f]->pFilterStruc)->pExpTreeSet->slots[0]->trees;
    };
    EXPECT_EQ(set->regExprMgr.records[0].tree, trees(0)[0]);
    EXPECT_EQ(set->regExprMgr.records[1].tree, trees(0)[1]);
    EXPECT_EQ(set->regExprMgr.records[2].tree, trees(1)[0]);
    EXPECT_EQ(set->regExprMgr.records[1].tree->caseSensitive, 1);
    // free and Free share one id; cash has its own, and a case-sensitive one.
    EXPECT_GT(qx_core_ScanOption_listCount(set), 4u);
    EXPECT_EQ(set->uiFilterCount, 2u);
    EXPECT_EQ(set->ppFilters, holders.data());
}

TEST_F(FilterSet, WithoutFilterArrayTheCompileFailsAndKeepsTheOverrides)
{
    set = qx_core_ScanOption_alloc();
    ASSERT_NE(set, nullptr);
    // The override is 500 and the fallback passed to GetOptionInt below is 100, so reading 500
    // proves that the failed compile left the override in place.
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_MaxForensicDataSize", "500", set));
    ASSERT_TRUE(GetSectionValues(set)->Set("MaxDeComposeDepth", "7"));
    dfa = {QX_DFA_NOT_BUILT, 0};
    EXPECT_FALSE(qx_core_ScanOption_compile(nullptr, 0, nullptr, 0, &set, &dfa));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(GetOptionInt("DLP_MaxForensicDataSize", 100, set), 500);
    EXPECT_STREQ(GetSectionValues(set)->Get("MaxDeComposeDepth"), "7");

    // The counterpart with no set to begin with: the failure must not leave a newly created one
    // behind.
    QxScanOption* fresh = nullptr;
    EXPECT_FALSE(qx_core_ScanOption_compile(nullptr, 0, nullptr, 0, &fresh, &dfa));
    EXPECT_EQ(fresh, nullptr);
}

TEST_F(FilterSet, RecompileDropsTheEarlierContent)
{
    holders.push_back(Content({{"free"}}));
    ASSERT_TRUE(Compile({"", ";"}));
    // The same set is compiled again with one separator text instead of two. Counts of 1 and 1
    // show that contents are replaced; adding up would give 3 separator sets and 2 patterns.
    ASSERT_TRUE(Compile({""}));
    EXPECT_EQ(set->uiSeparatorCount, 1u);
    EXPECT_EQ(set->regExprMgr.count, 1u);
}

// Every allocation of a compile may fail: the result is then false, and
// ASan sees nothing left over.
TEST_F(FilterSet, EveryFailedAllocationGivesACleanFailure)
{
    holders.push_back(Content({{"free"}}));
    // Compliance scanning has to be on, or the DLP filter's tables would not be gathered and their
    // allocations would go untested.
    ASSERT_TRUE(SetOptionByName("DLP_EnableComplianceScan", "yes"));
    const uint32_t ids[] = {3};
    const int64_t templates[] = {7};
    holders.push_back(qx_fs_ComposeDLPFilterOption("utf-8", "dlp", 1, "", 0, ids, 1, templates, nullptr, 1, 0));
    // Static, so that the lambda can use them without a capture and still convert to a plain
    // function pointer.
    static int failAt, calls;
    for (failAt = 1;; ++failAt) {
        calls = 0;
        qx_core_SetAllocFault([](size_t) { return ++calls == failAt; });
        const bool ok = Compile();
        qx_core_SetAllocFault(nullptr);
        // Fewer calls than failAt means the fault never struck, so this compile ran undisturbed
        // and must succeed. If a compile needs N allocations, rounds 1 to N fail and round N + 1
        // ends the loop.
        if (calls < failAt) {
            EXPECT_TRUE(ok);
            break;
        }
        EXPECT_FALSE(ok) << failAt;
        // A null set also matters for the next round, which then starts from nothing and passes
        // through every allocation again.
        EXPECT_EQ(set, nullptr) << failAt;
    }
    // Guards the test itself: if the compile never reached the hook, calls would stay 0 and the
    // loop would end at once with failAt 1.
    EXPECT_GT(failAt, 3);
}

// Input for one DLP filter. Type 7 uses templates and counts; types 8 and 9 use only the
// comma-separated names.
struct Dlp {
    uint32_t type;
    std::vector<int64_t> templates;
    std::vector<uint32_t> counts;  // empty: none given
    const char* names;
};

class DlpTables : public FilterSet {
protected:
    void Add(const Dlp& d)
    {
        if (d.type == 7) {
            // The compliance id is derived from the first template, so a test can predict it:
            // templates {7, 9} give id 107. Without templates it is 1.
            const uint32_t ids[] = {d.templates.empty() ? 1u : static_cast<uint32_t>(d.templates[0] + 100)};
            holders.push_back(qx_fs_ComposeDLPFilterOption(
                "utf-8", "dlp", 1, "", 0, ids, 1, d.templates.data(), d.counts.empty() ? nullptr : d.counts.data(),
                static_cast<int32_t>(d.templates.size()), 0));
        } else if (d.type == 8) {
            holders.push_back(qx_fs_ComposeDLPFilter2Option("utf-8", "dlp2", 1, "", 0, d.names, 0));
        } else {
            holders.push_back(qx_fs_ComposeDLPFilter3Option("utf-8", "dlp3", 1, "", 0, d.names, 0));
        }
        ASSERT_NE(holders.back(), nullptr);
    }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < set->uiTemplateNameCount; ++i)
            out.emplace_back(set->ppTemplateNames[i]);
        return out;
    }
};

TEST_F(DlpTables, ComplianceTemplatesKeepTheLargerCountAndNegativeCountsOne)
{
    ASSERT_TRUE(SetOptionByName("DLP_EnableComplianceScan", "yes"));
    // Template 7 is given 2 here and 5 below, so 5 stays. Template 9 has -3, which counts as 1,
    // and template 4 comes without counts and also gets 1. The result is sorted by id: 4, 7, 9
    // with 1, 5, 1. The compliance ids 107, 107 and 104 shrink to 104 and 107.
    Add({7, {7, 9}, {2, static_cast<uint32_t>(-3)}, nullptr});
    Add({7, {7}, {5}, nullptr});
    Add({7, {4}, {}, nullptr});
    Add({8, {}, {}, "A,B"});
    ASSERT_TRUE(Compile());
    ASSERT_EQ(set->uiTemplateCount, 3u);
    EXPECT_EQ(std::vector<int64_t>(set->pllTemplateIds, set->pllTemplateIds + 3), std::vector<int64_t>({4, 7, 9}));
    EXPECT_EQ(std::vector<uint32_t>(set->puiTemplateCounts, set->puiTemplateCounts + 3),
              std::vector<uint32_t>({1, 5, 1}));
    ASSERT_EQ(set->uiComplianceIdCount, 2u);
    EXPECT_EQ(set->piComplianceIds[0], 104);
    EXPECT_EQ(set->piComplianceIds[1], 107);
    // The version 2 filter's names "A,B" leave no name table in this mix with type 7 filters.
    EXPECT_EQ(set->ppTemplateNames, nullptr);
    EXPECT_EQ(set->uiTemplateNameCount, 0u);
}

TEST_F(DlpTables, TemplateNamesOfVersion2And3FiltersAreTheirSortedUnion)
{
    ASSERT_TRUE(SetOptionByName("DLP_EnableComplianceScan", "yes"));
    Add({8, {}, {}, "B,A"});
    Add({9, {}, {}, "B,C"});
    ASSERT_TRUE(Compile());
    EXPECT_EQ(Names(), std::vector<std::string>({"A", "B", "C"}));
    EXPECT_EQ(set->pllTemplateIds, nullptr);
    EXPECT_EQ(set->piComplianceIds, nullptr);
}

TEST_F(DlpTables, WithComplianceScanOffNothingIsGathered)
{
    Add({7, {7}, {5}, nullptr});
    Add({9, {}, {}, "B,C"});
    ASSERT_TRUE(Compile());
    EXPECT_EQ(set->piComplianceIds, nullptr);
    EXPECT_EQ(set->pllTemplateIds, nullptr);
    EXPECT_EQ(set->pllDictionaryIds, nullptr);
    EXPECT_EQ(set->ppTemplateNames, nullptr);
    // The counts are unsigned, so one sum of 0 covers all four tables.
    EXPECT_EQ(set->uiTemplateCount + set->uiComplianceIdCount + set->uiDictionaryCount + set->uiTemplateNameCount,
              0u);
}

// ---- The scan section's rows and lists ----

class ScanSection : public FilterSet {
protected:
    void SetUp() override
    {
        FilterSet::SetUp();
        // Three filters with the same word: three result rows, while the lists go by pattern id.
        for (int i = 0; i < 3; ++i)
            holders.push_back(Content({{"free"}}));
        ASSERT_TRUE(Compile());
        section = createScanSection(set);
        ASSERT_NE(section, nullptr);
    }
    void TearDown() override
    {
        // The section holds a pointer to the set, so it is released before the base class frees
        // the set.
        freeScanSection(section);
        FilterSet::TearDown();
    }

    // A hit at the head of a list, as the scan records it.
    static void Hit(MatchInfoList& list, uint32_t offset)
    {
        // Record and text come from the qx_core allocator because the code under test releases
        // them. Zeroed memory leaves the other fields at 0.
        auto* hit = static_cast<MatchInfo*>(qx_core_Calloc(1, sizeof(MatchInfo)));
        hit->nOffset = offset;
        hit->pMatchedText = qx_core_Strdup("x");
        hit->next = list.first;
        list.first = hit;
        ++list.count;
    }

    QxScanSection* section = nullptr;
};

TEST_F(ScanSection, HasOneRowPerFilterAndOneListPerPatternId)
{
    EXPECT_EQ(createScanSection(nullptr), nullptr);
    EXPECT_EQ(section->pScanOption, set);
    EXPECT_EQ(section->uiResultRowCount, 3u);
    // Lists are indexed by pattern id, so the largest id needs one more slot than its value.
    EXPECT_EQ(section->uiListCount, qx_core_RegExprMgr_maxPatternId(&set->regExprMgr) + 1);
    EXPECT_EQ(section->iHitLimit, 32);
    for (double d : section->dPerformance)
        EXPECT_EQ(d, 0.0);
}

TEST_F(ScanSection, OutcomesCopyTheMatchedWordsAsFarAsTheyFit)
{
    section->pResultRows[0].uiMatched = 1;
    section->pResultRows[2].uiMatched = 1;
    // Rows 0 and 2 matched, so the full answer is 1, 0, 1; -7 marks slots that were not written.
    // Size 2 still stores the first two words but returns -1. Size -1 becomes 4294967295 in the
    // cast and must be refused without a write.
    struct Case {
        int size;
        int result;
        std::vector<int> want;
    } cases[] = {
        {4, 0, {1, 0, 1, -7}},
        {3, 0, {1, 0, 1, -7}},
        {2, -1, {1, 0, -7, -7}},
        {0, -1, {-7, -7, -7, -7}},
        {-1, -1, {-7, -7, -7, -7}},
    };
    for (const Case& c : cases) {
        std::vector<int> out(4, -7);
        EXPECT_EQ(getScanOutcomes(section, out.data(), static_cast<uint32_t>(c.size)), c.result) << c.size;
        EXPECT_EQ(out, c.want) << c.size;
    }
    EXPECT_EQ(getScanOutcomes(nullptr, std::vector<int>(4).data(), 4), -1);
    EXPECT_EQ(getScanOutcomes(section, nullptr, 4), -1);
}

TEST_F(ScanSection, ResetsClearWhatTheySayAndKeepTheRest)
{
    QxScanResultRow& row = section->pResultRows[1];
    row = {1, 2, 0x300, createResultRows(2), 2};
    // A second level of sub-rows, so that freeing the section has to descend through the whole
    // tree.
    row.pSubRows[1] = {1, 1, 0, createResultRows(1), 1};
    // Two hits in the last list test the upper end of the index range and a chain longer than one
    // record.
    Hit(section->pContentLists[section->uiListCount - 1], 3);
    Hit(section->pContentLists[section->uiListCount - 1], 9);
    Hit(section->pHeaderLists[0], 1);

    EXPECT_EQ(resetScanResults(nullptr), -1);
    EXPECT_EQ(resetScanResults(section), 0);
    EXPECT_EQ(row.uiMatched, 0u);
    EXPECT_EQ(row.uiAction, 0u);
    EXPECT_EQ(row.uiPartsFound, 0x300u);
    EXPECT_NE(row.pSubRows, nullptr);

    resetMatchInfoLists(nullptr);
    resetMatchInfoLists(section);
    for (uint32_t i = 0; i < section->uiListCount; ++i) {
        EXPECT_EQ(section->pContentLists[i].first, nullptr);
        EXPECT_EQ(section->pContentLists[i].count, 0);
        EXPECT_EQ(section->pHeaderLists[i].first, nullptr);
    }
    // The sub-rows go with the section (ASan would see them left over).
}

TEST_F(ScanSection, EveryFailedAllocationGivesNull)
{
    static int failAt, calls;
    for (failAt = 1;; ++failAt) {
        calls = 0;
        qx_core_SetAllocFault([](size_t) { return ++calls == failAt; });
        QxScanSection* made = createScanSection(set);
        qx_core_SetAllocFault(nullptr);
        if (calls < failAt) {
            EXPECT_NE(made, nullptr);
            freeScanSection(made);
            break;
        }
        EXPECT_EQ(made, nullptr) << failAt;
    }
    // Pins createScanSection to exactly four allocations for this set: rounds 1 to 4 fail and the
    // fifth succeeds. Adding or removing an allocation there changes this number.
    EXPECT_EQ(failAt, 5);
}

}  // namespace
