// Subset construction: state numbering, accepted rules, accept sets, the node
// limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "int_common/src/qxLog.h"
#include "kvaslex/DFA_Machine.h"
#include "kvaslex/DFA_Scan.h"
#include "kvaslex/EquivalenceClasses.h"
#include "kvaslex/NFA_Machine.h"
#include "options/OptionTable.h"
#include "support/kvaslex_dfa.h"

namespace {

class NodeLimit {
public:
    explicit NodeLimit(const char* value)
    {
        EXPECT_TRUE(SetOptionByName("ContentFilterMaxDFANodeLimit", value));
    }
    ~NodeLimit() { SetOptionByName("ContentFilterMaxDFANodeLimit", "0"); }
};

// The detail log lines of one build, one a line.
std::string buildLog(DFA_Machine& dfa, int32_t& built)
{
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    built = dfa.build();
    std::string log;
    for (const QxDebugLine& line : qxDebugCaptureTake())
        log += line.text + "\n";
    qxDebugCaptureStop();
    qxDebugSet(false, 0);
    return log;
}

// The rule the state after the whole text accepts, 0 for none.
int32_t ruleAfter(const DfaTables& t, const std::string& text)
{
    int32_t lastState = 0;
    const char* lastPos = nullptr;
    const int32_t s = DFA_RescanState(&t, text.data(), text.data() + text.size(), &lastState, &lastPos, 0);
    return s > 0 && uint32_t(s) < t.acceptSize ? t.pAcceptTable[s] : 0;
}

// Rules 4 and 5 of one machine, built and packed into sound tables.
::testing::AssertionResult packTwoRules(uint32_t fold, const char* first, const char* second, DfaTables& t,
                                        uint32_t& classes)
{
    NFA_Machine nfa(fold, 0);
    if (nfa.addPattern(first, 1) != 4u || nfa.addPattern(second, 1) != 5u || nfa.finish() != 1u)
        return ::testing::AssertionFailure() << "patterns refused";
    DFA_Machine dfa(&nfa, nullptr, nullptr);
    if (dfa.build() != 1 || dfa.compress(&t) != 1)
        return ::testing::AssertionFailure() << "build or packing failed";
    classes = dfa.classCount();
    if (!dfaTablesAreSound(t))
        return ::testing::AssertionFailure() << "unsound tables";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Dfa, BuiltInRulesGiveThreeClassesAndSevenStates)
{
    NFA_Machine nfa(0, 0);
    ASSERT_EQ(nfa.finish(), 1u);
    DFA_Machine dfa(&nfa, nullptr, nullptr);
    ASSERT_EQ(dfa.build(), 1);
    EXPECT_EQ(dfa.classCount(), 3u);
    const DfaBuildResult r = dfa.getBuildResult();
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.nodeCount, 7);

    DfaTables t{};
    ASSERT_EQ(dfa.compress(&t), 1);
    // 1 and 2 start states, 3 end of buffer, then other byte ("{ALLC}" is
    // rule 4), line feed, carriage return, CR LF.
    const int32_t expected[] = {0, 0, 0, 6, 4, 1, 2, 3, 0};
    ASSERT_EQ(t.acceptSize, 9u);
    for (int s = 0; s < 9; ++s)
        EXPECT_EQ(t.pAcceptTable[s], expected[s]) << "state " << s;
    // The two start states differ by their entry states.
    EXPECT_NE(dfa.nfaSetForTest(1), dfa.nfaSetForTest(2));
    EXPECT_TRUE(dfa.nfaSetForTest(3).empty());
    EXPECT_TRUE(dfaTablesAreSound(t));
    DFA_FreeTables(&t);
}

TEST(Dfa, AcceptSetsNameEveryRuleAndTheStateTakesTheLowest)
{
    CompiledPatterns c;
    ASSERT_TRUE(compilePatterns({"abc", "abc", "ab"}, 0, c));
    ASSERT_EQ(c.rules, (std::vector<uint32_t>{4, 5, 6}));
    bool sawBoth = false;
    for (const auto& [state, set] : c.acceptSets) {
        const int32_t lowest = *std::min_element(set.begin(), set.end());
        EXPECT_EQ(c.tables.pAcceptTable[state], lowest);
        if (std::count(set.begin(), set.end(), 4) && std::count(set.begin(), set.end(), 5)) {
            sawBoth = true;
            EXPECT_EQ(c.tables.pAcceptTable[state], 4);
        }
    }
    EXPECT_TRUE(sawBoth);
}

TEST(Dfa, RuleReachedOnlyWhenSomeStateAcceptsIt)
{
    NFA_Machine nfa(0, 0);
    ASSERT_EQ(nfa.addPattern("abc", 1), 4u);
    ASSERT_EQ(nfa.addPattern("abc", 1), 5u);
    ASSERT_EQ(nfa.finish(), 1u);
    DFA_Machine dfa(&nfa, nullptr, nullptr);
    ASSERT_EQ(dfa.build(), 1);
    EXPECT_EQ(nfa.ruleReached(4), 1u);
    EXPECT_EQ(nfa.ruleReached(5), 0u);  // always shadowed by rule 4
}

TEST(Dfa, NodeLimit)
{
    struct Case {
        const char* limit;
        int32_t built;
        uint32_t status;
    };
    // Tested before each queued state: three states exist before the first.
    const Case cases[] = {{"1", 0, 4}, {"3", 0, 4}, {"1000", 1, 0}, {"0", 1, 0}};
    for (const Case& k : cases) {
        NodeLimit limit(k.limit);
        NFA_Machine nfa(0, 0);
        ASSERT_EQ(nfa.addPattern("hello|world", 1), 4u);
        ASSERT_EQ(nfa.finish(), 1u);
        DFA_Machine dfa(&nfa, nullptr, nullptr);
        int32_t built = -1;
        const std::string log = buildLog(dfa, built);
        EXPECT_EQ(built, k.built) << k.limit;
        const DfaBuildResult r = dfa.getBuildResult();
        EXPECT_EQ(r.status, k.status) << k.limit;
        EXPECT_TRUE(dfa.exceedsNodeCount(1000000) == (k.built == 0)) << k.limit;
        DfaTables t{};
        if (k.built == 0) {
            EXPECT_NE(log.find("exceed limitation, so exit"), std::string::npos) << log;
            EXPECT_EQ(r.nodeCount, 0);
            EXPECT_EQ(dfa.compress(&t), -1);
            EXPECT_EQ(t.pAcceptTable, nullptr);
        } else {
            EXPECT_NE(log.find("Total node amount created for content filter: "),
                      std::string::npos) << log;
            EXPECT_FALSE(dfa.exceedsNodeCount(r.nodeCount));
            EXPECT_TRUE(dfa.exceedsNodeCount(r.nodeCount - 1));
            EXPECT_EQ(dfa.compress(&t), 1);
            DFA_FreeTables(&t);
        }
    }
}

// The limit caps the states made: a limit of exactly the count the
// machine needs builds it, one below stops it.
TEST(Dfa, NodeLimitAtTheFinalStateCountAndOneBelow)
{
    auto build = [](const char* limit, DfaBuildResult* result) {
        NodeLimit cap(limit);
        NFA_Machine nfa(0, 0);
        EXPECT_EQ(nfa.addPattern("hello|world|help", 1), 4u);
        EXPECT_EQ(nfa.finish(), 1u);
        DFA_Machine dfa(&nfa, nullptr, nullptr);
        const int32_t built = dfa.build();
        *result = dfa.getBuildResult();
        return built;
    };
    DfaBuildResult unlimited{};
    ASSERT_EQ(build("0", &unlimited), 1);
    ASSERT_GT(unlimited.nodeCount, 4);
    const std::string exact = std::to_string(unlimited.nodeCount);
    const std::string below = std::to_string(unlimited.nodeCount - 1);
    DfaBuildResult r{};
    EXPECT_EQ(build(exact.c_str(), &r), 1);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.nodeCount, unlimited.nodeCount);
    EXPECT_EQ(build(below.c_str(), &r), 0);
    EXPECT_EQ(r.status, 4u);
}

// Without a configured limit the built-in one stops a blow-up that would
// pass a million states.
TEST(Dfa, BuiltInNodeLimitStopsABlowUp)
{
    NodeLimit limit("0");
    NFA_Machine nfa(0, 0);
    ASSERT_EQ(nfa.addPattern("(a|b)*a(a|b){19}", 1), 4u);
    ASSERT_EQ(nfa.finish(), 1u);
    DFA_Machine dfa(&nfa, nullptr, nullptr);
    int32_t built = -1;
    EXPECT_NE(buildLog(dfa, built).find("exceed limitation, so exit"), std::string::npos);
    EXPECT_EQ(built, 0);
    EXPECT_EQ(dfa.getBuildResult().status, DFA_Machine::kNodeLimitReached);
    EXPECT_LE(dfa.dfaStateCount(), DFA_Machine::kBuiltInNodeLimit + int32_t(dfa.classCount()) + 1);
}

// A counted repeat after a loop of the same symbol: every state holds the
// repeat's copies read so far, so the stored sets grow with the square of
// the count long before the node limit. The work ceiling stops it as the
// node limit does, whatever limit is configured.
TEST(Dfa, WorkCeilingStopsSetsGrowingWithARepeat)
{
    for (const char* configured : {"0", "1000000"}) {
        NodeLimit limit(configured);
        NFA_Machine nfa(0, 0);
        ASSERT_EQ(nfa.addPattern("a*a{1,20000}", 1), 4u);
        ASSERT_EQ(nfa.finish(), 1u);
        DFA_Machine dfa(&nfa, nullptr, nullptr);
        int32_t built = -1;
        EXPECT_NE(buildLog(dfa, built).find("exceed limitation, so exit"), std::string::npos) << configured;
        EXPECT_EQ(built, 0) << configured;
        EXPECT_EQ(dfa.getBuildResult().status, DFA_Machine::kNodeLimitReached) << configured;
        EXPECT_LT(dfa.dfaStateCount(), 20000) << configured;
        EXPECT_LE(dfa.storedSetEntriesForTest(), DFA_Machine::kBuildWorkLimit) << configured;
    }
}

// A repeat of a repeat: its sets hold thousands of NFA states each and the
// build spends most of the work ceiling, yet finishes and counts exactly; a
// lower ceiling stops the same build as the real one would.
TEST(Dfa, ARepeatOfARepeatSpendsTheWorkCeilingAndStopsBelowIt)
{
    NFA_Machine nfa(0, 0);
    ASSERT_EQ(nfa.addPattern("TTT{4,}{0,975}", 1), 4u);
    ASSERT_EQ(nfa.finish(), 1u);
    DFA_Machine dfa(&nfa, nullptr, nullptr);
    ASSERT_EQ(dfa.build(), 1);
    EXPECT_GT(dfa.storedSetEntriesForTest(), DFA_Machine::kBuildWorkLimit / 4);
    DfaTables t{};
    ASSERT_EQ(dfa.compress(&t), 1);
    EXPECT_TRUE(dfaTablesAreSound(t));
    for (const size_t n : {2u, 6u, 7u, 3902u, 3903u, 5000u})
        EXPECT_EQ(ruleAfter(t, std::string(n, 'T')), 4) << n;
    for (const size_t n : {3u, 4u, 5u})
        EXPECT_EQ(ruleAfter(t, std::string(n, 'T')), 0) << n;
    DFA_FreeTables(&t);

    DFA_Machine lowered(&nfa, nullptr, nullptr);
    lowered.setWorkLimitForTest(DFA_Machine::kBuildWorkLimit / 100);
    int32_t built = -1;
    EXPECT_NE(buildLog(lowered, built).find("exceed limitation, so exit"), std::string::npos);
    EXPECT_EQ(built, 0);
    EXPECT_EQ(lowered.getBuildResult().status, DFA_Machine::kNodeLimitReached);
    EXPECT_LE(lowered.storedSetEntriesForTest(), DFA_Machine::kBuildWorkLimit / 100);
}

// Tens of thousands of rows with two transitions among many classes: each
// is fitted into the first free slots that take it (a fuzzer input that
// spent minutes there). The automaton still counts the repeat exactly.
TEST(Dfa, ManySparseRowsPackAndCountALongRepeat)
{
    DfaTables t{};
    uint32_t classes = 0;
    ASSERT_TRUE(packTwoRules(0, "cd{1,44445}r", "efghijklmnopq", t, classes));
    ASSERT_GT(classes, 14u);
    auto ruleOf = [&t](const std::string& text) { return ruleAfter(t, text); };
    EXPECT_EQ(ruleOf("c" + std::string(44445, 'd') + "r"), 4);
    EXPECT_EQ(ruleOf("cdr"), 4);
    EXPECT_EQ(ruleOf("c" + std::string(44446, 'd') + "r"), 0);
    EXPECT_EQ(ruleOf("efghijklmnopq"), 5);
    DFA_FreeTables(&t);
}

// Tens of thousands of rows of one shape, three transitions far apart among
// the classes of a keyword's punctuation and digits: each fits only past
// free slots the rows before it could not use (a fuzzer input that spent
// minutes walking them again for every row). The tables count the repeat.
TEST(Dfa, ManyRowsOfOneShapePackAndCountALongRepeat)
{
    DfaTables t{};
    uint32_t classes = 0;
    ASSERT_TRUE(packTwoRules(1, "[0#9]{40000}", "\"!$%&()*+,-./0123456789\"", t, classes));
    auto ruleOf = [&t](const std::string& text) { return ruleAfter(t, text); };
    std::string repeat;
    for (int i = 0; i < 40000; ++i)
        repeat += "0#9"[i % 3];
    EXPECT_EQ(ruleOf(repeat), 4);
    EXPECT_EQ(ruleOf(repeat.substr(1)), 0);
    EXPECT_EQ(ruleOf(repeat + "9"), 0);
    EXPECT_EQ(ruleOf("!$%&()*+,-./0123456789"), 5);
    DFA_FreeTables(&t);
}

// A large keyword set stays far inside both ceilings.
TEST(Dfa, TenThousandKeywordsBuildUnderTheCeilings)
{
    NodeLimit limit("0");
    NFA_Machine nfa(1, 0);
    uint32_t seed = 12345;
    for (int i = 0; i < 10000; ++i) {
        std::string word;
        for (int n = 5 + i % 8; n > 0; --n) {
            seed = seed * 1103515245u + 12345u;
            word += char('a' + (seed >> 16) % 26);
        }
        ASSERT_NE(nfa.addPattern(word.c_str(), 1), 0u);
    }
    ASSERT_EQ(nfa.finish(), 1u);
    DFA_Machine dfa(&nfa, nullptr, nullptr);
    ASSERT_EQ(dfa.build(), 1);
    EXPECT_EQ(dfa.getBuildResult().status, DFA_Machine::kBuilt);
    EXPECT_GT(dfa.dfaStateCount(), 40000);
    EXPECT_LT(dfa.storedSetEntriesForTest(), DFA_Machine::kBuildWorkLimit / 100);
}

TEST(Dfa, UnfinishedMachineIsNotBuilt)
{
    NFA_Machine nfa(0, 0);
    DFA_Machine dfa(&nfa, nullptr, nullptr);
    EXPECT_EQ(dfa.build(), 0);
    EXPECT_EQ(dfa.getBuildResult().status, 1u);
    EXPECT_TRUE(dfa.exceedsNodeCount(100));
}

// Every byte but NUL named on its own: 256 equivalence classes do not fit
// the byte-wide class tables, so no automaton is made.
TEST(Dfa, TooManyClassesFailTheBuild)
{
    NFA_Machine nfa(0, 0);
    char text[8];
    for (int b = 1; b < 256; ++b) {
        std::snprintf(text, sizeof text, "\\x%02x", b);
        nfa.addPattern(text, 1);
    }
    nfa.finish();
    DFA_Machine dfa(&nfa, nullptr, nullptr);
    EXPECT_EQ(dfa.build(), 0);
    EXPECT_EQ(dfa.getBuildResult().status, 1u);
}

// Variable trailing context puts a rule's number on two states of one set:
// the accept set may grow past rule count + 1.
TEST(Dfa, VariableTrailingContextBuildsAndScans)
{
    CompiledPatterns c;
    ASSERT_TRUE(compilePatterns({"a*/b*", "(a|aa)*/a*", "x+/x+"}, 0, c));
    bool ruleTwice = false;
    for (const auto& [state, set] : c.acceptSets)
        ruleTwice = ruleTwice || std::count(set.begin(), set.end(), 4) > 1;
    EXPECT_TRUE(ruleTwice);
    const auto hits = dfaScanLoop(c.tables, "aaabbb xxxx");
    EXPECT_FALSE(hits.empty());
}
