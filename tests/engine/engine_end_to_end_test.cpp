/*
 * Runs whole messages through a policy of several filters and compares, slot by slot, the match
 * state, events, notification text and action with expected values. EndToEnd covers every filter
 * kind at once. OneFilter opens a single content filter, feeds it body text or separate fields,
 * evaluates, and then reads the events of slot 0. Two of its tests take their expected results
 * from grep and iconv and are skipped when the tool is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "int_common/icu_fixtures/icu_test_support.h"
#include "int_common/src/Utf8Cvt.h"
#include "options/OptionTable.h"
#include "support/end_to_end_support.h"
#include "support/qx_tool.h"
#include "support/rule_eval_support.h"

namespace {

using e2e::EventOut;
using e2e::SlotOut;
using evaltest::SetLocalTime;

class EndToEnd : public evaltest::RuleTest {
protected:
    // The content template shows how placeholders are filled in: %CRLF% comes out as a single
    // newline in the expected texts, and %detected% as the matched expressions in a row.
    EndToEnd() { templates.content = "C1<%filter_type%|%action%|%filter_version%>{%detected%}%CRLF%"; }
};

const char* const kNear = "<<<EXPSN>>>free .NEAR. money";
const char* const kOccur = "<<<EXPSN>>>.OCCUR. winner";
const char* const kBigMessage = "<<<MSGSZ>>>2000<<<GT>>> 1000";

SlotOut Empty()
{
    return SlotOut{};
}

// The content filter matched over a body with free, money and two winners.
SlotOut ContentMatched(uint32_t winner)
{
    return {1,
            {{"MAILBODY:CONTENT", kNear, 0, 10, 1}, {"MAILBODY:CONTENT", kOccur, winner, 6, 1}},
            "C1<Advanced Content Filter|NOT MODIFY|7.6.0.9999>{e10(free .NEAR. money@MAILBODY:CONTENT)"
            "e10(.OCCUR. winner@MAILBODY:CONTENT)}\n",
            1,
            1,
            0};
}

// The event text holds the actual size before the operator and the limit after it, here 2000
// against 1000. The notification drops the leading tag.
SlotOut SizeMatched()
{
    return {1, {{"MAILBODY", kBigMessage, 0, 0, 1}}, "Z4<Message Size Filter|NOT MODIFY>{m6(2000<<<GT>>> 1000)}",
            1, 1, 0};
}

TEST_F(EndToEnd, MessagesThroughEveryFilterKind)
{
    // Half past eleven lies inside the schedule of the size filter; the end of the test moves to
    // noon, which is already outside.
    SetLocalTime(1, 11, 30);
    e2e::Policy policy;
    // These two events carry action 0 because a slot keeps the hits it has recorded even when the
    // filter as a whole does not match. Its notification is then empty, as in the second slot of
    // the body message.
    const EventOut subject{"MAILBODY:HEADER", "<<<EXPSN>>>invoice", 0, 7, 0};
    const EventOut bigMessage{"MAILBODY", kBigMessage, 0, 0, 0};
    const std::string except = "<<<FTYPE>>>safe\t<<<EXCEPT>>>";

    std::map<std::string, std::vector<SlotOut>> expected;
    expected["body"] = {ContentMatched(19),
                        {0, {subject, bigMessage}, "", 0, 0, 9},
                        Empty(),
                        Empty(),
                        SizeMatched(),
                        Empty(),
                        Empty()};
    // When the slot matches after all, the same events carry action 1, so the attachments message
    // reuses them through this helper.
    auto done = [](EventOut e) {
        e.action = 1;
        return e;
    };
    expected["attachments"] = {
        Empty(),
        {1,
         {done(subject), {"MAILBODY:CONTENT", "<<<EXPSN>>>payment", 16, 7, 1}, done(bigMessage),
          {"setup.exe:HEADER", "<<<EXPSN>>>setup", 0, 5, 1}},
         "S3<General Content Filter|NOT MODIFY>{e10(setup@setup.exe:HEADER)}",
         1,
         1,
         15},
        {1,
         {{"report.doc:HEADER", "<<<EXPSN>>>report", 0, 6, 1},
          {"report.doc", "<<<FTYPE>>>MS Word<<<IN SELECT>>>", 0, 0, 1}},
         "A2<Message Attachment Filter|NOT MODIFY>{e10(report@report.doc:HEADER)t9(MS Word<<<IN SELECT>>>,report.doc)}",
         1,
         1,
         0},
        // Evaluated again for the member, whose notification replaces the first.
        {1,
         {{"report.doc", except, 0, 0, 1}, {"setup.exe", except, 0, 0, 1}},
         "A2<Message Attachment Filter|NOT MODIFY>{t9(safe\t<<<EXCEPT>>>,setup.exe)}",
         1,
         1,
         0},
        SizeMatched(),
        {2,
         {{"report.doc:CONTENT", "<<<EXPSN>>>lottery", 12, 7, 2}},
         "C1<Advanced Content Filter|STRIP|7.6.0.9999>{e10(lottery@report.doc:CONTENT)}\n",
         1,
         2,
         0},
        Empty()};
    expected["headers only"] = {Empty(), {0, {subject, bigMessage}, "", 0, 0, 11}, Empty(), Empty(), SizeMatched(),
                                Empty(), Empty()};
    // A message with nothing to find still has one entry for each slot.
    expected["nothing"] = std::vector<SlotOut>(e2e::kSlots, Empty());
    // The NUL before money separates words like a blank.
    expected["nul"] = {ContentMatched(11), Empty(), Empty(), Empty(), Empty(), Empty(), Empty()};

    for (const e2e::MessageCase& message : e2e::Messages()) {
        SCOPED_TRACE(message.name);
        const std::vector<SlotOut> got = e2e::Run(policy, message);
        // A message name without an entry above yields an empty vector, so the size check below
        // fails instead of the message being passed over.
        const std::vector<SlotOut>& want = expected[message.name];
        // This has to be fatal, since the loop indexes both vectors by the size of the expected
        // one.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(got[i], want[i]) << "slot " << i;
    }

    // Outside the schedule the size filter stays quiet.
    SetLocalTime(1, 12, 0);
    EXPECT_EQ(e2e::Run(policy, e2e::Messages()[0])[e2e::kSize], Empty());
}

// One content filter over the body and attachment content.
class OneFilter : public evaltest::RuleTest {
protected:
    // The filter is added before the policy is opened, and the separators are set afterwards in
    // the scan option that the opened policy provides. The option only points to them, so the
    // fixture holds both in one member.
    void Open(const std::vector<evaltest::Expr>& exprs, uint32_t occurrence = 1)
    {
        policy.m.Add(evaltest::ContentFilter(exprs, 1, 1, 5, occurrence));
        policy.m.Open();
        QxScanOption* set = policy.m.option->m_pQxScanOption;
        set->pDefaultSeparators = policy.separators.defaults;
        set->pExtendedDefaultSeparators = policy.separators.extended;
    }
    void Scan(const std::string& body)
    {
        e2e::Entity e;
        e.content = body;
        e2e::ScanEntity(policy.m.info, e);
    }

    // Content fields of one entity of the body, then its evaluation.
    void ScanFields(const std::vector<std::string>& fields)
    {
        QxScanSection* section = policy.m.Section();
        // The lists are cleared once for the entity and not for each field, so hits from all
        // fields pile up in the section before the single evaluation. Clearing them inside the
        // loop would hide the mix-up between fields that the next test looks for.
        resetMatchInfoLists(section);
        for (const std::string& f : fields)
            ASSERT_EQ(qx_core_ScanSection_scan(section, f.data(), static_cast<uint32_t>(f.size()), 0, 0, 0, -1, false),
                      0);
        ASSERT_EQ(qx_core_ResultEval_evaluate(policy.m.info, 1, {}, 0, 0), 0);
    }

    struct Bare {
        evaltest::Message m;
        e2e::Separators separators;
    } policy;
};

// Offsets and word indexes restart with every field, so a pair of hits
// from two fields of one entity says nothing about their distance.
TEST_F(OneFilter, ANearPairFromTwoFieldsOfOneEntityNeverMatches)
{
    // In the first case b is the second word of its field and a the first word of the next, so
    // bare word indexes would look adjacent. The third case adds a field that has the pair by
    // itself, and the event has the offsets of that field: 0, length 3. The order of the two words
    // does not matter.
    struct Case {
        std::vector<std::string> fields;
        std::vector<evaltest::Ev> events;
    } cases[] = {
        {{"x b", "          a"}, {}},
        {{"          a", "x b"}, {}},
        {{"x b", "          a", "b a"}, {{"MAILBODY:CONTENT", "<<<EXPSN>>>a .NEAR. b", 0, 3}}},
        {{"x b a"}, {{"MAILBODY:CONTENT", "<<<EXPSN>>>a .NEAR. b", 2, 3}}},
    };
    Open({{"a .NEAR. b"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.fields));
        policy.m.OpenAgain();
        ScanFields(c.fields);
        EXPECT_EQ(policy.m.Section()->pResultRows[0].uiMatched, c.events.empty() ? 0u : 1u);
        EXPECT_EQ(evaltest::EventsOf(policy.m.info, 0), c.events);
    }
}

// In a multi-byte text every CJK character is a word: nearness 5 holds
// over four of them and not over five.
TEST_F(OneFilter, NearDistancesCountEachCjkCharacterAsAWord)
{
    // Each of these characters takes 3 bytes, so the first match is 2 + 12 + 2 = 16 bytes long and
    // the one without blanks 1 + 12 + 1 = 14. With four characters between them, b is the fifth
    // word after a; with five it is the sixth. The case without blanks also shows that such a
    // character ends the word beside it.
    const std::string four = "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe8\xaf\x8d";
    const std::string five = four + "\xe5\x8f\xa5";
    struct Case {
        std::string field;
        std::vector<evaltest::Ev> events;
    } cases[] = {
        {"a " + four + " b", {{"MAILBODY:CONTENT", "<<<EXPSN>>>a .NEAR. b", 0, 16}}},
        {"a " + five + " b", {}},
        {"a" + four + "b", {{"MAILBODY:CONTENT", "<<<EXPSN>>>a .NEAR. b", 0, 14}}},
    };
    Open({{"a .NEAR. b"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.field));
        policy.m.OpenAgain();
        ScanFields({c.field});
        EXPECT_EQ(evaltest::EventsOf(policy.m.info, 0), c.events);
    }
}

TEST_F(OneFilter, OccurrenceAboveTheHitLimitNeverMatches)
{
    // The body has 60 hits and the filter asks for 50, so a count without a ceiling would match.
    // 50 is above the 32 that the grep test sets again for MatchInfoNumLimitation.
    Open({{".OCCUR. spam"}}, 50);
    std::string body;
    for (int i = 0; i < 60; ++i)
        body += "spam ";
    Scan(body);
    EXPECT_EQ(policy.m.Section()->pResultRows[0].uiMatched, 0u);
    EXPECT_TRUE(evaltest::EventsOf(policy.m.info, 0).empty());
}

// The offsets of the per-hit events are those of the whole-word matches
// that grep finds with the default separators.
TEST_F(OneFilter, HitOffsetsAreThoseGrepFinds)
{
    if (!qxtest_HaveTool("grep"))
        GTEST_SKIP() << "grep is not installed";
    ASSERT_TRUE(SetOptionByName("EnableAdvancedEventInfo", "yes"));
    // The limit is raised far above what a body of at most 449 bytes can contain, so no hit is
    // dropped from the comparison.
    ASSERT_TRUE(SetOptionByName("MatchInfoNumLimitation", "5000"));
    Open({{"ab"}});
    const std::string dir = qxtest_ScratchDir("rule-eval-grep");
    std::mt19937 random(20240101);
    size_t total = 0;
    const char alphabet[] = "abAB c,.\n\t\r";
    for (int round = 0; round < 20; ++round) {
        std::string body;
        const size_t length = 50 + random() % 400;
        // The size less one keeps the terminating NUL of the array out of the body.
        for (size_t i = 0; i < length; ++i)
            body += alphabet[random() % (sizeof alphabet - 1)];
        const std::string path = dir + "/body" + std::to_string(round);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before grep reads it. Binary mode keeps the line ends as they are.
        std::ofstream(path, std::ios::binary) << body;
        int status = 0;
        // With -o and -b grep prints the byte offset of each match, as in 17:AB. The double
        // negatives mean "no neighbour that is not a separator", which also holds at the start and
        // end of a line. They consume nothing, so both words of "ab ab" are found. grep exits with
        // 1 when nothing matches, so the status is not checked.
        const std::string printed = qxtest_Run(
            "grep -obiP '(?<![^ \\t\\r\\n,.])ab(?![^ \\t\\r\\n,.])' " + qxtest_Quote(path), &status);
        std::vector<uint32_t> want;
        std::istringstream lines(printed);
        for (std::string line; std::getline(lines, line);)
            want.push_back(static_cast<uint32_t>(std::stoul(line.substr(0, line.find(':')))));
        ASSERT_LT(want.size(), 5000u);
        total += want.size();

        policy.m.OpenAgain();
        Scan(body);
        std::vector<uint32_t> got;
        for (const evaltest::Ev& e : evaltest::EventsOf(policy.m.info, 0))
            got.push_back(e.offset);
        // grep prints in ascending order, so the events are sorted before they are compared.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << testing::PrintToString(body);
    }
    // Guards against a run in which both sides agree only because hardly anything matched.
    EXPECT_GT(total, 40u);
    SetOptionByName("EnableAdvancedEventInfo", "no");
    SetOptionByName("MatchInfoNumLimitation", "32");
}

// The notification in the host's charset is the bytes iconv makes.
TEST_F(OneFilter, NotificationsInTheNotificationCharset)
{
    if (!qxtest_HaveTool("iconv"))
        GTEST_SKIP() << "iconv is not installed";
    const int loaded = CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str());
    // An ICU that is already loaded in this process serves as well.
    ASSERT_TRUE(loaded == 0 || loaded == QX_ICU_ALREADY_LOADED) << loaded;
    templates.charset = "ISO-2022-JP";
    templates.content = "迷惑メールを検出しました（%action%）：%detected%";
    templates.expression = "「%expr%」が%entity%に";
    // The templates are changed inside the test, so they are published again before the filter is
    // opened and the body scanned.
    evaltest::PublishTemplates(templates);
    Open({{"当選"}});
    Scan("おめでとう 当選 です");
    const std::string expected = "迷惑メールを検出しました（NOT MODIFY）：「当選」がMAILBODY:CONTENTに";
    int status = 0;
    // printf with %s adds no newline and leaves the text as it is. ISO-2022-JP switches character
    // sets with escape sequences, so equal bytes also prove that the switches around the ASCII
    // parts are right.
    const std::string want =
        qxtest_Run("printf '%s' " + qxtest_Quote(expected) + " | iconv -f UTF-8 -t ISO-2022-JP", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(evaltest::Notification(policy.m.info, 0), want);
    EXPECT_EQ(policy.m.info->m_pSlots[0].uiAction, 1u);
}

}  // namespace
