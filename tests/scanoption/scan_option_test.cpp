/*
 * Takes one scan option through its life: filters are added and looked up, their separator texts
 * collected, the set compiled, and everything cleared again. The fixture sets up the option table
 * and the host locks before it makes the option, and takes them down in the opposite order. The
 * tests read the option's members directly, so they also fix its inner bookkeeping, such as
 * positions that count from 1 in the id map but from 0 in the list. Allocation hooks are
 * process-wide and are therefore removed right after the call they are meant for.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/QxCoreAlloc.h"
#include "int_common/icu_fixtures/icu_test_support.h"
#include "engine/QxScanOption.h"
#include "int_common/src/QxError.h"
#include "int_common/src/Utf8Cvt.h"
#include "platform/qxdebug/qxDebug.h"
#include "options/OptionTable.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "support/qx_tool.h"
#include "support/host_locks.h"
#include "support/scanopt_support.h"

namespace {

using scanopt::Content;
using scanopt::Expr;
using scanopt::Wrap;

// The codes have their top bit set and do not fit a positive int32_t. The cast gives the negative
// value with the same bits, which is the form Prepare's result is compared in.
constexpr int32_t kPrepareFailed = static_cast<int32_t>(0x81D11303u);
constexpr int32_t kNodeLimit = static_cast<int32_t>(0x81D11320u);

class ScanOption : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitOptionVariables());
        qxtest_InstallHostLocks();
        // Throws away lock calls recorded before this test.
        qxtest_TakeHostLockCalls();
        option = new CQxSScanOption("opt", "utf-8");
    }
    void TearDown() override
    {
        // The option goes before the table it was made under. TearDown also runs after a failed
        // ASSERT in SetUp; option is then still null and the delete does nothing.
        delete option;
        FreeOptionVariables();
    }

    // Adds a filter the scan option takes over.
    tagQxSFilterOption* Add(tagQxSFilterOption* holder)
    {
        EXPECT_NE(holder, nullptr);
        tagQxData* record = Wrap(holder);
        EXPECT_TRUE(option->AddFilter(record));
        // The option owns the holder from here on. The pointer serves for looking at it until the
        // option is cleared or deleted.
        return holder;
    }

    std::vector<std::string> Separators() const
    {
        std::vector<std::string> out;
        // Copies the texts, so a result stays usable after the list is built anew or cleared.
        for (int32_t i = 0; i < option->m_iSortedSeparatorCount; ++i)
            out.emplace_back(option->m_ppSortedSeparators[i]);
        return out;
    }

    CQxSScanOption* option = nullptr;
};

TEST_F(ScanOption, StartsEmptyWithTheCompiledSetAndItsTables)
{
    // Null name and charset read back as empty strings. The compiled set exists from the start,
    // whereas after Clear its pointer is null until the next Prepare.
    CQxSScanOption unnamed(nullptr, nullptr);
    EXPECT_STREQ(unnamed.m_strName.data, "");
    EXPECT_STREQ(unnamed.m_strCharset.data, "");
    EXPECT_NE(unnamed.m_pQxScanOption, nullptr);
    EXPECT_EQ(unnamed.m_DfaOption.m_DfaBuildStatus, QX_DFA_NOT_BUILT);
    EXPECT_EQ(unnamed.m_DfaOption.m_iDFAnodeNum, 0);
    EXPECT_FALSE(unnamed.IsPrepared());
    EXPECT_EQ(unnamed.m_vecFilterOption.GetCount(), 0u);
}

TEST_F(ScanOption, AddFilterRefusesWhatItCannotTakeOver)
{
    tagQxSFilterOption* holder = Content({{"free"}});
    // Each record breaks one condition: the first has a holder but type 1 instead of 2, the second
    // has type 2 but no holder. The refusals leave the holder with the test, which can still add
    // it below.
    tagQxData wrongType{1, holder};
    tagQxData noHolder{2, nullptr};
    EXPECT_FALSE(option->AddFilter(nullptr));
    EXPECT_FALSE(option->AddFilter(&wrongType));
    EXPECT_FALSE(option->AddFilter(&noHolder));
    EXPECT_EQ(option->m_vecFilterOption.GetCount(), 0u);

    Add(holder);
    // Another record with a listed id: true, not listed, and freed with the
    // option (the host lets go of it either way).
    tagQxSFilterOption* twin = Content({{"cash"}});
    twin->fUUID = holder->fUUID;
    EXPECT_TRUE(option->AddFilter(Wrap(twin)));
    EXPECT_EQ(option->m_vecFilterOption.GetCount(), 1u);
    EXPECT_EQ(option->m_vecFilterOption.GetAt(0), holder);
    // The same holder again takes nothing; another option may not take it.
    tagQxData same{2, holder};
    EXPECT_TRUE(option->AddFilter(&same));
    CQxSScanOption other("other", "UTF-8");
    EXPECT_FALSE(other.AddFilter(&same));
    // A holder is foreign to an option that did not take it, and not to the one that did.
    EXPECT_TRUE(other.IsForeign(holder));
    EXPECT_FALSE(option->IsForeign(holder));

    ASSERT_EQ(option->Prepare(), QX_RESULT_OK);
    tagQxSFilterOption* late = Content({{"late"}});
    tagQxData lateRecord{2, late};
    // A prepared option takes no more filters, not even a valid new one. The refused holder still
    // belongs to the test, which frees it.
    EXPECT_FALSE(option->AddFilter(&lateRecord));
    scanopt::Free(late);
}

TEST_F(ScanOption, FiltersKeepTheirOrderAndPositionsBeyondTheFirstCapacity)
{
    std::vector<tagQxSFilterOption*> added;
    for (int i = 0; i < 40; ++i)
        added.push_back(Add(Content({{"w" + std::to_string(i)}})));
    ASSERT_EQ(option->m_vecFilterOption.GetCount(), 40u);
    for (uint32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(option->m_vecFilterOption.GetAt(i), added[i]);
        // The list counts from 0, the map from 1: the last filter has index 39 and position 40.
        EXPECT_EQ(option->m_mapIds.at(added[i]->fUUID), i + 1);
    }
    EXPECT_EQ(option->m_vecFilterOption.GetAt(40), nullptr);

    // The record is made for the caller with type 2, the type AddFilter asks for, and points at
    // the listed holder itself. Index 40, one past the end, gives null.
    tagQxData* byIndex = option->GetFilterByIndex(39);
    ASSERT_NE(byIndex, nullptr);
    EXPECT_EQ(byIndex->mType, 2u);
    EXPECT_EQ(byIndex->mpData, added[39]);
    EXPECT_EQ(option->GetFilterByIndex(40), nullptr);
}

std::vector<size_t> g_requests;
// Notes the size of a request and returns false, which lets the allocation go ahead. A hook that
// returns true makes it fail, as AFailedGrowthTakesNothingOver does.
bool RecordRequest(size_t bytes)
{
    g_requests.push_back(bytes);
    return false;
}

// The list starts with room for 32 and grows by 16 whenever it is full.
TEST(FilterList, GrowsByItsStepWhenFull)
{
    FilterOptionList list;
    std::vector<tagQxSFilterOption> holders(65);
    std::vector<size_t> grownAt;  // 1-based positions whose append allocated
    std::vector<size_t> sizes;
    for (size_t i = 0; i < holders.size(); ++i) {
        g_requests.clear();
        qx_core_SetAllocFault(RecordRequest);
        // The result is kept and asserted after the hook is gone, because a failing ASSERT would
        // leave the test at once with the hook still installed.
        const bool added = list.Append(&holders[i]);
        qx_core_SetAllocFault(nullptr);
        ASSERT_TRUE(added);
        if (!g_requests.empty()) {
            grownAt.push_back(i + 1);
            sizes.insert(sizes.end(), g_requests.begin(), g_requests.end());
        }
    }
    const size_t entry = sizeof(tagQxSFilterOption*);
    // Appends 1 to 32 fit the first room. Append 33 finds it full and asks for 32 + 16 = 48
    // entries, append 49 for 64 and append 65 for 80. A request covers the whole new list, not
    // just the 16 entries added.
    EXPECT_EQ(grownAt, (std::vector<size_t>{33, 49, 65}));
    EXPECT_EQ(sizes, (std::vector<size_t>{48 * entry, 64 * entry, 80 * entry}));
    ASSERT_EQ(list.GetCount(), 65u);
    for (uint32_t i = 0; i < 65; ++i)
        EXPECT_EQ(list.GetAt(i), &holders[i]);
    list.Reset();
}

TEST_F(ScanOption, AFailedGrowthTakesNothingOver)
{
    // Fills the first room exactly, so the next filter cannot be added without an allocation.
    for (int i = 0; i < 32; ++i)
        Add(Content({{"w"}}));
    tagQxSFilterOption* holder = Content({{"x"}});
    tagQxData* record = Wrap(holder);
    // Set after the holder and its record are built, so that the failure hits AddFilter and not
    // the preparations.
    qx_core_SetAllocFault([](size_t) { return true; });
    EXPECT_FALSE(option->AddFilter(record));
    qx_core_SetAllocFault(nullptr);
    EXPECT_EQ(option->m_vecFilterOption.GetCount(), 32u);
    // Neither the list nor the id map may keep a trace of the failed add. Otherwise the second try
    // would look like a repeated id and would not be listed at position 33.
    EXPECT_EQ(option->m_mapIds.count(holder->fUUID), 0u);
    EXPECT_TRUE(option->AddFilter(record));
    EXPECT_EQ(option->m_mapIds.at(holder->fUUID), 33u);
}

TEST_F(ScanOption, NamesComeBackInUtf8)
{
    ASSERT_TRUE(qxtest_HaveTool("iconv"));
    ASSERT_EQ(CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str()), 0);
    const std::string sjis = "\x83\x65\x83\x58\x83\x67\x20\x93\xfa\x96\x7b";
    // The expected name comes from iconv, so the converter under test is not measured against
    // itself.
    const std::string want = qxtest_Run("printf '%s' " + qxtest_Quote(sjis) + " | iconv -f SHIFT_JIS -t UTF-8");
    ASSERT_FALSE(want.empty());

    CQxSScanOption named(sjis.c_str(), "Shift_JIS");
    cString out;
    EXPECT_EQ(std::string(named.GetUtf8Name(out).data), want);

    Add(Content({{"free"}}, "", sjis.c_str(), "Shift_JIS"));
    // 99 is neither of the expected types, so the 6 and the 0 below show that both calls wrote the
    // value, the one past the end included.
    uint32_t type = 99;
    EXPECT_EQ(std::string(option->GetFilterUtf8NameByIndex(out, 0, &type).data), want);
    EXPECT_EQ(type, 6u);
    EXPECT_STREQ(option->GetFilterUtf8NameByIndex(out, 1, &type).data, "");
    EXPECT_EQ(type, 0u);
    CUtf8Converter::UnloadIcu();
}

TEST_F(ScanOption, FieldLookupsAreExact)
{
    option->m_vecExportedFields = {cString("subject"), cString("content-type/name")};
    option->m_vecDlpFields = {cString("to")};
    // The two lists are searched apart from each other: "to" is found among the DLP fields only.
    // Case counts, so "Subject" does not match "subject", and an empty or null name gives -1.
    struct Case {
        const char* name;
        int32_t exported;
        int32_t dlp;
    } cases[] = {
        {"subject", 0, -1}, {"content-type/name", 1, -1}, {"Subject", -1, -1},
        {"to", -1, 0},      {"", -1, -1},                 {nullptr, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(option->FindExportedFieldIndex(c.name), c.exported) << (c.name ? c.name : "NULL");
        EXPECT_EQ(option->FindDlpFieldIndex(c.name), c.dlp) << (c.name ? c.name : "NULL");
    }
}

TEST_F(ScanOption, SortedSeparatorsStartWithTheDefaultThenDistinctTexts)
{
    tagQxSFilterOption* a = Add(Content({{"a"}}, ";,;"));
    Add(Content({{"b"}}, ""));
    Add(Content({{"c"}}, "-"));
    Add(Content({{"d"}}, ",;"));
    Add(Content({{"e"}}, " \t"));
    // Normalising sorts the characters and drops repeats: " \t " becomes "\t " and ";,;" becomes
    // ",;". Of the five filters, the second has no text of its own, the fourth repeats the first
    // and the fifth repeats the default, which leaves three entries.
    ASSERT_TRUE(option->BuildSortedSeperator(" \t "));
    EXPECT_EQ(Separators(), std::vector<std::string>({"\t ", ",;", "-"}));
    // The record keeps its normalised text, which finds its entry.
    const char* own = static_cast<tagQxSContentFilter*>(a->pFilterStruc)->fLexAnalysis.wtrSeparator;
    EXPECT_STREQ(own, ",;");
    EXPECT_EQ(option->FindSeparatorIndex(own), 1);
    // An empty text stands for the default, which has index 0.
    EXPECT_EQ(option->FindSeparatorIndex(""), 0);
    EXPECT_EQ(option->FindSeparatorIndex("-"), 2);
    EXPECT_EQ(option->FindSeparatorIndex("+"), -1);
    EXPECT_EQ(option->FindSeparatorIndex(nullptr), -1);
}

TEST_F(ScanOption, StandardAndAttachmentFiltersHaveTheirSeparatorsEmptied)
{
    tagQxSFilterOption* standard =
        qx_fs_ComposeRivazidiFilterOption("utf-8", "std", 0, 0, 0, 0, "a", 1, 0, "b", 1, 0, "c", 1);
    ASSERT_NE(standard, nullptr);
    auto* record = static_cast<tagQxSRivazidiFilter*>(standard->pFilterStruc);
    // Puts "#" into all three separators by hand, so that the empty texts at the end can only come
    // from BuildSortedSeperator. The "#" must not reach the sorted list either. strdup is used
    // because these texts are released with free.
    for (tagQxSLexAnalysis* analysis : {&record->fSubjectAnalysis, &record->fContentAnalysis, &record->fAttachAnalysis}) {
        std::free(analysis->wtrSeparator);
        analysis->wtrSeparator = strdup("#");
    }
    Add(standard);
    ASSERT_TRUE(option->BuildSortedSeperator(""));
    EXPECT_EQ(Separators(), std::vector<std::string>({""}));
    EXPECT_STREQ(record->fSubjectAnalysis.wtrSeparator, "");
    EXPECT_STREQ(record->fContentAnalysis.wtrSeparator, "");
    EXPECT_STREQ(record->fAttachAnalysis.wtrSeparator, "");
}

// 1023 separator texts are taken, 1024 are too many; a failure keeps the
// list that was there.
TEST_F(ScanOption, AtMost1023SeparatorTextsAreCollected)
{
    // 62 characters make 62 * 61 / 2 = 1,891 pairs, more than the 1,024 needed. With i below k no
    // two pairs hold the same characters, so normalising cannot merge any of them.
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<std::string> texts;
    for (size_t i = 0; i < letters.size() && texts.size() < 1024; ++i)
        for (size_t k = i + 1; k < letters.size() && texts.size() < 1024; ++k)
            texts.push_back({letters[i], letters[k]});
    ASSERT_EQ(texts.size(), 1024u);
    for (size_t i = 0; i < 1023; ++i)
        Add(Content({{"w"}}, texts[i].c_str()));
    ASSERT_TRUE(option->BuildSortedSeperator(""));
    // The 1,023 texts and the default in front of them.
    EXPECT_EQ(option->m_iSortedSeparatorCount, 1024);

    Add(Content({{"w"}}, texts[1023].c_str()));
    EXPECT_FALSE(option->BuildSortedSeperator(""));
    EXPECT_EQ(option->m_iSortedSeparatorCount, 1024);
    // The list of the earlier successful call still stands, so the text added last is not in it.
    EXPECT_EQ(option->FindSeparatorIndex(texts[1023].c_str()), -1);
}

TEST_F(ScanOption, WithoutFiltersPreparationFailsAndSaysSo)
{
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    EXPECT_EQ(option->Prepare(), kPrepareFailed);
    const std::vector<QxDebugLine> lines = qxDebugCaptureTake();
    qxDebugCaptureStop();
    bool logged = false;
    // Looks for a line of level 20 that begins with this text, wherever it stands among the
    // captured lines. What follows "#<" is left open.
    for (const QxDebugLine& line : lines)
        logged |= line.level == 20 && line.text.rfind("FilterOptionList == NULL #<", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_FALSE(option->IsPrepared());
    EXPECT_NE(option->m_pQxScanOption, nullptr);
}

TEST_F(ScanOption, PreparesOnceUnderTheCompileMutex)
{
    Add(Content({{"free"}, {"Cash", true}}));
    // Empties the record once more, so that the list checked below holds the lock calls of Prepare
    // alone.
    qxtest_TakeHostLockCalls();
    ASSERT_EQ(option->Prepare(), QX_RESULT_OK);
    EXPECT_TRUE(option->IsPrepared());
    EXPECT_EQ(option->m_DfaOption.m_DfaBuildStatus, QX_DFA_BUILT);
    EXPECT_EQ(option->m_pQxScanOption->uiFilterCount, 1u);
    EXPECT_EQ(option->m_pQxScanOption->uiSeparatorCount, 1u);
    const std::vector<HostLockCall> once = {{QxESync_Mutex, 0, QxELockAct_Acquire},
                                            {QxESync_Mutex, 0, QxELockAct_Release}};
    EXPECT_EQ(qxtest_TakeHostLockCalls(), once);
    // A prepared option answers at once: the second call succeeds without touching a lock.
    EXPECT_EQ(option->Prepare(), QX_RESULT_OK);
    EXPECT_TRUE(qxtest_TakeHostLockCalls().empty());
}

// The node limit fails with its own code; an override set before stays in
// force through the failure, and the retry runs every step again.
TEST_F(ScanOption, NodeLimitFailsThenAFullRetrySucceedsWithTheOverrides)
{
    Add(Content({{"abcdefghijklmnop"}}, ";"));
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_MaxForensicDataSize", "700", option->m_pQxScanOption));
    // A limit of 3 nodes is far too low for a text of 16 letters, so this compile has to fail.
    ASSERT_TRUE(SetOptionByName("ContentFilterMaxDFANodeLimit", "3"));
    EXPECT_EQ(option->Prepare(), kNodeLimit);
    EXPECT_EQ(option->m_DfaOption.m_DfaBuildStatus, QX_DFA_NODE_LIMIT);
    EXPECT_FALSE(option->IsPrepared());
    ASSERT_NE(option->m_pQxScanOption, nullptr);

    // 0 lifts the configured limit. The filter list was kept through the failure, so nothing has
    // to be added again before the retry.
    ASSERT_TRUE(SetOptionByName("ContentFilterMaxDFANodeLimit", "0"));
    EXPECT_EQ(option->Prepare(), QX_RESULT_OK);
    EXPECT_TRUE(option->IsPrepared());
    EXPECT_EQ(GetOptionInt("DLP_MaxForensicDataSize", 100, option->m_pQxScanOption), 700);
    // These are the figures of a single pass: the default and ";", and one expression. A retry
    // that added to leftovers of the failed attempt would show more.
    EXPECT_EQ(Separators(), std::vector<std::string>({"", ";"}));
    EXPECT_EQ(option->m_pQxScanOption->regExprMgr.count, 1u);
}

// Without a configured limit: a repeat too large for the pattern reader is
// refused when the filter is composed, a blow-up of the automaton (in states,
// or in the NFA states each holds) stops the compile with the node limit's
// code.
TEST_F(ScanOption, BuiltInCeilingsFailTheCompile)
{
    ASSERT_TRUE(SetOptionByName("ContentFilterMaxDFANodeLimit", "0"));
    // The filter itself is not made, so this pattern never gets as far as an option.
    EXPECT_EQ(Content({{".REG. (ab){2000000000}"}}, ";"), nullptr);

    // An automaton for the first pattern must remember which of the last 20 letters were an a, up
    // to 2^20 = 1,048,576 states. The second has few distinct letters to follow, but a state can
    // hold thousands of NFA states at once, one for each possible count of the repeat.
    for (const char* blowUp : {".REG. (a|b)*a(a|b){19}", ".REG. a*a{1,20000}"}) {
        // Drops the pattern and the failed compile of the round before, so that each pattern is
        // judged alone.
        option->Clear();
        Add(Content({{blowUp}}, ";"));
        EXPECT_EQ(option->Prepare(), kNodeLimit) << blowUp;
        EXPECT_EQ(option->m_DfaOption.m_DfaBuildStatus, QX_DFA_NODE_LIMIT) << blowUp;
        EXPECT_FALSE(option->IsPrepared()) << blowUp;
    }
}

TEST_F(ScanOption, ClearEmptiesAllButTheFieldsAndTheSummary)
{
    Add(Content({{"free"}}, ";"));
    ASSERT_NE(option->GetFilterByIndex(0), nullptr);
    ASSERT_EQ(option->Prepare(), QX_RESULT_OK);
    // Both values are set by hand after the compile, so finding them again below shows that Clear
    // left them alone.
    option->m_vecExportedFields = {cString("subject")};
    option->m_ullNeedSize = 77;
    option->Clear();
    EXPECT_FALSE(option->IsPrepared());
    EXPECT_EQ(option->m_vecFilterOption.GetCount(), 0u);
    EXPECT_TRUE(option->m_mapIds.empty());
    EXPECT_EQ(option->m_pQxScanOption, nullptr);
    EXPECT_EQ(option->m_ppSortedSeparators, nullptr);
    EXPECT_EQ(option->m_iSortedSeparatorCount, 0);
    EXPECT_STREQ(option->m_strName.data, "");
    EXPECT_EQ(option->FindExportedFieldIndex("subject"), 0);
    EXPECT_EQ(option->m_ullNeedSize, 77u);
    // Filters may be added again; the compile then makes a new set.
    Add(Content({{"again"}}));
    // The same object can go through the whole cycle again: Clear also lifts the ban on adding
    // filters after Prepare.
    EXPECT_EQ(option->Prepare(), QX_RESULT_OK);
    EXPECT_NE(option->m_pQxScanOption, nullptr);
}

}  // namespace
