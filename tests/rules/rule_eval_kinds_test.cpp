/*
 * Runs the rule evaluators on small composed filters and checks what they leave behind: return
 * value, events, event texts, notification and slot action. A test adds filter holders to a
 * Message, opens it, names the current entity and plants expression hits by tree id, then calls
 * one evaluator or the driver qx_core_ResultEval_evaluate. The driver also keeps a result row per
 * filter, whose found parts and match last from one entity to the next. A filter's position in the
 * Message is its row and its slot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "state/ClassifyInfo.h"
#include "engine/QxLocalClock.h"
#include "engine/QxScanSection.h"
#include "rules/qx_ResultEval.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterHolder.h"
#include "support/rule_eval_support.h"

namespace {

using evaltest::ContentFilter;
using evaltest::Ev;
using evaltest::EventActionsOf;
using evaltest::EventsOf;
using evaltest::EventTexts;
using evaltest::Message;
using evaltest::Notification;
using evaltest::OneHour;
using evaltest::RecordOf;
using evaltest::RuleTest;
using evaltest::SetLocalTime;

constexpr uint32_t kWord = 2004;  // "MS Word"
constexpr uint32_t kPdf = 2005;   // "Adobe PDF"
constexpr uint32_t kExcel = 2001;  // "MS Excel"
constexpr uint32_t kUnknown = 0xFFFFFFFFu;

// The option picks the measured value: 0 the attachment count, 1 the attachment size, 2 and 7 the
// message size. The comparison runs from 1 to 4 as less, equal, not equal, greater, and strip 1
// turns the slot action from 1 into 2.
tagQxSFilterOption* SizeFilter(uint16_t option, uint16_t compare, uint32_t threshold, const std::string& schedule,
                               signed char strip = 0)
{
    return qx_fs_ComposeSizeFilterOption("utf-8", "size", option, schedule.c_str(), compare, threshold, strip);
}

// A type list of file category ids.
void SetTypes(tagQxSTypeEntry& list, const std::vector<uint32_t>& ids)
{
    qx_fs_FreeTypeEntry(list);
    if (ids.empty())
        return;
    list.items = static_cast<uint32_t*>(std::malloc(ids.size() * sizeof(uint32_t)));
    std::copy(ids.begin(), ids.end(), list.items);
    list.count = static_cast<int32_t>(ids.size());
}

// The detect value chooses how name and type combine, mode how the type is held against the list.
// The ids go into the finished record, since the composer is called without them, and a failed
// compose returns null with nothing written.
tagQxSFilterOption* AttachmentFilter(uint16_t detect, uint16_t mode, const std::vector<uint32_t>& types,
                                     const char* expressions, signed char strip = 0)
{
    tagQxSFilterOption* holder =
        qx_fs_ComposeAttachmentFilterOption("utf-8", "att", detect, mode, nullptr, 0, 0, expressions, strip);
    if (holder)
        SetTypes(RecordOf<tagQxSAttachmentFilter>(holder)->fDataTypeConfig.vec_uiSubformatId, types);
    return holder;
}

// A part is switched on only when its text is not empty. The texts are dereferenced here, so pass
// "" rather than null to leave one out.
tagQxSFilterOption* StandardFilter(const char* subject, const char* body, const char* fileName,
                                   uint16_t sizeEnabled = 0, uint16_t compare = 4, uint32_t threshold = 0)
{
    return qx_fs_ComposeRivazidiFilterOption("utf-8", "std", sizeEnabled, compare, threshold, 0, subject,
                                             *subject ? 1 : 0, 0, body, *body ? 1 : 0, 0, fileName,
                                             *fileName ? 1 : 0);
}

// ---- Size filters ----

TEST_F(RuleTest, SizeFiltersCompareEveryWayTheyCan)
{
    const std::string monday11 = OneHour(1, 11);
    const char* tags[] = {"<<<ATTNM>>>", "<<<ATTSZ>>>", "<<<MSGSZ>>>", "<<<MSGSZ>>>"};
    const uint16_t options[] = {0, 1, 2, 7};
    const char* comparisons[] = {"<<<LT>>> 1000", "<<<ET>>> 1000", "<<<NE>>> 1000", "<<<GT>>> 1000"};
    // Per comparison, whether below, equal and above match.
    const bool matches[4][3] = {{true, false, false}, {false, true, false}, {true, false, true}, {false, false, true}};
    const uint32_t values[] = {999, 1000, 1001};
    const char* templates[] = {"n8(%s)", "s7(%s,report.pdf)", "m6(%s)", "m6(%s)"};
    for (int o = 0; o < 4; ++o) {
        for (uint16_t compare = 1; compare <= 4; ++compare) {
            for (int v = 0; v < 3; ++v) {
                SCOPED_TRACE(testing::Message() << "option " << options[o] << " compare " << compare << " value "
                                                << values[v]);
                Message m;
                m.Add(SizeFilter(options[o], compare, 1000, monday11));
                // Puts the tested value where the option reads it: the attachment count for option
                // 0, the message size for 2 and 7, the entity size below for 1.
                m.Open(options[o] == 0 ? 5000 : values[v], options[o] == 0 ? values[v] : 3);
                const bool body = options[o] != 1;
                if (!body)
                    m.Entity("report.pdf", values[v]);
                const auto* record = RecordOf<tagQxSSizeFilter>(m.holders[0]);
                const int32_t got = _evalSizeFilter(m.info, record, 0, body ? 1 : 0);
                ASSERT_EQ(got, matches[compare - 1][v] ? 1 : 0);
                if (!got) {
                    EXPECT_TRUE(EventsOf(m.info, 0).empty());
                    continue;
                }
                const std::string part = std::to_string(values[v]) + comparisons[compare - 1];
                EXPECT_EQ(EventsOf(m.info, 0),
                          (std::vector<Ev>{{body ? "MAILBODY" : "report.pdf", tags[o] + part, 0, 0}}));
                // The part number follows the measured quantity, because the template of each kind
                // reads its own part: 7 count, 6 attachment size, 5 message size.
                const uint32_t kind = o == 0 ? 7 : o == 1 ? 6 : 5;
                EXPECT_STREQ(m.info->GetMessagePart(kind).data, part.c_str());
                char text[128];
                std::snprintf(text, sizeof text, templates[o], part.c_str());
                EXPECT_EQ(EventTexts(m.info), std::vector<std::string>{text});
                EXPECT_EQ(Notification(m.info, 0),
                          std::string("Z4<Message Size Filter|NOT MODIFY>{") + text + "}");
                EXPECT_EQ(m.info->m_pSlots[0].uiAction, 1u);
            }
        }
        // Only the entity the option measures is evaluated; any other
        // option is measured as the message size for every entity.
        Message m;
        // Threshold 10 is below both 5000 and 50, so a result of 0 can come only from the kind of
        // entity.
        m.Add(SizeFilter(options[o], 4, 10, monday11));
        m.Open(5000, 50);
        m.Entity(options[o] == 1 ? "MAILBODY" : "a.zip", 5000);
        EXPECT_EQ(_evalSizeFilter(m.info, RecordOf<tagQxSSizeFilter>(m.holders[0]), 0, options[o] == 1 ? 1 : 0),
                  options[o] == 7 ? 1 : 0);
    }
}

TEST_F(RuleTest, SizeFiltersApplyOnlyInsideTheirSchedule)
{
    Message m;
    m.Add(SizeFilter(2, 4, 1000, OneHour(1, 11), 1));
    m.Open(2000);
    const auto* record = RecordOf<tagQxSSizeFilter>(m.holders[0]);
    m.info->m_vecMatchedText.push_back("earlier");

    SetLocalTime(1, 12, 0);
    EXPECT_EQ(_evalSizeFilter(m.info, record, 0, 1), 0);
    // The event texts are dropped only once the schedule allows the filter.
    EXPECT_EQ(EventTexts(m.info), std::vector<std::string>{"earlier"});
    qx_SetLocalClock(evaltest::BrokenClock);
    EXPECT_EQ(_evalSizeFilter(m.info, record, 0, 1), 0);

    SetLocalTime(1, 11, 59);
    // 11:59 still lies in the hour. The text "earlier" is gone from the notification, because the
    // evaluator emptied the list before adding its own.
    EXPECT_EQ(_evalSizeFilter(m.info, record, 0, 1), 1);
    EXPECT_EQ(Notification(m.info, 0), "Z4<Message Size Filter|STRIP>{m6(2000<<<GT>>> 1000)}");
    EXPECT_EQ(m.info->m_pSlots[0].uiAction, 2u);
}

TEST_F(RuleTest, AttachmentSizeOfAMemberCanBeItsTopLevelAttachments)
{
    Message m;
    m.Add(SizeFilter(1, 4, 1000, "ALLON"));
    m.Open();
    const auto* record = RecordOf<tagQxSSizeFilter>(m.holders[0]);
    m.Entity("inner.txt", 10);
    // The entity has size 10 and the top-level attachments 5000, on either side of the limit of
    // 1000, so the result tells which one was compared.
    m.info->m_iAttachmentSize = 5000;
    EXPECT_EQ(_evalSizeFilter(m.info, record, 0, 0), 0);
    // Depth 0 switches to the top-level size, and has to work on a message that is already open.
    SetScanOptionOverride(nullptr, "AttachmentSizeScanDepth", "0", m.option->m_pQxScanOption);
    EXPECT_EQ(_evalSizeFilter(m.info, record, 0, 0), 1);
    EXPECT_EQ(EventsOf(m.info, 0), (std::vector<Ev>{{"inner.txt", "<<<ATTSZ>>>5000<<<GT>>> 1000", 0, 0}}));
    // Without the content the attachment size is not compared.
    m.info->m_bNoContent = 1;
    EXPECT_EQ(_evalSizeFilter(m.info, record, 0, 0), 0);
}

// ---- Content filters ----

TEST_F(RuleTest, ContentFiltersAddTheWeightsOfWhatHolds)
{
    Message m;
    // Flag 1 looks at the body and 2 at the subject; the weights must reach 7, here 3 + 4.
    m.Add(ContentFilter({{"alpha", 3}, {"beta", 4}}, 1 | 2, 7));
    m.Open();
    m.SetFields({"subject"}, {{1}});
    const auto* record = RecordOf<tagQxSContentFilter>(m.holders[0]);
    const QxHeaderList headers = {{"subject", "alpha"}};
    const uint32_t alpha = m.IdOf(m.Tree(0, 0, 0), "alpha");
    const uint32_t beta = m.IdOf(m.Tree(0, 0, 1), "beta");

    m.Hit(false, alpha, 0, 5);
    EXPECT_EQ(_evalContentFilter(m.info, record, 0, 1, headers, m.holders[0]), 0);
    EXPECT_EQ(m.info->m_pSlots[0].uiAction, 0u);
    // The alpha hit is still planted, so 3 + 4 = 7 now meets the limit. The notification names
    // alpha once: the failed run before left no text behind.
    m.Hit(false, beta, 6, 4);
    EXPECT_EQ(_evalContentFilter(m.info, record, 0, 1, headers, m.holders[0]), 1);
    EXPECT_EQ(Notification(m.info, 0),
              "C1<Advanced Content Filter|NOT MODIFY>{e10(alpha@MAILBODY:CONTENT)e10(beta@MAILBODY:CONTENT)}");

    // 3 in the subject and 3 in the body reach 6, not 7; beta alone in the
    // subject and the body gives 8.
    m.OpenAgain();
    m.Hit(true, alpha, 0, 5, 0, 3, 0);
    m.Hit(false, alpha, 0, 5);
    EXPECT_EQ(_evalContentFilter(m.info, record, 0, 1, headers, m.holders[0]), 0);
    m.OpenAgain();
    m.Hit(true, beta, 0, 4, 0, 3, 0);
    m.Hit(false, beta, 0, 4);
    EXPECT_EQ(_evalContentFilter(m.info, record, 0, 1, headers, m.holders[0]), 1);
}

TEST_F(RuleTest, AScoreBeyondTheSignedRangeNeverMatches)
{
    Message m;
    // 2147483648 is one above the largest signed 32-bit number. Taken as signed it is negative and
    // stays below the limit of 1, although the expression was hit.
    m.Add(ContentFilter({{"alpha", 0x80000000u}}, 1, 1));
    m.Open();
    m.Hit(false, m.IdOf(m.Tree(0), "alpha"), 0, 5);
    EXPECT_EQ(_evalContentFilter(m.info, RecordOf<tagQxSContentFilter>(m.holders[0]), 0, 1, {}, m.holders[0]), 0);
}

TEST_F(RuleTest, ContentFiltersLookOnlyAtTheirParts)
{
    Message m;
    // Attachment content only.
    m.Add(ContentFilter({{"alpha"}}, 0, 1, 5, 1, "", 1));
    m.Open();
    const auto* record = RecordOf<tagQxSContentFilter>(m.holders[0]);
    m.Hit(false, m.IdOf(m.Tree(0), "alpha"), 0, 5);
    EXPECT_EQ(_evalContentFilter(m.info, record, 0, 1, {}, m.holders[0]), 0);
    m.Entity("a.txt");
    m.info->m_bNoContent = 1;
    EXPECT_EQ(_evalContentFilter(m.info, record, 0, 0, {}, m.holders[0]), 0);
    m.info->m_bNoContent = 0;
    EXPECT_EQ(_evalContentFilter(m.info, record, 0, 0, {}, m.holders[0]), 1);
    EXPECT_EQ(EventsOf(m.info, 0), (std::vector<Ev>{{"a.txt:CONTENT", "<<<EXPSN>>>alpha", 0, 5}}));
}

// ---- Attachment filters ----

// Per detect option, the result for: with content, then without it; in
// each, the type in the list, out of it, unknown; in each, the name not
// matched, matched.
struct AttachmentCase {
    uint16_t detect;
    const char* results;
};

TEST_F(RuleTest, AttachmentFiltersCombineNamesAndTrueTypes)
{
    // Reading the strings: 0 goes by name alone, 1 by listed type alone, 2 needs either, 3 needs
    // both, 4 goes by type and falls back on the name when the type is unknown, 5 matches nothing.
    // Without the content a listed type no longer counts; 3 then passes on the name alone, while 4
    // still asks for an unknown type.
    const AttachmentCase cases[] = {{0, "010101010101"}, {1, "110000000000"}, {2, "110101010101"},
                                    {3, "010000010101"}, {4, "110001000001"}, {5, "000000000000"}};
    const uint32_t types[] = {kWord, kPdf, kUnknown};
    for (const AttachmentCase& c : cases) {
        Message m;
        m.Add(AttachmentFilter(c.detect, 1, {kWord}, "evil"));
        m.Open();
        const auto* record = RecordOf<tagQxSAttachmentFilter>(m.holders[0]);
        const uint32_t evil = m.IdOf(m.Tree(0), "evil");
        for (int i = 0; i < 12; ++i) {
            const bool noContent = i >= 6;
            // Case 7 gives no content (7 >= 6), the listed type (7 / 2 = 3, 3 % 3 = 0) and, being
            // odd, a matched name.
            const uint32_t type = types[(i / 2) % 3];
            const bool named = i % 2;
            SCOPED_TRACE(testing::Message() << "detect " << c.detect << " case " << i);
            m.OpenAgain();
            m.Entity("evil.doc", 100, type);
            m.info->m_bNoContent = noContent;
            if (named)
                m.Hit(true, evil, 0, 4);
            const int32_t got = _evalAttachmentFilter(m.info, record, 0, 0, {}, m.holders[0]);
            EXPECT_EQ(got, c.results[i] - '0');
            // Each half that holds leaves its event even if the whole filter fails: detect 3 in
            // case 0 returns 0 but keeps the type event. The name's event comes first.
            const bool typeEvent = c.detect != 0 && !noContent && type == kWord;
            std::vector<Ev> events;
            if (named && c.detect != 1)
                events.push_back({"evil.doc:HEADER", "<<<EXPSN>>>evil", 0, 4});
            if (typeEvent)
                events.push_back({"evil.doc", "<<<FTYPE>>>MS Word<<<IN SELECT>>>", 0, 0});
            EXPECT_EQ(EventsOf(m.info, 0), events);
            if (got) {
                EXPECT_EQ(Notification(m.info, 0).rfind("A2<Message Attachment Filter|NOT MODIFY>{", 0), 0u);
            }
        }
        // The body is never an attachment.
        m.OpenAgain();
        m.Hit(true, evil, 0, 4);
        EXPECT_EQ(_evalAttachmentFilter(m.info, record, 0, 1, {}, m.holders[0]), 0);
    }
}

TEST_F(RuleTest, TrueTypeTextsByMode)
{
    // Mode 0 accepts a type whatever the list, 1 needs it in the list, 2 needs it outside, where
    // an unknown type counts as outside. Mode 3 adds no remark about the list.
    struct Row {
        uint16_t mode;
        uint32_t type;
        const char* rule;  // NULL: not found
    } rows[] = {{0, kPdf, "<<<FTYPE>>>Adobe PDF<<<ALWAYS>>>"},
                {1, kWord, "<<<FTYPE>>>MS Word<<<IN SELECT>>>"},
                {1, kPdf, nullptr},
                {2, kPdf, "<<<FTYPE>>>Adobe PDF<<<NOT IN SELECT>>>"},
                {2, kUnknown, "<<<FTYPE>>>unknown type<<<NOT IN SELECT>>>"},
                {2, kWord, nullptr},
                {3, kWord, "<<<FTYPE>>>MS Word"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " type " << r.type);
        Message m;
        m.Add(AttachmentFilter(1, r.mode, {kWord}, "evil"));
        m.Open();
        m.Entity("x.bin", 10, r.type);
        EXPECT_EQ(_evalAttachmentFilter(m.info, RecordOf<tagQxSAttachmentFilter>(m.holders[0]), 0, 0, {},
                                        m.holders[0]),
                  r.rule ? 1 : 0);
        if (!r.rule) {
            EXPECT_TRUE(EventsOf(m.info, 0).empty());
            continue;
        }
        EXPECT_EQ(EventsOf(m.info, 0), (std::vector<Ev>{{"x.bin", r.rule, 0, 0}}));
        // Cuts off the leading FTYPE tag: 3 + 5 + 3 = 11 characters. The event text carries only
        // what follows.
        const std::string text = std::string(r.rule).substr(11);
        EXPECT_EQ(EventTexts(m.info), std::vector<std::string>{"t9(" + text + ",x.bin)"});
    }
}

TEST_F(RuleTest, ExceptionModeFiresForANameNoExpressionMatches)
{
    Message m;
    // The tab separates two expressions, a and b. The event lists both, each with a tab after it.
    m.Add(AttachmentFilter(0, 3, {}, "a\tb"));
    m.Open();
    const auto* record = RecordOf<tagQxSAttachmentFilter>(m.holders[0]);
    m.Entity("x.exe");
    EXPECT_EQ(_evalAttachmentFilter(m.info, record, 0, 0, {}, m.holders[0]), 1);
    EXPECT_EQ(EventsOf(m.info, 0), (std::vector<Ev>{{"x.exe", "<<<FTYPE>>>a\tb\t<<<EXCEPT>>>", 0, 0}}));
    EXPECT_EQ(Notification(m.info, 0), "A2<Message Attachment Filter|NOT MODIFY>{t9(a\tb\t<<<EXCEPT>>>,x.exe)}");
    // A name that matches: no event of the expression, no match.
    m.OpenAgain();
    m.Entity("a.exe");
    m.Hit(true, m.IdOf(m.Tree(0, 0, 0), "a"), 0, 1);
    EXPECT_EQ(_evalAttachmentFilter(m.info, record, 0, 0, {}, m.holders[0]), 0);
    EXPECT_TRUE(EventsOf(m.info, 0).empty());
}

TEST_F(RuleTest, PlaceholdersInAttachmentNamesAreExpandedByTheLaterPasses)
{
    Message m;
    m.Add(AttachmentFilter(0, 3, {}, "zzz"));
    m.Open();
    // The attachment name goes in before %CRLF% and %action% are replaced, so both marks inside it
    // turn into a line break and NOT MODIFY. Changing the order of the passes would change this
    // text.
    m.Entity("a%CRLF%b%action%.exe");
    EXPECT_EQ(_evalAttachmentFilter(m.info, RecordOf<tagQxSAttachmentFilter>(m.holders[0]), 0, 0, {},
                                    m.holders[0]),
              1);
    EXPECT_EQ(Notification(m.info, 0),
              "A2<Message Attachment Filter|NOT MODIFY>{t9(zzz\t<<<EXCEPT>>>,a\nbNOT MODIFY.exe)}");
}

TEST_F(RuleTest, EmbeddedObjectTypes)
{
    // The embedded types are held against their own list of Word and Excel. In the first row PDF
    // is passed over and Excel found; in mode 2 the text says "unknown type" without naming the
    // PDF.
    struct Row {
        uint32_t oleMode;
        std::vector<int32_t> embedded;
        const char* rule;
    } rows[] = {{1, {kPdf, kExcel}, "<<<OLEFTYPE>>>MS Excel<<<IN SELECT>>>"},
                {1, {kPdf}, nullptr},
                {2, {kPdf}, "<<<OLEFTYPE>>>unknown type<<<NOT IN SELECT>>>"},
                {2, {kExcel}, nullptr}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.oleMode);
        Message m;
        // By type only, and the entity's own type is not selected.
        m.Add(AttachmentFilter(1, 1, {kWord}, "x"));
        auto* record = RecordOf<tagQxSAttachmentFilter>(m.holders[0]);
        SetTypes(record->fDataTypeConfig.vec_uiSubformatId_inOLE, {kWord, kExcel});
        record->fDataTypeConfig.eApply2Data_inOLE = r.oleMode;
        m.Open();
        m.Entity("embedded", 10, kPdf);
        m.info->m_vecOleFileTypeID = r.embedded;
        // PDF is not in the entity's list, which holds only kWord, and until m_bInOleEmbed is set
        // the embedded types are not looked at.
        EXPECT_EQ(_evalAttachmentFilter(m.info, record, 0, 0, {}, m.holders[0]), 0);
        m.info->m_bInOleEmbed = 1;
        EXPECT_EQ(_evalAttachmentFilter(m.info, record, 0, 0, {}, m.holders[0]), r.rule ? 1 : 0);
        if (r.rule) {
            EXPECT_EQ(EventsOf(m.info, 0), (std::vector<Ev>{{"embedded", r.rule, 0, 0}}));
        }
    }
}

TEST_F(RuleTest, AFindingWithoutEventTextMatchesWithoutNotification)
{
    // An empty template yields no event text. The filter still returns 1 and records its event,
    // but the notification builder has nothing to insert and leaves the slot with action 0, so
    // action 0 does not prove that nothing matched.
    templates.fileType.clear();
    evaltest::PublishTemplates(templates);
    Message m;
    m.Add(AttachmentFilter(1, 0, {}, "x"));
    m.Open();
    m.Entity("a.bin", 1, kPdf);
    EXPECT_EQ(_evalAttachmentFilter(m.info, RecordOf<tagQxSAttachmentFilter>(m.holders[0]), 0, 0, {},
                                    m.holders[0]),
              1);
    EXPECT_EQ(EventsOf(m.info, 0).size(), 1u);
    EXPECT_EQ(Notification(m.info, 0), "");
    EXPECT_EQ(m.info->m_pSlots[0].uiAction, 0u);
}

// ---- Standard filters ----

class RuleEvalStandard : public RuleTest {
protected:
    // The field order makes index 0 the subject in the hits below. A size of 3000 lies above the
    // threshold of 1000 used by the test with a size part.
    void Open(tagQxSFilterOption* holder)
    {
        m.Add(holder);
        m.Open(3000);
        m.SetFields({"subject", "content-type/name"}, {{1, 0}});
    }
    // Returns the bits of the parts found so far: 1 subject, 2 body, 4 attachment name, 8 size.
    // The driver's own 0 only means that it ran through; a match is read from uiMatched.
    uint32_t Evaluate(uint8_t body, uint32_t pass = 0)
    {
        EXPECT_EQ(qx_core_ResultEval_evaluate(m.info, body, headers, pass, 0), 0);
        return m.Section()->pResultRows[0].uiPartsFound;
    }

    Message m;
    const QxHeaderList headers = {{"subject", "hello there"}};
};

TEST_F(RuleEvalStandard, SubjectAndBodyCompleteTheFilterTogether)
{
    Open(StandardFilter("hello", "world", ""));
    // The flags say which parts are asked for: 0x1 subject, 0x2 body, and in the next test 0x300
    // for the attachment name.
    EXPECT_EQ(m.holders[0]->uiScanFlags & 0x303u, 0x3u);
    const uint32_t hello = m.IdOf(m.Tree(0, 1), "hello");
    const uint32_t world = m.IdOf(m.Tree(0, 2), "world");
    m.Hit(true, hello, 0, 5, 0, 3, 0);
    EXPECT_EQ(Evaluate(1), 1u);
    EXPECT_EQ(m.Section()->pResultRows[0].uiMatched, 0u);
    EXPECT_EQ(m.info->m_pSlots[0].uiAction, 0u);

    // Another message: subject and body text.
    m.OpenAgain(3000);
    m.Hit(true, hello, 0, 5, 0, 3, 0);
    m.Hit(false, world, 4, 5);
    EXPECT_EQ(Evaluate(1), 3u);
    EXPECT_EQ(m.Section()->pResultRows[0].uiMatched, 1u);
    EXPECT_EQ(m.info->m_pSlots[0].uiAction, 1u);
    EXPECT_EQ(EventActionsOf(m.info, 0), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(Notification(m.info, 0),
              "S3<General Content Filter|NOT MODIFY>{e10(hello@MAILBODY:HEADER)e10(world@MAILBODY:CONTENT)}");
}

TEST_F(RuleEvalStandard, PartsAccumulateOverEntities)
{
    Open(StandardFilter("hello", "", "setup"));
    EXPECT_EQ(m.holders[0]->uiScanFlags & 0x303u, 0x301u);
    m.Hit(true, m.IdOf(m.Tree(0, 1), "hello"), 0, 5, 0, 3, 0);
    EXPECT_EQ(Evaluate(1), 1u);
    // The attachment name, scanned as a field without index.
    m.Entity("setup.exe");
    // Drops the hits of the body, so that the subject bit below can come only from the row.
    resetMatchInfoLists(m.Section());
    m.Hit(true, m.IdOf(m.Tree(0, 3), "setup"), 0, 5, 0, 3, -1);
    EXPECT_EQ(Evaluate(0, 1), 1u);  // not in a later separator pass
    // 1 | 4 = 5: the bit from the body joins that of the attachment. The texts do not last like
    // the bits, so the notification names only setup.
    EXPECT_EQ(Evaluate(0), 5u);
    EXPECT_EQ(m.info->m_pSlots[0].uiAction, 1u);
    EXPECT_EQ(Notification(m.info, 0), "S3<General Content Filter|NOT MODIFY>{e10(setup@setup.exe:HEADER)}");
}

TEST_F(RuleEvalStandard, TheDetectedTextRepeatsEarlierExpressions)
{
    Open(StandardFilter("hello\tthere", "", ""));
    m.Hit(true, m.IdOf(m.Tree(0, 1, 0), "hello"), 0, 5, 0, 3, 0);
    m.Hit(true, m.IdOf(m.Tree(0, 1, 1), "there"), 6, 5, 1, 3, 0);
    EXPECT_EQ(Evaluate(1), 1u);
    // The event texts are taken over after each expression: hello after the first, hello and there
    // after the second. Joined, that is hello, hello, there.
    EXPECT_EQ(Notification(m.info, 0), "S3<General Content Filter|NOT MODIFY>{e10(hello@MAILBODY:HEADER)"
                                       "e10(hello@MAILBODY:HEADER)e10(there@MAILBODY:HEADER)}");
}

TEST_F(RuleEvalStandard, AHeaderOnlyMessageCountsItsContentAsFound)
{
    Open(StandardFilter("", "world", "", 1, 4, 1000));
    m.info->m_bNoContent = 1;
    // 8 + 2 = 0xA: the size is above 1000, while the body counts as found although no hit was
    // planted. Without that bit a filter on body text would stay incomplete for such a message.
    // Only the size leaves an event.
    EXPECT_EQ(Evaluate(1), 0xAu);
    EXPECT_EQ(EventsOf(m.info, 0), (std::vector<Ev>{{"MAILBODY", "<<<MSGSZ>>>3000<<<GT>>> 1000", 0, 0}}));
    EXPECT_EQ(Notification(m.info, 0), "S3<General Content Filter|NOT MODIFY>{m6(3000<<<GT>>> 1000)}");
}

TEST_F(RuleTest, AStandardFilterNeedsAPart)
{
    tagQxSRivazidiFilter record{};
    EXPECT_FALSE(_isRivazidiFilterComplete(&record, 0xF, 0));
    record.fSizeThreshold.bEnableThreshold = 1;
    // With the size part on, bit 8 has to be there; 0x7 is everything but that bit.
    EXPECT_FALSE(_isRivazidiFilterComplete(&record, 0x7, 0x303));
    EXPECT_TRUE(_isRivazidiFilterComplete(&record, 0x8, 0));
    record.fSizeThreshold.bEnableThreshold = 0;
    // Either 0x100 or 0x200 asks for the attachment name, bit 4: 0x3 lacks it, 0x4 has it.
    EXPECT_FALSE(_isRivazidiFilterComplete(&record, 0x3, 0x200));
    EXPECT_TRUE(_isRivazidiFilterComplete(&record, 0x4, 0x100));
    EXPECT_FALSE(_isRivazidiFilterComplete(nullptr, 0xF, 0x303));
}

// ---- Spam filters ----

TEST_F(RuleTest, SpamFiltersTakeTheFirstImportedFilterThatMatches)
{
    Message m;
    // Only the third can match: 2000 is below 100000 and "never" gets no hit, so the first two sub
    // rows must stay at 0.
    tagQxSFilterOption* imported[] = {SizeFilter(2, 4, 100000, "ALLON"), StandardFilter("", "never", ""),
                                      ContentFilter({{"cheap"}}, 1, 1, 5, 1, "", 0, 1)};
    tagQxSFilterOption* spam = evaltest::SpamFilter({imported[0], imported[1], imported[2]});
    ASSERT_NE(spam, nullptr);
    m.Add(ContentFilter({{"first"}}));
    m.Add(spam);
    m.Open(2000);
    // The expression id belongs to the imported filter's own tree, so it is looked up through that
    // record and not by position in the message.
    const uint32_t cheap =
        m.IdOf(RecordOf<tagQxSContentFilter>(imported[2])->pExpTreeSet->slots[0]->trees[0], "cheap");
    m.Hit(false, cheap, 3, 5);

    EXPECT_EQ(qx_core_ResultEval_evaluate(m.info, 1, {}, 0, 0), 0);
    const QxScanResultRow& row = m.Section()->pResultRows[1];
    EXPECT_EQ(row.uiMatched, 1u);
    EXPECT_EQ(row.uiAction, 2u);
    // The count stays 0 although the sub rows exist, so they are read by the number of imported
    // filters, here three.
    EXPECT_EQ(row.uiSubRowCount, 0u);
    ASSERT_NE(row.pSubRows, nullptr);
    EXPECT_EQ(row.pSubRows[0].uiMatched, 0u);
    EXPECT_EQ(row.pSubRows[1].uiMatched, 0u);
    EXPECT_EQ(row.pSubRows[2].uiMatched, 1u);
    EXPECT_EQ(m.info->m_pSlots[1].uiAction, 2u);
    EXPECT_EQ(EventsOf(m.info, 1), (std::vector<Ev>{{"MAILBODY:CONTENT", "<<<EXPSN>>>cheap", 3, 5}}));
    EXPECT_EQ(EventActionsOf(m.info, 1), std::vector<uint32_t>{2});
    EXPECT_EQ(Notification(m.info, 1), "C1<Advanced Content Filter|STRIP>{e10(cheap@MAILBODY:CONTENT)}");
    EXPECT_TRUE(EventsOf(m.info, 0).empty());

    // A matched spam filter is not evaluated again.
    EXPECT_EQ(qx_core_ResultEval_evaluate(m.info, 1, {}, 0, 0), 0);
    EXPECT_EQ(EventsOf(m.info, 1).size(), 1u);
}

TEST_F(RuleTest, ASpamSizeFilterIgnoresTheNestedFlag)
{
    Message m;
    // Option 7 measures the message size for an attachment too, so 2000 is above 10 in both
    // filters and only the nested flag can part them: it holds back the plain size filter, not the
    // imported one.
    m.Add(SizeFilter(7, 4, 10, "ALLON"));
    m.Add(evaltest::SpamFilter({SizeFilter(7, 4, 10, "ALLON")}));
    m.Open(2000);
    m.Entity("member.txt");
    EXPECT_EQ(qx_core_ResultEval_evaluate(m.info, 0, {}, 0, QX_EVAL_ENTITY_NESTED), 0);
    EXPECT_EQ(m.Section()->pResultRows[0].uiMatched, 0u);
    EXPECT_EQ(m.Section()->pResultRows[1].uiMatched, 1u);
}

// ---- The driver ----

TEST_F(RuleTest, AnUnknownOptionTypeEndsTheEvaluation)
{
    Message m;
    m.Add(ContentFilter({{"alpha"}}));
    m.Add(ContentFilter({{"alpha"}}));
    m.Add(ContentFilter({{"alpha"}}));
    m.Open();
    m.HitEvery("alpha", 0, 5);
    m.holders[1]->eOptionType = 3;
    EXPECT_EQ(qx_core_ResultEval_evaluate(m.info, 1, {}, 0, 0), -1);
    m.holders[1]->eOptionType = QX_FS_OPTION_CONTENT;
    // The result from before the failure is kept: -1 does not undo earlier rows.
    EXPECT_EQ(m.Section()->pResultRows[0].uiMatched, 1u);
    EXPECT_EQ(m.Section()->pResultRows[2].uiMatched, 0u);
    EXPECT_EQ(qx_core_ResultEval_evaluate(nullptr, 1, {}, 0, 0), -1);
}

TEST_F(RuleTest, EachKindRunsInItsPassesAndEntities)
{
    Message m;
    m.Add(SizeFilter(7, 4, 10, "ALLON"));
    m.Add(AttachmentFilter(0, 3, {}, "zzz"));
    m.Add(ContentFilter({{"alpha"}}, 1, 1, 5, 1, "", 1, 0, ";"));
    m.Add(ContentFilter({{"alpha"}}, 1 | 0, 1, 5, 1, "", 1));
    m.Open(2000);
    // The separator's index is also the number of its pass, used as 1 below.
    ASSERT_EQ(m.option->FindSeparatorIndex(";"), 1);
    m.HitEvery("alpha", 0, 5);
    const QxScanResultRow* rows = m.Section()->pResultRows;

    // A nested entity: no size filter; pass 0: the content filter of ";" waits.
    m.Entity("a.txt");
    EXPECT_EQ(qx_core_ResultEval_evaluate(m.info, 0, {}, 0, QX_EVAL_ENTITY_NESTED), 0);
    EXPECT_EQ(rows[0].uiMatched, 0u);
    EXPECT_EQ(rows[1].uiMatched, 1u);
    EXPECT_EQ(rows[2].uiMatched, 0u);
    EXPECT_EQ(rows[3].uiMatched, 1u);
    EXPECT_EQ(EventsOf(m.info, 1).size(), 1u);

    // Pass 1: only the content filter of ";"; the exception-mode filter and
    // the size filter belong to pass 0.
    EXPECT_EQ(qx_core_ResultEval_evaluate(m.info, 0, {}, 1, 0), 0);
    EXPECT_EQ(rows[0].uiMatched, 0u);
    EXPECT_EQ(rows[2].uiMatched, 1u);
    EXPECT_EQ(EventsOf(m.info, 1).size(), 1u);

    // Another attachment: the exception-mode filter runs again.
    m.Entity("b.txt");
    // Size now matches, as the entity is not nested and the pass is 0. Unlike the spam filter
    // above, the exception-mode filter is not skipped after a match: another attachment can add
    // its own event.
    EXPECT_EQ(qx_core_ResultEval_evaluate(m.info, 0, {}, 0, 0), 0);
    EXPECT_EQ(EventsOf(m.info, 1).size(), 2u);
    EXPECT_EQ(rows[0].uiMatched, 1u);
    EXPECT_EQ(m.info->m_pSlots[0].uiAction, 1u);
}

}  // namespace
