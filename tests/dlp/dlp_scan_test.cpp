/*
 * Checks the DLP scan functions, from small text and list helpers up to a whole message. The scan
 * tests share one pattern: add filters, open the message, set canned answers, scan, then read the
 * engine's journal for what was sent in and the slots for the events and actions that came out.
 * Slots follow the order in which filters were added, the first being slot 0. Overrides need the
 * compiled option, so they are set after the open. The last test loads a policy of its own and
 * follows two parts through the merge at the end of the message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dispatch/FilterDispatcher.h"
#include "dispatch/SaaSOptor.h"
#include "dlp/dlp_scan_support.h"
#include "platform/qxdebug/qxDebug.h"
#include "support/qx_tool.h"
#include "support/scratch_dir.h"

using namespace dlpscantest;

namespace {

struct BypassCase {
    const char* name;
    // These are std::string rather than C strings because one case has a NUL byte inside its text.
    std::string keywords, text, want;
};

class DlpBypass : public testing::TestWithParam<BypassCase> {};

TEST_P(DlpBypass, BlanksTheRestOfTheLineOfEachFirstOccurrence)
{
    const BypassCase& c = GetParam();
    cString text;
    text.Assign(c.text.data(), int32_t(c.text.size()));
    // Edits the text in place. Blanks replace bytes one for one, so the length and the line feeds
    // stay as they were.
    RemoveBypassKeywords(text, c.keywords.c_str());
    EXPECT_EQ(Text(text), c.want);
}

using namespace std::string_literals;
// In the first case conf blanks the 6 bytes "conf b" up to the line feed, memo blanks "memo x",
// and the empty piece between the semicolons does nothing. The byte order case shows that keywords
// are sorted, not taken as written: ab goes first and blanks "abc", so bc then finds its first
// occurrence on the second line. With bc first, line two would stay. The NUL case needs the s
// suffix on its literals, or the text would end at the NUL before the keyword.
INSTANTIATE_TEST_SUITE_P(
    Table, DlpBypass,
    testing::Values(BypassCase{"two_words_empty_piece", "memo;;conf", "a conf b\nmemo x\n", "a       \n      \n"},
                    BypassCase{"second_occurrence_kept", "x", "x1\nx2\n", "  \nx2\n"},
                    BypassCase{"to_the_end_without_line_feed", "b", "abc", "a  "},
                    BypassCase{"byte_order_on_blanked_text", "bc;ab", "abc\nbc x\n", "   \n    \n"},
                    BypassCase{"after_a_nul_byte", "k", "a\0k z\nk"s, "a\0   \nk"s},
                    BypassCase{"no_keywords", "", "abc", "abc"}, BypassCase{"empty_text", "a", "", ""}),
    [](const testing::TestParamInfo<BypassCase>& info) { return std::string(info.param.name); });

TEST(DlpSplit, DistinctNonEmptyPiecesInByteOrder)
{
    // The old entry shows that the split replaces the set's content instead of adding to it.
    std::set<cString, cStringLess> out{cString("stale")};
    // The pieces are empty, b, a, empty, b, empty; dropping the empty ones and the second b leaves
    // a and b, sorted by the set.
    SplitToCStringSet(";b;a;;b;", out, ";");
    std::vector<std::string> got;
    for (const cString& s : out)
        got.push_back(Text(s));
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST(DlpIndex, FirstEqualEntryOrMinusOne)
{
    const uint32_t u[] = {5, 7, 7};
    // The middle value has 7 in its low 32 bits. Searching for 7 must still give -1, which a
    // comparison cut to 32 bits would get wrong.
    const int64_t l[] = {-1, (int64_t(1) << 40) + 7, 3};
    EXPECT_EQ(FindInt32Index(u, 3, 7), 1);
    EXPECT_EQ(FindInt32Index(u, 3, 8), -1);
    // The value 5 does stand at index 0, so the -1 comes from the negative count alone.
    EXPECT_EQ(FindInt32Index(u, -1, 5), -1);
    EXPECT_EQ(FindInt32Index(nullptr, 3, 5), -1);
    EXPECT_EQ(FindInt64Index(l, 3, (int64_t(1) << 40) + 7), 1);
    EXPECT_EQ(FindInt64Index(l, 3, 7), -1);
    EXPECT_EQ(FindInt64Index(l, -2, -1), -1);
    EXPECT_EQ(FindInt64Index(nullptr, 1, -1), -1);
}

TEST(DlpFieldList, ComparesLowerCasedEntriesWithoutWritingThem)
{
    // Writable arrays instead of literals, so that lower-casing an entry in place would be
    // possible and would show in the two last checks.
    char a[] = "X-Dlp", b[] = "Subject";
    tagQxSNameEntry entries[2] = {{a, 1, nullptr, 0}, {b, 1, nullptr, 0}};
    const tagQxSFieldList list{entries, 2};
    EXPECT_EQ(FindDlpFieldIndexInList("subject", &list), 1);
    EXPECT_EQ(FindDlpFieldIndexInList("x-dlp", &list), 0);
    // Only the list's entries are lower-cased, not the name searched for, so a caller has to pass
    // it in lower case already.
    EXPECT_EQ(FindDlpFieldIndexInList("Subject", &list), -1);
    EXPECT_EQ(FindDlpFieldIndexInList("subj", &list), -1);
    EXPECT_EQ(FindDlpFieldIndexInList("", &list), -1);
    EXPECT_EQ(FindDlpFieldIndexInList(nullptr, &list), -1);
    EXPECT_STREQ(a, "X-Dlp");
    EXPECT_STREQ(b, "Subject");
}

class DlpScan : public DlpFixture {};

TEST_F(DlpScan, BypassKeywordsReachTheEngineBlankedWithTheirLength)
{
    m.Add(qx_fs_ComposeDLPFilter2Option("utf-8", "v2", kBody, "", 0, "T", 0));
    Open();
    // Set after the open and still effective in the scan below, so the keywords are not fixed when
    // the option is prepared.
    ASSERT_TRUE(SetOptionByName("BypassKeywords", "memo;;conf"));
    const std::string text = "a conf b\nmemo x\n";
    ScanDLPFilter2(text.data(), uint32_t(text.size()), Info(), Compiled(), 1, nullptr);
    const std::vector<std::string> calls = Journal("ScanMemory2");
    ASSERT_EQ(calls.size(), 1u);
    // The journal writes a line feed as a backslash and n. The length is still 16, 9 bytes for the
    // first line and 7 for the second, both with their line feeds.
    EXPECT_NE(calls[0].find(",a       \\n      \\n,16,{T},"), std::string::npos) << calls[0];
    EXPECT_EQ(text, "a conf b\nmemo x\n");  // the caller's text stays
}

TEST_F(DlpScan, MaxScanSizeLimitsVersionTwoAndThreeButNotCompliance)
{
    const uint32_t ids[] = {4};
    m.Add(qx_fs_ComposeDLPFilter2Option("utf-8", "v2", kBody, "", 0, "T", 0));
    m.Add(qx_fs_ComposeDLPFilterOption("utf-8", "c", kBody, "", 0, ids, 1, nullptr, nullptr, 0, 0));
    Open();
    // The limit of 10 is below the text's 16 bytes: versions 2 and 3 must hand over "0123456789"
    // with length 10, compliance the full text.
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_MaxScanSize", "10", Compiled()));
    const std::string text = "0123456789abcdef";
    ScanDLPFilter2(text.data(), uint32_t(text.size()), Info(), Compiled(), 1, nullptr);
    ScanDLPFilter3(text.data(), uint32_t(text.size()), Info(), Compiled(), 1, nullptr, 1, 1, 16);
    _DLP_Compliance_Scan_And_Eval(text.data(), uint32_t(text.size()), Info(), Compiled(), 1, nullptr);
    for (const char* entry : {"ScanMemory2", "ScanMemory3"}) {
        const std::vector<std::string> calls = Journal(entry);
        ASSERT_EQ(calls.size(), 1u) << entry;
        EXPECT_NE(calls[0].find(",0123456789,10,"), std::string::npos) << calls[0];
    }
    const std::vector<std::string> compliance = Journal("ScanMemory");
    ASSERT_EQ(compliance.size(), 1u);
    // A position of 0 from rfind with start 0 means "begins with". The pattern list prints as null
    // because this filter was composed without patterns.
    EXPECT_EQ(compliance[0].rfind("ScanMemory(0123456789abcdef,16,{t=[4];p=(null)", 0), 0u) << compliance[0];
}

struct SelectCase {
    const char* name;
    signed char isBody;
    const char* field;
    // In the order in which the test adds its filters, so the index is also the slot number.
    std::vector<bool> evaluated;  // body filter, attachment filter, field filter
};

// DlpFixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class DlpSelect : public DlpFixture, public testing::WithParamInterface<SelectCase> {};

TEST_P(DlpSelect, FiltersOfTheScanTakePartByPartOrField)
{
    const SelectCase& c = GetParam();
    m.Add(qx_fs_ComposeDLPFilter2Option("utf-8", "body", kBody, "", 0, "T", 0));
    m.Add(qx_fs_ComposeDLPFilter2Option("utf-8", "attachment", 0, "", kAttachment, "T", 0));
    m.Add(qx_fs_ComposeDLPFilter2Option("utf-8", "field", kOther, "X-Dlp", 0, "T", 0));
    Open();
    // The answer matches the name that each of the three filters carries, so a slot without an
    // event means that its filter was not chosen.
    Matched({"T"});
    const std::string text = "text";
    ScanDLPFilter2(text.data(), 4, Info(), Compiled(), c.isBody, c.field);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Events(i).size(), c.evaluated[i] ? 1u : 0u) << i;
        EXPECT_EQ(Action(i), c.evaluated[i] ? 1u : 0u) << i;
        EXPECT_EQ(Row(i), c.evaluated[i] ? 1u : 0u) << i;
    }
}

// isBody decides between body and attachment only when there is no field. With a field only the
// filter's field list counts: "x-dlp" reaches the third filter although isBody is 1, while "X-Dlp"
// reaches none, because the searched name is not lower-cased.
INSTANTIATE_TEST_SUITE_P(Table, DlpSelect,
                         testing::Values(SelectCase{"body", 1, nullptr, {true, false, false}},
                                         SelectCase{"attachment", 0, nullptr, {false, true, false}},
                                         SelectCase{"listed_field", 1, "x-dlp", {false, false, true}},
                                         SelectCase{"field_not_lower_case", 1, "X-Dlp", {false, false, false}},
                                         SelectCase{"other_field", 0, "subject", {false, false, false}}),
                         [](const testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

struct ComplianceCase {
    const char* name;
    bool infoAll;
    uint32_t allRequired;
    // One answer per id of the merged lists, the other filter's ids included: templates 1 3 9,
    // patterns 5 6 big, dictionary 11.
    std::vector<int> templates, patterns, dictionaries;
    std::string text;  // "" no event
    uint32_t action;
};

class DlpCompliance : public DlpFixture, public testing::WithParamInterface<ComplianceCase> {};

// The filter: templates 3 and 9, patterns 2^40 + 7 (at least 3) and 5 (at
// least 2), dictionary 11 (at least 2). Another filter adds template 1 and
// pattern 6 to the lists.
TEST_P(DlpCompliance, TextsAndResult)
{
    const ComplianceCase& c = GetParam();
    const int64_t big = (int64_t(1) << 40) + 7;
    const uint32_t ids[] = {3, 9};
    const int64_t patterns[] = {5, big};
    const uint32_t minimums[] = {2, 3};
    tagQxSFilterOption* own = m.Add(qx_fs_ComposeDLPFilterOption("utf-8", "c", kBody, "", 0, ids, 2, patterns,
                                                                 minimums, 2, int(c.allRequired)));
    auto* record = static_cast<tagQxSDLPFilter*>(own->pFilterStruc);
    // The compose call takes no dictionaries, so the test puts one into the record by hand. This
    // must happen before the open, and the count must agree with the length of both arrays.
    record->pDictionaryIds = static_cast<int64_t*>(std::malloc(sizeof(int64_t)));
    record->pDictionaryCounts = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
    record->pDictionaryIds[0] = 11;
    record->pDictionaryCounts[0] = 2;
    record->iDictionaryCount = 1;
    // Ids 1 and 6 sort in front of some of the first filter's ids and move their places: template
    // 3 is answered at index 1, the big pattern at index 2. Results read by the filter's own index
    // would be wrong.
    const uint32_t otherIds[] = {1};
    const int64_t otherPatterns[] = {6};
    m.Add(qx_fs_ComposeDLPFilterOption("utf-8", "other", 0, "", kAttachment, otherIds, 1, otherPatterns, nullptr, 1,
                                       0));
    Open();
    // Decides whether a count below its minimum is still written into the event text; it does not
    // change the action.
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_PatternMatchInfoAll", c.infoAll ? "yes" : "no", Compiled()));
    // Lists in ascending order: templates 1 3 9, patterns 5 6 big.
    Compliance(c.templates, c.patterns, c.dictionaries);
    _DLP_Compliance_Scan_And_Eval("text", 4, Info(), Compiled(), 1, nullptr);
    const std::vector<std::string> calls = Journal("ScanMemory");
    ASSERT_EQ(calls.size(), 1u);
    // Pattern 6 came without a minimum and is sent with 1. The minimums follow the sorted ids,
    // hence 2,1,3.
    EXPECT_NE(calls[0].find("{t=[1,3,9];p=[5,6," + std::to_string(big) + "];pmin=[2,1,3];d=[11];dmin=[2];strict=0}"),
              std::string::npos)
        << calls[0];
    const std::vector<tagQxSActionInfo>& events = Info()->m_pSlots[0].vecEvents;
    if (c.text.empty()) {
        EXPECT_TRUE(events.empty());
    } else {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(Text(events[0].m_strEventName), "MAILBODY:CONTENT");
        EXPECT_EQ(Text(events[0].m_strEventText), c.text);
        // The event text is also stored as a message part, and the slot's index string is set
        // along with it.
        EXPECT_EQ(Text(Info()->GetMessagePart(8)), c.text);
        EXPECT_EQ(Text(Info()->m_pSlots[0].strIndex), "0");
    }
    EXPECT_EQ(Action(0), c.action);
    // The attachment filter adds its ids to the engine call but gets no event from a body scan.
    EXPECT_EQ(Events(1).size(), 0u);
}

// A pattern count is held against its minimum: 5(1) is below 2, so it is written when all infos
// are wanted but gives no action, and without that option it is dropped. In all_texts the hits of
// template 1 and pattern 6 belong to the other filter and stay out. A template flag of 2 is no
// match, only 1 is. A dictionary count of 2 is written yet leaves the action 0. With allRequired
// the templates 3 and 9 do not suffice while the big pattern has 0 hits; with 3 hits the action is
// set.
INSTANTIATE_TEST_SUITE_P(
    Table, DlpCompliance,
    testing::Values(
        ComplianceCase{"big_pattern_id", true, 0, {0, 0, 0}, {0, 0, 3}, {0}, "Pattern:1099511627783(3)", 1},
        ComplianceCase{"all_texts", true, 0, {1, 1, 1}, {4, 9, 3}, {5}, "Template:3,9; Pattern:5(4),1099511627783(3); Dictionary:11(5)", 1},
        ComplianceCase{"flag_not_exactly_one", true, 0, {0, 2, 0}, {0, 0, 0}, {0}, "", 0},
        ComplianceCase{"below_minimum_written", true, 0, {0, 0, 0}, {1, 0, 0}, {0}, "Pattern:5(1)", 0},
        ComplianceCase{"below_minimum_dropped", false, 0, {0, 0, 0}, {1, 0, 2}, {1}, "", 0},
        ComplianceCase{"dictionary_only", true, 0, {0, 0, 0}, {0, 0, 0}, {2}, "Dictionary:11(2)", 0},
        ComplianceCase{"all_required_missing_pattern", true, 1, {0, 1, 1}, {2, 0, 0}, {0}, "Template:3,9; Pattern:5(2)", 0},
        ComplianceCase{"all_required_met", false, 1, {0, 1, 1}, {2, 0, 3}, {0}, "Template:3,9; Pattern:5(2),1099511627783(3)", 1}),
    [](const testing::TestParamInfo<ComplianceCase>& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    const char* field;
    signed char isBody;
    bool unique;
    std::string want;
};

class DlpVersion3Names : public DlpFixture, public testing::WithParamInterface<NameCase> {};

TEST_P(DlpVersion3Names, EventNameFollowsThePartKind)
{
    const NameCase& c = GetParam();
    // One filter takes the body, the listed field and attachments, so every case is answered in
    // slot 0.
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "v3", kBody | kOther, "Subject", kAttachment, "T", 0));
    Open();
    if (c.unique) {
        ASSERT_TRUE(SetOptionByName("UniqueMailBodyEventFormat", "yes"));
    }
    DlpMatchDetail detail;
    detail.vecTemplates = {Template(1, "T")};
    Matched({"T"}, &detail);
    // A field has no file class, type or size of its own and passes -1 for each of them.
    ScanDLPFilter3("text", 4, Info(), Compiled(), c.isBody, c.field, c.field ? -1 : 1, c.field ? -1 : 1,
                   c.field ? -1 : 4);
    ASSERT_EQ(Events(0), (std::vector<std::string>{c.want}));
    const tagQxSActionInfo& e = Info()->m_pSlots[0].vecEvents[0];
    EXPECT_EQ(e.m_uiEventKind, kDlpEventKind);
    ASSERT_NE(e.m_pDlpDetail, nullptr);
    // The location records the kind of part: 0 for a field, 1 for the body, 2 for an attachment.
    EXPECT_EQ(e.m_pDlpDetail->location.uiPartKind, c.field ? 0u : c.isBody ? 1u : 2u);
    // Besides the event, a version 3 scan leaves one stored result per part, which the merge at
    // the end of the message uses.
    EXPECT_EQ(Info()->m_vecMultipartResult.size(), 1u);
}

// The unique format changes only the body's name, by adding BODY. An attachment keeps the plain
// CONTENT name even with the option on, and a field name is preceded by HEADER.
INSTANTIATE_TEST_SUITE_P(
    Table, DlpVersion3Names,
    testing::Values(NameCase{"header_field", "subject", 1, false, "MAILBODY:HEADER:subject"},
                    NameCase{"body_unique", nullptr, 1, true, "MAILBODY:BODY:CONTENT"},
                    NameCase{"body", nullptr, 1, false, "MAILBODY:CONTENT"},
                    NameCase{"attachment_unique", nullptr, 0, true, "MAILBODY:CONTENT"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST_F(DlpScan, ScanModeTwoStopsVersionTwoAndEvaluatesNoVersionThreeFilter)
{
    m.Add(qx_fs_ComposeDLPFilter2Option("utf-8", "v2", kBody, "", 0, "T", 0));
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "v3", kBody, "", 0, "T", 0));
    Open();
    // Set on the message after the open; both scans look at it when they run.
    Info()->m_bScanMode2 = 1;
    DlpMatchDetail detail;
    detail.vecTemplates = {Template(1, "T")};
    // The engine is told to match, so the missing events below come from the scan mode and not
    // from a lack of hits.
    Matched({"T"}, &detail);
    qxDebugSet(true, 40);
    qxDebugCaptureStart();
    ScanDLPFilter2("text", 4, Info(), Compiled(), 1, nullptr);
    ScanDLPFilter3("text", 4, Info(), Compiled(), 1, nullptr, 1, 1, 4);
    std::vector<QxDebugLine> lines = qxDebugCaptureTake();
    // Capture and debug level outlast the test, so both are switched back before the first
    // assertion that could end it early.
    qxDebugCaptureStop();
    qxDebugSet(false, 0);
    // One line for two scans: version 2 reports the filter it skips, version 3 writes nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.rfind("Not support, skip this filter #<", 0), 0u) << lines[0].text;
    EXPECT_TRUE(Journal("ScanMemory2").empty());
    // Unlike version 2, version 3 still calls the engine in this mode and passes the mode on as
    // the first of the numbers checked below.
    const std::vector<std::string> calls = Journal("ScanMemory3");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find(",1,1,1,4,,100) = 0"), std::string::npos) << calls[0];  // not supported, class, type, size
    EXPECT_TRUE(Events(0).empty());
    EXPECT_TRUE(Events(1).empty());
}

TEST_F(DlpScan, MissingObjectsStopWithTheirLines)
{
    m.Add(qx_fs_ComposeDLPFilter2Option("utf-8", "v2", kBody, "", 0, "T", 0));
    Open();
    Matched({"T"});
    qxDebugSet(true, 40);
    qxDebugCaptureStart();
    // First a missing text, then a missing message state; both end in the same line before the
    // engine is looked at.
    ScanDLPFilter2(nullptr, 4, Info(), Compiled(), 1, nullptr);
    ScanDLPFilter3("text", 4, nullptr, Compiled(), 1, nullptr, 1, 1, 4);
    // Clears only the option's pointer. The fixture keeps its own, so TearDown can still release
    // the engine.
    m.option->PolicyEngine = nullptr;
    ScanDLPFilter2("text", 4, Info(), Compiled(), 1, nullptr);
    ScanDLPFilter3("text", 4, Info(), Compiled(), 1, nullptr, 1, 1, 4);
    std::vector<QxDebugLine> lines = qxDebugCaptureTake();
    qxDebugCaptureStop();
    qxDebugSet(false, 0);
    std::vector<std::string> texts;
    for (const QxDebugLine& l : lines)
        texts.push_back(l.text.substr(0, l.text.find(" #<")));
    EXPECT_EQ(texts, (std::vector<std::string>{"Invalid argument", "Invalid argument", "PolicyEngine is NULL",
                                               "PolicyEngine is NULL"}));
    EXPECT_TRUE(Journal("ScanMemory").empty());
    EXPECT_TRUE(Events(0).empty());
}

// The section was opened with room for 100 forensic bytes; the override
// grows afterwards and the engine fills all it is offered.
TEST_F(DlpScan, ForensicBufferBoundedByTheCapacityOfTheSection)
{
    m.Add(qx_fs_ComposeDLPFilter2Option("utf-8", "v2", kBody, "", 0, "T", 0));
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "v3", kBody, "", 0, "T", 0));
    Open();
    // The capacity was fixed by the open. Raising the option to 10240 afterwards must not raise
    // the size offered to the engine, or it would write past this buffer.
    ASSERT_EQ(Info()->m_uiForensicCapacity, 100u);
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_MaxForensicDataSize", "10240", Compiled()));
    DlpMatchDetail detail;
    detail.vecTemplates = {Template(1, "T")};
    Matched({"T"}, &detail);
    // The last argument asks the engine to fill the whole room it is offered, which makes the
    // offered size visible as a run of F.
    Forensic("", 0, 1);
    ScanDLPFilter2("text", 4, Info(), Compiled(), 1, nullptr);
    ScanDLPFilter3("text", 4, Info(), Compiled(), 1, nullptr, 1, 1, 4);
    ASSERT_EQ(Journal("ScanMemory2").size(), 1u);
    EXPECT_NE(Journal("ScanMemory2")[0].find(",buffer,100,0)"), std::string::npos) << Journal("ScanMemory2")[0];
    ASSERT_EQ(Journal("ScanMemory3").size(), 1u);
    EXPECT_NE(Journal("ScanMemory3")[0].find(",100,buffer,0,100,"), std::string::npos) << Journal("ScanMemory3")[0];
    ASSERT_EQ(Events(1).size(), 1u);
    const tagQxSActionInfo& e = Info()->m_pSlots[1].vecEvents[0];
    EXPECT_EQ(Text(e.m_strForensicText), std::string(100, 'F'));
    EXPECT_EQ(e.m_uiForensicLength, 100u);
    // The byte behind the 100 filled ones is still 0, so the buffer has one byte more than its
    // capacity as an end mark.
    EXPECT_EQ(Info()->m_pForensicBuffer[100], 0);
}


// The card template of our policy format: a 16-digit entity confirmed by the
// card validator, its items masked but for the first four digits.
const char* const kPciPolicy = R"xml(<Policy>
  <Entity id="1099511627783" name="Card" validator="4" search="0" family="utf8"
          expression="(?&lt;![0-9])([0-9]{16})(?![0-9])"/>
  <Template id="1" name="PCI" matchedElements="1"><Use entity="1099511627783" min="1"/></Template>
  <MaskRule key="1099511627783" mode="0" edge="0" keep="4" symbol="#"/>
</Policy>)xml";

// The whole road with the engine's real matching and merge: no canned answer.
class DlpEndToEnd : public DlpFixture {
protected:
    void LoadPolicy(const char* xml)
    {
        // Has to run before Open, which copies the engine pointer into the option; a later call
        // would leave the option with a released engine.
        Pravix::UninitPolicyEngine(engine);
        engine = Pravix::InitPolicyEngine(xml, 0);
        ASSERT_NE(engine, nullptr);
    }
};

TEST_F(DlpEndToEnd, CardInTheBodyGivesOneMaskedEventAtTheEnd)
{
    LoadPolicy(kPciPolicy);
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "F", kBody, "", kAttachment, "PCI", 0));
    Open();
    const std::string body = "Dear sir,\nmy card is 4111111111111111, thanks.\n";
    ScanDLPFilter3(body.data(), uint32_t(body.size()), Info(), Compiled(), 1, nullptr, 1, 1, int64_t(body.size()));
    // The entity name changes between the scans so that the second part is stored under a location
    // of its own.
    m.Entity("a.doc");
    // It differs from the body's number in the last digit only: the pattern finds it, but the card
    // validator refuses it.
    const std::string attachment = "an invoice without a card: 4111111111111112\n";
    ScanDLPFilter3(attachment.data(), uint32_t(attachment.size()), Info(), Compiled(), 0, nullptr, 1, 1,
                   int64_t(attachment.size()));
    // Both parts are stored, also the attachment in which nothing was found.
    ASSERT_EQ(Info()->m_vecMultipartResult.size(), 2u);

    CFilterDispatcher dispatcher;
    tagSaaSOptor* optor = nullptr;
    ASSERT_TRUE(AllocSaaSOptor(&optor));
    tagQxData record{4, Info()};
    optor->bIsSaaS = 1;
    *optor->ppHandle = &record;
    EXPECT_EQ(dispatcher.NoMoreItems(optor), static_cast<int32_t>(0x01D10000u));
    // The merge consumes the stored results. The second call below therefore returns the same code
    // and finds nothing left to merge, so slot 0 keeps a single event.
    EXPECT_TRUE(Info()->m_vecMultipartResult.empty());
    EXPECT_EQ(dispatcher.NoMoreItems(optor), static_cast<int32_t>(0x01D10000u));
    FreeSaaSOptor(optor);

    ASSERT_EQ(Events(0), (std::vector<std::string>{"MAILBODY:CONTENT"}));
    EXPECT_EQ(Action(0), 1u);
    const tagQxSActionInfo& e = Info()->m_pSlots[0].vecEvents[0];
    EXPECT_EQ(e.m_uiEventKind, 9u);
    // Formatting writes into the event it is given, so the brief and the full text each get their
    // own copy and the stored event stays unformatted.
    tagQxSActionInfo brief(e);
    FormatDlpEventText(brief, Compiled(), false);
    EXPECT_STREQ(brief.pszEventText, "Template:PCI");
    ASSERT_NE(e.m_pDlpDetail, nullptr);
    ASSERT_EQ(e.m_pDlpDetail->vecTemplates.size(), 1u);
    EXPECT_EQ(e.m_pDlpDetail->vecTemplates[0].strName, "PCI");

    tagQxSActionInfo full(e);
    FormatDlpEventText(full, Compiled(), true);
    const std::string xml = full.pszEventText;
    // The policy keeps 4 digits, so the 16-digit number becomes 4111 and twelve mask signs.
    EXPECT_NE(xml.find("MaskedContent=\"4111############\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("4111111111111112"), std::string::npos) << xml;  // the attachment found nothing
    // The checks above have run by now; without the tool only the outside check of the XML is
    // skipped.
    if (!qxtest_HaveTool("xmllint"))
        GTEST_SKIP() << "xmllint is not installed";
    const std::string path = qxtest_ScratchDir("dlp-end-to-end") + "/event.xml";
    qxtest_WriteFile(path, xml);
    int rc = -1;
    // With --noout xmllint prints nothing for well-formed XML, so any output is an error message
    // and appears in the failure.
    EXPECT_EQ(qxtest_Run("xmllint --noout " + qxtest_Quote(path) + " 2>&1", &rc), "");
    EXPECT_EQ(rc, 0);
}

}  // namespace
