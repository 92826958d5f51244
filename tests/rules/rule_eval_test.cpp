#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "state/ClassifyInfo.h"
#include "engine/QxLocalClock.h"
#include "rules/qx_ResultEval.h"
#include "int_common/src/QxError.h"
#include "platform/qxdebug/qxDebug.h"
#include "options/OptionTable.h"
#include "support/qx_tool.h"
#include "support/rule_eval_support.h"

namespace {

using evaltest::ContentFilter;
using evaltest::Ev;
using evaltest::EventsOf;
using evaltest::Expr;
using evaltest::Message;
using evaltest::RecordOf;
using evaltest::RuleTest;

// ---- Evaluation stack ----

bool FailEveryGrowth(uint32_t)
{
    return true;
}

TEST(RuleEvalStack, KeepsOrderAcrossGrowthAndAnswersZeroWhenEmpty)
{
    QxU32Stack stack;
    ASSERT_TRUE(QxU32Stack_Init(&stack, 64));
    EXPECT_TRUE(QxU32Stack_IsEmpty(&stack));
    EXPECT_EQ(QxU32Stack_Pop(&stack), 0u);
    EXPECT_EQ(QxU32Stack_Top(&stack), 0u);
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_TRUE(QxU32Stack_Push(&stack, i));
    EXPECT_EQ(QxU32Stack_Size(&stack), 300u);
    EXPECT_EQ(stack.capacity, 512u);
    EXPECT_EQ(QxU32Stack_Top(&stack), 299u);
    for (uint32_t i = 300; i-- > 0;)
        ASSERT_EQ(QxU32Stack_Pop(&stack), i);
    EXPECT_TRUE(QxU32Stack_IsEmpty(&stack));
    QxU32Stack_Free(&stack);
}

TEST(RuleEvalStack, AFailedGrowthKeepsWhatWasThere)
{
    QxU32Stack stack;
    ASSERT_TRUE(QxU32Stack_Init(&stack, 64));
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_TRUE(QxU32Stack_Push(&stack, i));
    QxU32Stack_SetAllocFault(FailEveryGrowth);
    EXPECT_FALSE(QxU32Stack_Push(&stack, 64));
    QxU32Stack_SetAllocFault(nullptr);
    EXPECT_EQ(QxU32Stack_Size(&stack), 64u);
    EXPECT_EQ(QxU32Stack_Top(&stack), 63u);
    QxU32Stack_Free(&stack);

    QxU32Stack_SetAllocFault(FailEveryGrowth);
    EXPECT_FALSE(QxU32Stack_Init(&stack, 1000));
    QxU32Stack_SetAllocFault(nullptr);
}

// ---- The expression walk ----

struct HitSpec {
    const char* word;
    bool header;
    uint32_t wordIndex;
    uint32_t offset;
    uint32_t length;
};

struct WalkCase {
    const char* name;
    const char* expression;
    int parts;
    bool adv;
    std::vector<HitSpec> hits;  // oldest first
    uint32_t bits;
    std::vector<Ev> events;
};

const char* kContent = "MAILBODY:CONTENT";

class RuleEvalWalk : public RuleTest, public testing::WithParamInterface<WalkCase> {};

TEST_P(RuleEvalWalk, GivesTheBitsAndTheEvents)
{
    const WalkCase& c = GetParam();
    ASSERT_TRUE(SetOptionByName("EnableAdvancedEventInfo", c.adv ? "yes" : "no"));
    Message m;
    // Subject is exported; this filter scans it, not the body's other fields.
    tagQxSFilterOption* holder = m.Add(ContentFilter({{c.expression}}, 1 | 2, 1, 5, 3));
    m.Open();
    m.SetFields({"subject"}, {{0}});
    const QxExpTree* tree = m.Tree(0);
    ASSERT_NE(tree, nullptr);
    for (const HitSpec& h : c.hits)
        m.Hit(h.header, m.IdOf(tree, h.word), h.offset, h.length, h.wordIndex);
    const QxHeaderList headers = {{"subject", "hello"}};
    EXPECT_EQ(_evalExpTree(m.Section(), tree, c.parts, m.info, c.expression, 0, 5, 3, headers, holder, 1, 0, 0),
              c.bits);
    EXPECT_EQ(EventsOf(m.info, 0), c.events);
    SetOptionByName("EnableAdvancedEventInfo", "no");
}

std::string CaseName(const testing::TestParamInfo<WalkCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RuleEvalWalk,
    testing::Values(
        // The right operand of .AND. adds no per-hit event; the oldest hit of a does.
        WalkCase{"AndOldestHitOfTheLeft", "a .AND. b", 2, false,
                 {{"a", false, 0, 0, 1}, {"a", false, 5, 10, 1}, {"b", false, 2, 4, 1}}, 2,
                 {{kContent, "<<<EXPSN>>>a .AND. b", 0, 1}}},
        WalkCase{"AndEveryHitOfTheLeftWithAdvancedEvents", "a .AND. b", 2, true,
                 {{"a", false, 0, 0, 1}, {"a", false, 5, 10, 1}, {"b", false, 2, 4, 1}}, 2,
                 {{kContent, "<<<EXPSN>>>a .AND. b", 10, 1}, {kContent, "<<<EXPSN>>>a .AND. b", 0, 1}}},
        WalkCase{"AndWithoutTheRight", "a .AND. b", 2, false, {{"a", false, 0, 0, 1}}, 0,
                 {{kContent, "<<<EXPSN>>>a .AND. b", 0, 1}}},
        WalkCase{"OrWithOnlyTheRight", "a .OR. b", 2, false, {{"b", false, 2, 4, 1}}, 2,
                 {{kContent, "<<<EXPSN>>>a .OR. b", 4, 1}}},
        WalkCase{"NotOfAnAbsentWordInTheBody", ".NOT. a", 2, false, {}, 2,
                 {{kContent, "<<<EXPSN>>>.NOT. a", 0, 0}}},
        // The filter scans none of the entity's header fields.
        // No header bit and no header event; the content bit of the negation
        // is left for a consumer that tests only its own part.
        WalkCase{"NotOfAWordInUnscannedHeaders", ".NOT. a", 1, false, {}, 2, {}},
        WalkCase{"OccurBelowItsCount", ".OCCUR. a", 2, false, {{"a", false, 0, 0, 1}, {"a", false, 1, 2, 1}}, 0,
                 {}},
        WalkCase{"OccurAtItsCount", ".OCCUR. a", 2, false,
                 {{"a", false, 0, 0, 1}, {"a", false, 1, 2, 1}, {"a", false, 2, 4, 1}}, 2,
                 {{kContent, "<<<EXPSN>>>.OCCUR. a", 0, 1}}},
        WalkCase{"NearAtDistanceFour", "a .NEAR. b", 2, false, {{"a", false, 2, 4, 1}, {"b", false, 6, 12, 1}},
                 2, {{kContent, "<<<EXPSN>>>a .NEAR. b", 4, 9}}},
        WalkCase{"NearInOneWordNeverMatches", "a .NEAR. b", 2, false, {{"a", false, 2, 4, 1}, {"b", false, 2, 4, 1}},
                 0, {}},
        // Of the pairs at distances 1 and 4 the larger wins.
        WalkCase{"NearTakesTheLargestDistanceWithin", "a .NEAR. b", 2, false,
                 {{"a", false, 2, 4, 1}, {"b", false, 3, 6, 1}, {"b", false, 6, 12, 1}}, 2,
                 {{kContent, "<<<EXPSN>>>a .NEAR. b", 4, 9}}},
        // b before a: the span starts at b.
        WalkCase{"NearWithTheRightFirst", "a .NEAR. b", 2, false, {{"a", false, 6, 12, 3}, {"b", false, 3, 6, 1}},
                 2, {{kContent, "<<<EXPSN>>>a .NEAR. b", 6, 9}}},
        WalkCase{"NearAtTheNearness", "a .NEAR. b", 2, false, {{"a", false, 2, 4, 1}, {"b", false, 7, 14, 1}},
                 2, {{kContent, "<<<EXPSN>>>a .NEAR. b", 4, 11}}},
        // The event covers both sides, also when the first one ends last.
        WalkCase{"NearSpansToTheLastEnd", "a .NEAR. b", 2, false, {{"a", false, 2, 4, 10}, {"b", false, 3, 6, 1}},
                 2, {{kContent, "<<<EXPSN>>>a .NEAR. b", 4, 10}}},
        WalkCase{"NearBeyondTheNearness", "a .NEAR. b", 2, false, {{"a", false, 2, 4, 1}, {"b", false, 8, 16, 1}},
                 0, {}},
        // Per-hit header events do not wait for the events of an .AND.
        WalkCase{"AdvancedHeaderEventsIgnoreTheAnd", "a .AND. b", 1, true, {{"a", true, 0, 0, 1}, {"b", true, 1, 2, 1}},
                 1, {{"MAILBODY:HEADER", "<<<EXPSN>>>a .AND. b", 0, 1}, {"MAILBODY:HEADER", "<<<EXPSN>>>a .AND. b", 2, 1}}},
        WalkCase{"NearInAHeaderField", "a .NEAR. b", 1, false, {{"a", true, 1, 2, 1}, {"b", true, 3, 6, 2}}, 1,
                 {{"MAILBODY:HEADER", "<<<EXPSN>>>a .NEAR. b", 2, 6}}},
        // A header side without its leading boundary stands for the field
        // from its start, word 0; a content side is taken as it is. The
        // event runs from the first start to the last end of the two.
        WalkCase{"NearWidensHeaderSides", ".WILD. *a .NEAR. b", 3, false,
                 {{"*a", true, 3, 6, 1}, {"b", true, 2, 4, 1}, {"*a", false, 3, 6, 1}, {"b", false, 2, 4, 1}}, 3,
                 {{"MAILBODY:HEADER", "<<<EXPSN>>>.WILD. *a .NEAR. b", 0, 7},
                  {"MAILBODY:CONTENT", "<<<EXPSN>>>.WILD. *a .NEAR. b", 4, 3}}},
        // Only entering an .AND. from its parent allows events again.
        WalkCase{"EventsStayOffAfterAnAnd", ".(. a .AND. b .). .OR. c", 2, false, {{"c", false, 0, 8, 1}}, 2,
                 {{kContent, "<<<EXPSN>>>.(. a .AND. b .). .OR. c", 0, 0}}}),
    CaseName);

TEST_F(RuleTest, ARightDeepOrGrowsTheStack)
{
    std::string expression;
    const int depth = 100;
    for (int i = 0; i < depth - 1; ++i)
        expression += "w" + std::to_string(i) + " .OR. .(. ";
    expression += "w" + std::to_string(depth - 1);
    for (int i = 0; i < depth - 1; ++i)
        expression += " .).";
    Message m;
    tagQxSFilterOption* holder = m.Add(ContentFilter({{expression}}));
    m.Open();
    const QxExpTree* tree = m.Tree(0);
    ASSERT_NE(tree, nullptr);
    const std::string last = "w" + std::to_string(depth - 1);
    m.Hit(false, m.IdOf(tree, last.c_str()), 7, 3);
    EXPECT_EQ(_evalExpTree(m.Section(), tree, 2, m.info, "deep", 0, 5, 1, {}, holder, 1, 0, 0), 2u);
    EXPECT_EQ(EventsOf(m.info, 0), (std::vector<Ev>{{kContent, "<<<EXPSN>>>deep", 7, 3}}));

    // Without room to grow the walk fails, and says nothing more.
    QxU32Stack_SetAllocFault(FailEveryGrowth);
    EXPECT_EQ(_evalExpTree(m.Section(), tree, 2, m.info, "deep", 0, 5, 1, {}, holder, 1, 0, 0), 0u);
    QxU32Stack_SetAllocFault(nullptr);
}

// Subject is exported field 0; filter A scans it, filter B scans no header
// field and has no field map.
class RuleEvalHeaders : public RuleTest {
protected:
    void SetUp() override
    {
        RuleTest::SetUp();
        a = m.Add(ContentFilter({{"offer"}}, 2));
        b = m.Add(ContentFilter({{"offer"}}, 1 | 0x80000000u, 1, 5, 1, ""));
        c = m.Add(ContentFilter({{".NOT. offer"}}, 2));
        m.Open();
        m.SetFields({"subject"}, {{1}, {}, {1}});
    }

    Message m;
    tagQxSFilterOption* a = nullptr;
    tagQxSFilterOption* b = nullptr;
    tagQxSFilterOption* c = nullptr;
    const QxHeaderList headers = {{"subject", "special offer"}};
};

TEST_F(RuleEvalHeaders, AHeaderHitOfAnotherFilterLeavesTheBodyResult)
{
    const QxExpTree* treeA = m.Tree(0);
    const QxExpTree* treeB = m.Tree(1);
    m.Hit(true, m.IdOf(treeA, "offer"), 8, 5, 1, 3, 0);
    m.Hit(false, m.IdOf(treeB, "offer"), 20, 5);
    EXPECT_EQ(_evalExpTree(m.Section(), treeB, 3, m.info, "offer", 1, 5, 1, headers, b, 1, 0, 0), 2u);
    EXPECT_EQ(EventsOf(m.info, 1), (std::vector<Ev>{{kContent, "<<<EXPSN>>>offer", 20, 5}}));
    EXPECT_EQ(_evalExpTree(m.Section(), treeA, 1, m.info, "offer", 0, 5, 1, headers, a, 1, 0, 0), 1u);
    EXPECT_EQ(EventsOf(m.info, 0), (std::vector<Ev>{{"MAILBODY:HEADER", "<<<EXPSN>>>offer", 8, 5}}));
}

TEST_F(RuleEvalHeaders, WithoutAMapTheFieldSearchSaysSoAndFindsNone)
{
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    EXPECT_EQ(_evalExpTree(m.Section(), m.Tree(1), 1, m.info, "offer", 1, 5, 1, headers, b, 1, 0, 0), 0u);
    const std::vector<QxDebugLine> lines = qxDebugCaptureTake();
    qxDebugCaptureStop();
    int said = 0;
    for (const QxDebugLine& line : lines)
        said += line.level == 80 && line.text.rfind("\tThe pFilterOption->m_vec_bScanHeaderField not exist #<", 0) == 0;
    EXPECT_EQ(said, 1);
}

TEST_F(RuleEvalHeaders, AFieldIndexBeyondTheMapIsOutOfScope)
{
    m.Hit(true, m.IdOf(m.Tree(0), "offer"), 8, 5, 1, 3, 7);
    EXPECT_EQ(_evalExpTree(m.Section(), m.Tree(0), 1, m.info, "offer", 0, 5, 1, headers, a, 1, 0, 0), 0u);
    EXPECT_TRUE(EventsOf(m.info, 0).empty());
}

TEST_F(RuleEvalHeaders, AnInScopeFieldGivesANegationItsHeaderBit)
{
    // No hit, but the filter scans the entity's subject.
    EXPECT_EQ(_evalExpTree(m.Section(), m.Tree(2), 1, m.info, ".NOT. offer", 2, 5, 1, headers, c, 1, 0, 0), 3u);
    EXPECT_EQ(EventsOf(m.info, 2), (std::vector<Ev>{{"MAILBODY:HEADER", "<<<EXPSN>>>.NOT. offer", 0, 0}}));
}

// Offsets and word indexes of header hits count within their own field.
TEST_F(RuleTest, HeaderNearPairsComeFromOneField)
{
    Message m;
    tagQxSFilterOption* holder = m.Add(ContentFilter({{"a .NEAR. b"}}, 1 | 2));
    m.Open();
    m.SetFields({"subject", "from"}, {{1, 1}});
    const QxExpTree* tree = m.Tree(0);
    const QxHeaderList headers = {{"subject", "a x b"}, {"from", "a x b"}};
    m.Hit(true, m.IdOf(tree, "a"), 0, 1, 0, 3, 0);
    m.Hit(true, m.IdOf(tree, "b"), 4, 1, 2, 3, 1);
    EXPECT_EQ(_evalExpTree(m.Section(), tree, 1, m.info, "a .NEAR. b", 0, 5, 1, headers, holder, 1, 0, 0), 0u);
    EXPECT_TRUE(EventsOf(m.info, 0).empty());
    m.Hit(true, m.IdOf(tree, "b"), 4, 1, 2, 3, 0);
    EXPECT_EQ(_evalExpTree(m.Section(), tree, 1, m.info, "a .NEAR. b", 0, 5, 1, headers, holder, 1, 0, 0), 1u);
    EXPECT_EQ(EventsOf(m.info, 0), (std::vector<Ev>{{"MAILBODY:HEADER", "<<<EXPSN>>>a .NEAR. b", 0, 5}}));
}

// .OR. skips its right operand only when the left one holds in both parts:
// a left side that holds in the header alone leaves the content part to
// the right one, with its event and a second count of the weight.
TEST_F(RuleTest, OrEvaluatesItsRightOperandUnlessTheLeftHoldsInBothParts)
{
    struct Case {
        const char* name;
        bool leftInContent;
        uint32_t matched;
        std::vector<Ev> events;
    } cases[] = {
        {"LeftInTheHeaderOnly", false, 1,
         {{"MAILBODY:HEADER", "<<<EXPSN>>>a .OR. b", 0, 1}, {kContent, "<<<EXPSN>>>a .OR. b", 20, 1}}},
        {"LeftInBothParts", true, 1,
         {{"MAILBODY:HEADER", "<<<EXPSN>>>a .OR. b", 0, 1}, {kContent, "<<<EXPSN>>>a .OR. b", 10, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message m;
        // Weight 3, threshold 6: the expression must hold in both parts.
        m.Add(ContentFilter({{"a .OR. b", 3}}, 1 | 2, 6));
        m.Open();
        m.SetFields({"subject"}, {{1}});
        const QxExpTree* tree = m.Tree(0);
        m.Hit(true, m.IdOf(tree, "a"), 0, 1, 0, 3, 0);
        if (c.leftInContent)
            m.Hit(false, m.IdOf(tree, "a"), 10, 1);
        m.Hit(false, m.IdOf(tree, "b"), 20, 1);
        const QxHeaderList headers = {{"subject", "a"}};
        ASSERT_EQ(qx_core_ResultEval_evaluate(m.info, 1, headers, 0, 0), 0);
        EXPECT_EQ(m.Section()->pResultRows[0].uiMatched, c.matched);
        EXPECT_EQ(EventsOf(m.info, 0), c.events);
    }
}

// A phrase that lost its leading or trailing ".*" stands for the field up
// to its start or end.
TEST_F(RuleTest, WildPhrasesWidenTheirSpanToTheField)
{
    Message m;
    tagQxSFilterOption* holder = m.Add(ContentFilter({{".WILD. *ab"}, {".WILD. ab*"}, {".WILD. *ab*"}}));
    m.Open();
    struct Row {
        uint32_t index;
        const char* word;
        uint32_t offset, length;
    } rows[] = {{0, "*ab", 0, 12}, {1, "ab*", 10, 30}, {2, "*ab*", 0, 40}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        m.OpenAgain();
        const QxExpTree* tree = m.Tree(0, 0, r.index);
        ASSERT_NE(tree, nullptr);
        m.Hit(false, m.IdOf(tree, r.word), 10, 2, 0, 3, -1, 40);
        EXPECT_EQ(_evalExpTree(m.Section(), tree, 2, m.info, "w", 0, 5, 1, {}, holder, 1, 0, 0), 2u);
        EXPECT_EQ(EventsOf(m.info, 0), (std::vector<Ev>{{kContent, "<<<EXPSN>>>w", r.offset, r.length}}));
    }
}

TEST_F(RuleTest, OccurrenceAboveTheHitLimitNeverMatches)
{
    Message m;
    tagQxSFilterOption* holder = m.Add(ContentFilter({{".OCCUR. a"}}, 1, 1, 5, 50));
    m.Open();
    const QxExpTree* tree = m.Tree(0);
    const uint32_t id = m.IdOf(tree, "a");
    // The scan keeps at most "MatchInfoNumLimitation" (32) of 60 hits.
    for (uint32_t i = 0; i < 32; ++i)
        m.Hit(false, id, 2 * i, 1, i);
    EXPECT_EQ(_evalExpTree(m.Section(), tree, 2, m.info, ".OCCUR. a", 0, 5, 50, {}, holder, 1, 0, 0), 0u);
}

TEST_F(RuleTest, ExceptionModeAddsNoExpressionEvents)
{
    Message m;
    tagQxSFilterOption* holder = m.Add(ContentFilter({{"a"}, {".NOT. b"}}));
    m.Open();
    m.Hit(false, m.IdOf(m.Tree(0), "a"), 0, 1);
    EXPECT_EQ(_evalExpTree(m.Section(), m.Tree(0), 2, m.info, "x", 0, 5, 1, {}, holder, 1, 3, 0), 2u);
    EXPECT_EQ(_evalExpTree(m.Section(), m.Tree(0, 0, 1), 2, m.info, "x", 0, 5, 1, {}, holder, 1, 3, 0), 2u);
    EXPECT_TRUE(EventsOf(m.info, 0).empty());
    EXPECT_EQ(_evalExpTree(m.Section(), m.Tree(0), 2, m.info, "x", 0, 5, 1, {}, holder, 1, 0, 0), 2u);
    EXPECT_EQ(EventsOf(m.info, 0), (std::vector<Ev>{{kContent, "<<<EXPSN>>>x", 0, 1}}));
}

TEST_F(RuleTest, BodyContentEventsCanNameTheBody)
{
    ASSERT_TRUE(SetOptionByName("UniqueMailBodyEventFormat", "yes"));
    Message m;
    tagQxSFilterOption* holder = m.Add(ContentFilter({{"a"}}));
    m.Open();
    m.Hit(false, m.IdOf(m.Tree(0), "a"), 3, 1);
    EXPECT_EQ(_evalExpTree(m.Section(), m.Tree(0), 2, m.info, "a", 0, 5, 1, {}, holder, 1, 0, 0), 2u);
    m.Entity("doc.txt");
    EXPECT_EQ(_evalExpTree(m.Section(), m.Tree(0), 2, m.info, "a", 0, 5, 1, {}, holder, 0, 0, 0), 2u);
    EXPECT_EQ(EventsOf(m.info, 0), (std::vector<Ev>{{"MAILBODY:BODY:CONTENT", "<<<EXPSN>>>a", 3, 1},
                                                    {"doc.txt:CONTENT", "<<<EXPSN>>>a", 3, 1}}));
    SetOptionByName("UniqueMailBodyEventFormat", "no");
}

// The events query hands out the events of every filter, also of one whose
// weights stayed below its threshold: that one's events carry action 0 and
// its outcome is 0.
TEST_F(RuleTest, EventsOfAFilterBelowItsThresholdAreHandedOutWithActionZero)
{
    struct Case {
        uint32_t threshold;
        bool fires;
    } cases[] = {{1, true}, {2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        Message m;
        m.Add(ContentFilter({{"a", 1}}, 1, c.threshold));
        m.Open();
        m.Hit(false, m.IdOf(m.Tree(0), "a"), 3, 1);
        ASSERT_EQ(qx_core_ResultEval_evaluate(m.info, 1, {}, 0, 0), 0);
        const tagQxSActionInfo** events = nullptr;
        uint64_t count = 0;
        ASSERT_TRUE(m.info->QueryEvents(&events, &count));
        ASSERT_EQ(count, 1u);
        EXPECT_STREQ(events[0]->pszEventText, "<<<EXPSN>>>a");
        EXPECT_EQ(events[0]->uiAction != 0, c.fires);
        int outcome = -1;
        getScanOutcomes(m.Section(), &outcome, 1);
        EXPECT_EQ(outcome != 0, c.fires);
    }
}

// The size filters read the system's local time (checked under faketime,
// which a sanitizer build does not take as a preloaded library).
TEST(RuleEvalClock, SizeFiltersFollowTheSystemClock)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "faketime is not preloaded into sanitizer builds";
#else
    if (!qxtest_HaveTool("faketime"))
        GTEST_SKIP() << "faketime is not installed";
    const std::string program = std::string(QX_TEST_BINARY_DIR) + "/rules/rule_eval_clock";
    struct Row {
        const char* time;
        const char* said;
    } rows[] = {{"2024-01-01 11:30:00", "size filter matched\n"},
                {"2024-01-01 12:00:00", "size filter did not match\n"},
                {"2024-01-02 11:30:00", "size filter did not match\n"}};
    for (const Row& r : rows) {
        int status = -1;
        EXPECT_EQ(qxtest_Run("TZ=UTC faketime " + qxtest_Quote(r.time) + " " + qxtest_Quote(program), &status),
                  r.said)
            << r.time;
        EXPECT_EQ(status, 0);
    }
#endif
}

}  // namespace
