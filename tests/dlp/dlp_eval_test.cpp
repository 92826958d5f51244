/*
 * Runs scans whose engine outcome is set by hand and checks the events and actions that end up on
 * the filters. The usual path is to add filters to m, call Open, set with Matched, Merge or
 * Forensic what the engine reports, and then scan; the index given to Action, Row and Events
 * follows the order of the Add calls. A scan can also leave a part result in m_vecMultipartResult,
 * which EvalMultipartScanResult passes to the engine's merge and then clears. NoMoreItems reaches
 * that same merge through an optor.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dispatch/FilterDispatcher.h"
#include "dispatch/SaaSOptor.h"
#include "dlp/dlp_scan_support.h"
#include "int_common/src/QxError.h"

using namespace dlpscantest;

namespace {

class DlpEval : public DlpFixture {};

// F1 watches T1 and T2 with the scan condition, F2 watches T3: F1's own
// templates all matched, whatever the scan option holds besides.
TEST_F(DlpEval, ScanConditionComparesWithTheFilterOwnTemplates)
{
    // F1 names T1 twice. With condition 1 the two distinct names T1 and T2 are enough, and the
    // event text checked below lists T1 once.
    m.Add(qx_fs_ComposeDLPFilter2Option("utf-8", "F1", kBody, "", 0, "T1,T2,T1", 1));
    m.Add(qx_fs_ComposeDLPFilter2Option("utf-8", "F2", kBody, "", 0, "T3", 0));
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "F3", kBody, "", 0, "T1,T2", 1));
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "F4", kBody, "", 0, "T1,T4", 1));
    Open();
    DlpMatchDetail detail;
    detail.vecTemplates = {Template(1, "T1"), Template(2, "T2")};
    Matched({"T1", "T2"}, &detail);
    // The first two filters are version 2 records and the last two version 3, so it takes both
    // scans to judge the four slots.
    ScanDLPFilter2("text", 4, Info(), Compiled(), 1, nullptr);
    ScanDLPFilter3("text", 4, Info(), Compiled(), 1, nullptr, 1, 1, 4);
    EXPECT_EQ(Action(0), 1u);
    EXPECT_EQ(Row(0), 1u);
    EXPECT_EQ(Text(Info()->m_pSlots[0].vecEvents.at(0).m_strEventText), "Template:T1,T2");
    EXPECT_EQ(Action(1), 0u);
    EXPECT_EQ(Action(2), 1u);
    // Only T1 of F4's two matched: its event stays, with action 0.
    EXPECT_EQ(Action(3), 0u);
    ASSERT_EQ(Events(3).size(), 1u);
    EXPECT_EQ(Info()->m_pSlots[3].vecEvents[0].uiAction, 0u);
    // The engine matched T2 as well, but F4 does not name it, so its event carries T1 alone.
    EXPECT_EQ(Info()->m_pSlots[3].vecEvents[0].m_pDlpDetail->vecTemplates.size(), 1u);
}

TEST_F(DlpEval, StripFlagGivesActionTwo)
{
    tagQxSFilterOption* f = m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "F", kBody, "", 0, "T", 0));
    // The flag sits in the filter's own record. With it set, a match gives action 2 in place of 1,
    // while uiMatched in the result row is still 1.
    static_cast<tagQxSDLPFilter3*>(f->pFilterStruc)->uiAction = 1;
    Open();
    DlpMatchDetail detail;
    detail.vecTemplates = {Template(1, "T")};
    Matched({"T"}, &detail);
    ScanDLPFilter3("text", 4, Info(), Compiled(), 1, nullptr, 1, 1, 4);
    EXPECT_EQ(Action(0), 2u);
    EXPECT_EQ(Row(0), 2u);
    EXPECT_EQ(Info()->pScanSection->pResultRows[0].uiMatched, 1u);
}

TEST_F(DlpEval, Version3CopiesOnlyTemplatesWithAnIdAndKeepsExistingMaskRules)
{
    tagQxSFilterOption* f = m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "F", kBody, "", 0, "T,U", 0));
    Open();
    const auto* record = static_cast<const tagQxSDLPFilter3*>(f->pFilterStruc);
    DlpMatchDetail part;
    // A template is copied when the filter names it, the engine matched it and it has an id. T has
    // id -1 and V is not named by the filter, which leaves U.
    part.vecTemplates = {Template(-1, "T"), Template(4, "U"), Template(5, "V")};
    part.location = {"MAILBODY", "", kDlpPartBody};
    part.ucMatchedElements = 1;
    part.mapMaskRules["a"] = DlpMaskRule{1, 0, 4, "#", ""};
    part.mapMaskRules["b"] = DlpMaskRule{0, 0, 2, "*", ""};
    // T is matched but has no id, and U, which has one, is not in the matched set. Nothing can be
    // copied, so the result is 0 and no event is added.
    EXPECT_EQ(EvalDLPFilter3(Info(), record, 0, {}, {"T"}, part, "w", 1, 0, ""), 0);
    EXPECT_TRUE(Events(0).empty());
    EXPECT_EQ(EvalDLPFilter3(Info(), record, 0, {}, {"T", "U", "V"}, part, "window", 6, 3, ""), 1);
    ASSERT_EQ(Events(0), (std::vector<std::string>{"MAILBODY:CONTENT"}));
    const tagQxSActionInfo& e = Info()->m_pSlots[0].vecEvents[0];
    ASSERT_EQ(e.m_pDlpDetail->vecTemplates.size(), 1u);
    EXPECT_EQ(e.m_pDlpDetail->vecTemplates[0].strName, "U");
    EXPECT_EQ(e.m_pDlpDetail->location, part.location);
    EXPECT_EQ(Text(e.m_strForensicText), "window");
    EXPECT_EQ(e.m_uiForensicPosition, 3u);
    EXPECT_EQ(e.m_bMatchedElements, 1);
    EXPECT_EQ(e.m_pDlpDetail->mapMaskRules.size(), 2u);

    tagQxSActionInfo event(0, 0, "n", "", 0, 0, nullptr);
    // The event already has a rule for "a". The merge brings in "b" from the part but does not
    // replace "a", so its symbol stays "x" and does not become "#".
    event.DlpDetail().mapMaskRules["a"] = DlpMaskRule{0, 9, 9, "x", ""};
    MergeDlpDetailIntoEvent(event, part);
    EXPECT_EQ(event.DlpDetail().mapMaskRules.at("a").strMaskSymbol, "x");
    EXPECT_EQ(event.DlpDetail().mapMaskRules.at("b").strMaskSymbol, "*");
    // A null info or record gives -1, which keeps it apart from the 0 of a plain non-match.
    EXPECT_EQ(EvalDLPFilter3(nullptr, record, 0, {}, {"U"}, part, "", 0, 0, ""), -1);
    EXPECT_EQ(EvalDLPFilter2(Info(), nullptr, 0, 1, {}, {"U"}), -1);
}

// The merge over a body, an attachment, a header field and the except entry.
TEST_F(DlpEval, MultipartEntriesEvaluatedPerFilterAndListCleared)
{
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "body", kBody, "", 0, "T", 0));
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "field", kOther, "X-Dlp", 0, "T", 0));
    Open();
    DlpMatchDetail detail;
    detail.vecTemplates = {Template(1, "T")};
    Matched({"T"}, &detail);
    ScanDLPFilter3("text", 4, Info(), Compiled(), 0, nullptr, 1, 1, 4);
    // The part result is kept although the body filter got no event from it: the merge at the end
    // needs it.
    ASSERT_EQ(Info()->m_vecMultipartResult.size(), 1u);
    EXPECT_TRUE(Events(0).empty());  // an attachment: the body filter stays out

    DlpMultipartDetails merged;
    for (const DlpPartLocation& at : {DlpPartLocation{"MAILBODY", "", kDlpPartBody},
                                      DlpPartLocation{"a.doc", "", kDlpPartAttachment},
                                      DlpPartLocation{"MAILBODY", "x-dlp", kDlpPartHeaderField},
                                      DlpPartLocation{"", "", kDlpPartExcept}}) {
        DlpMatchDetail d = detail;
        d.location = at;
        merged[at] = d;
    }
    const PravixNameSet names{"T"};
    Merge(&merged, &names, 0);
    Forensic("merged window", 2, 0);
    EXPECT_EQ(EvalMultipartScanResult(Info(), Compiled()), QX_OK);
    EXPECT_TRUE(Info()->m_vecMultipartResult.empty());
    // The except entry gives both filters an event and comes first although it was added last.
    // "a.doc" is in neither list because no filter here scans attachments, and the filter's
    // "X-Dlp" finds "x-dlp" in spite of the case.
    EXPECT_EQ(Events(0), (std::vector<std::string>{":EXCEPT", "MAILBODY:CONTENT"}));
    EXPECT_EQ(Events(1), (std::vector<std::string>{":EXCEPT", "MAILBODY:HEADER:x-dlp"}));
    EXPECT_EQ(Text(Info()->m_pSlots[0].vecEvents[1].m_strForensicText), "merged window");
    EXPECT_EQ(Action(0), 1u);
    EXPECT_EQ(Action(1), 1u);
    const std::vector<std::string> calls = Journal("ConstructMultipartScanResult");
    ASSERT_EQ(calls.size(), 1u);
    // The merge saw the one part stored by the scan above, so the list is emptied after the call
    // and not before it.
    EXPECT_NE(calls[0].find(",parts=1,{T},100,buffer,0) = 1"), std::string::npos) << calls[0];
}

TEST_F(DlpEval, MultipartResultCodes)
{
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "F", kBody, "", 0, "T", 0));
    Open();
    // An empty part result is enough to make the clearing visible, which must happen even when the
    // merge fails.
    Info()->m_vecMultipartResult.emplace_back();
    Merge(nullptr, nullptr, 1);
    EXPECT_EQ(EvalMultipartScanResult(Info(), Compiled()), QX_E_NO_SECTION_STATE);
    EXPECT_TRUE(Info()->m_vecMultipartResult.empty());
    Merge(nullptr, nullptr, 0);
    EXPECT_EQ(EvalMultipartScanResult(Info(), Compiled()), QX_OK);
    EXPECT_EQ(EvalMultipartScanResult(Info(), nullptr), QX_E_INVALID_ARGUMENT);
    EXPECT_EQ(EvalMultipartScanResult(nullptr, Compiled()), QX_E_INVALID_ARGUMENT);
    m.option->PolicyEngine = nullptr;
    EXPECT_EQ(EvalMultipartScanResult(Info(), Compiled()), static_cast<int32_t>(0x81D11800u));
    // The engine is still missing here too, but the absent scan option decides the code.
    Info()->m_pScanOption = nullptr;
    EXPECT_EQ(EvalMultipartScanResult(Info(), Compiled()), QX_E_INVALID_ARGUMENT);
    Info()->m_pScanOption = m.option;
    // Of the six calls above, two got as far as the merge. A missing argument, engine or option
    // ended the other four before it.
    EXPECT_EQ(Journal("ConstructMultipartScanResult").size(), 2u);
}

TEST_F(DlpEval, NoMoreItemsResolvesTheStateOrThrows)
{
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "F", kBody, "", 0, "T", 0));
    Open();
    CFilterDispatcher dispatcher;
    tagSaaSOptor* optor = nullptr;
    ASSERT_TRUE(AllocSaaSOptor(&optor));
    try {
        dispatcher.NoMoreItems(optor);
        ADD_FAILURE() << "no state: no throw";
    } catch (const CQxError& e) {
        EXPECT_EQ(e.code, 4870u);
    }
    // The optor leads to the scan state through its handle, which points to this local record, so
    // the record has to outlive both NoMoreItems calls.
    tagQxData record{4, Info()};
    optor->bIsSaaS = 1;
    *optor->ppHandle = &record;
    Info()->m_vecMultipartResult.emplace_back();
    EXPECT_EQ(dispatcher.NoMoreItems(optor), QX_OK);
    EXPECT_TRUE(Info()->m_vecMultipartResult.empty());
    // A second call merges an empty list.
    EXPECT_EQ(dispatcher.NoMoreItems(optor), QX_OK);
    const std::vector<std::string> calls = Journal("ConstructMultipartScanResult");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find(",parts=1,"), std::string::npos);
    EXPECT_NE(calls[1].find(",parts=0,"), std::string::npos);
    FreeSaaSOptor(optor);
}

// The buffer keeps the window of the last engine call that wrote one.
TEST_F(DlpEval, LaterEventsSeeTheLastWrittenForensicWindow)
{
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "F", kBody, "", kAttachment, "T", 0));
    Open();
    DlpMatchDetail detail;
    detail.vecTemplates = {Template(1, "T")};
    Matched({"T"}, &detail);
    Forensic("first window", 0, 0);
    ScanDLPFilter3("text", 4, Info(), Compiled(), 1, nullptr, 1, 1, 4);
    // With an empty window the engine writes nothing during the second scan, so the buffer still
    // holds the text of the first.
    Forensic("", 0, 0);
    m.Entity("a.doc");
    ScanDLPFilter3("text", 4, Info(), Compiled(), 0, nullptr, 1, 1, 4);
    ASSERT_EQ(Events(0).size(), 2u);
    for (const tagQxSActionInfo& e : Info()->m_pSlots[0].vecEvents)
        EXPECT_EQ(Text(e.m_strForensicText), "first window") << Text(e.m_strEventName);
}

}  // namespace
