/*
 * Checks the NFA builder on three levels: fragments joined by hand from single states, whole
 * patterns given to addPattern, and machines completed by finish. Results are read from state
 * dumps, counts and rule numbers, or by simulating the automaton on a text and comparing the set
 * of accept numbers. User rules start at 4 because three rules are built in, and finish adds two
 * more. The last test drives a global allocation hook and has to restore it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kvaslex/ArrayGrowth.h"
#include "kvaslex/CharClassTable.h"
#include "kvaslex/EquivalenceClasses.h"
#include "kvaslex/NFA_Machine.h"
#include "kvaslex/ReLex.h"
#include "support/kvaslex_nfa_sim.h"

namespace {

constexpr int32_t EPS = NFA_Machine::kEpsilon;

std::string dumpText(const NFA_Machine& nfa)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    nfa.dump(f);
    // The stream must be closed before data and size are read, since they are guaranteed current
    // only after a flush or close. The buffer then belongs to the caller, who frees it after
    // copying.
    std::fclose(f);
    std::string s(data, size);
    std::free(data);
    return s;
}

TEST(NfaMachine, FreshMachineDump)
{
    NFA_Machine nfa(0, 0);
    ASSERT_TRUE(nfa.isValid());
    EXPECT_EQ(nfa.ruleCount(), 3u);
    // State 12 is the root: it branches to 8 and 9, and 8 to 5 and 6. From there symbol 10 leads
    // to accept 1, 13 to accept 2, and 13 followed by 10 to accept 3.
    EXPECT_EQ(dumpText(nfa),
              "<<=== NFA Machine dump ===>\n"
              "NFA state #    1\t257:     0,    0\n"
              "NFA state #    2\t257:     0,    0\n"
              "NFA state #    3\t 10:     4,    0\n"
              "NFA state #    4\t257:     0,    0  [1]\n"
              "NFA state #    5\t257:     1,    3\n"
              "NFA state #    6\t 13:     7,    0\n"
              "NFA state #    7\t257:     0,    0  [2]\n"
              "NFA state #    8\t257:     5,    6\n"
              "NFA state #    9\t 13:    10,    0\n"
              "NFA state #   10\t 10:    11,    0\n"
              "NFA state #   11\t257:     0,    0  [3]\n"
              "NFA state #   12\t257:     8,    9\n"
              "<<=== Finish NFA Machine dump ===>\n\n");
}

TEST(NfaMachine, BuiltInRulesOnly)
{
    NFA_Machine nfa(0, 0);
    // finish returns 1 on success and adds rules 4 and 5. As the accept sets below show, rule 4
    // takes one symbol other than a line feed and rule 5 takes the line feed too, so "\n" gives
    // {1, 5} but "\r" gives {2, 4, 5}.
    EXPECT_EQ(nfa.finish(), 1u);
    EXPECT_EQ(nfa.ruleCount(), 5u);
    EXPECT_EQ(nfa.defaultRule(), 5u);
    const EquivalenceClasses& ec = nfa.equivalenceClasses();
    // Line feed, carriage return and every other symbol (NUL too).
    EXPECT_EQ(ec.classCount(), 3u);
    EXPECT_EQ(ec.classOfByte('\n'), ec.classNumber(10));
    EXPECT_NE(ec.classOfByte('\n'), ec.classOfByte('\r'));
    EXPECT_EQ(ec.nulClass(), ec.classOfByte('a'));
    EXPECT_EQ(nfaAccepts(nfa, "\n"), (std::set<int32_t>{1, 5}));
    EXPECT_EQ(nfaAccepts(nfa, "\r"), (std::set<int32_t>{2, 4, 5}));
    EXPECT_EQ(nfaAccepts(nfa, "\r\n"), (std::set<int32_t>{3}));
    EXPECT_EQ(nfaAccepts(nfa, "x"), (std::set<int32_t>{4, 5}));
    EXPECT_EQ(nfaAccepts(nfa, std::string(1, '\0')), (std::set<int32_t>{4, 5}));
    EXPECT_EQ(nfaAccepts(nfa, "xy"), (std::set<int32_t>{}));
    // The default rule hangs on the normal entry only.
    EXPECT_EQ(nfaAcceptsFrom(nfa, nfa.startConditions().lineStartEntry(1), "x"), (std::set<int32_t>{}));
    // A finished machine is closed: a later pattern gets no rule, and a second finish reports 0.
    EXPECT_EQ(nfa.addPattern("late", 1), 0u);
    EXPECT_EQ(nfa.finish(), 0u);
}

TEST(NfaMachine, RuleNumbering)
{
    NFA_Machine nfa(0, 0);
    EXPECT_EQ(nfa.addPattern("abc", 1), 4u);
    EXPECT_EQ(nfa.addPattern("def", 0), 5u);
    // Empty and null texts are turned away before a rule number is drawn, while "(x" draws number
    // 6 and then fails to parse, which is why "ghi" gets 7.
    EXPECT_EQ(nfa.addPattern("", 1), 0u);
    EXPECT_EQ(nfa.addPattern(nullptr, 1), 0u);
    EXPECT_EQ(nfa.ruleCount(), 5u);  // no number used
    EXPECT_EQ(nfa.addPattern("(x", 1), 0u);
    EXPECT_EQ(nfa.ruleCount(), 6u);  // a number used
    EXPECT_EQ(nfa.addPattern("ghi", 1), 7u);
    EXPECT_EQ(nfa.failedPatterns(), 1u);
    EXPECT_EQ(nfa.finish(), 0u);  // a pattern failed; the machine is complete all the same
    EXPECT_TRUE(nfa.classesFit());
    EXPECT_EQ(nfa.ruleCount(), 9u);
    EXPECT_TRUE(nfaRuleMatches(nfa, 7, "ghi"));
    EXPECT_TRUE(nfaRuleMatches(nfa, 8, "g"));
}

// A completed rule stays in the machine under its number although its
// pattern reported an error.
TEST(NfaMachine, ErroneousButCompleteRuleStays)
{
    NFA_Machine nfa(0, 0);
    EXPECT_EQ(nfa.addPattern("x{3,1}", 1), 0u);
    EXPECT_TRUE(nfaRuleMatches(nfa, 4, "x"));
}

TEST(NfaMachine, MakeOrJoinChoice)
{
    // An operand is open when its final state is an epsilon state without transitions, so that it
    // can serve as the join of both branches. makeOr takes the first operand's, else the second's,
    // and makes a join state of its own when both are closed.
    struct Case {
        bool firstOpen, secondOpen;
        uint32_t newStates;  // entry, plus a join when neither final is open
        int joinFrom;        // 0 first's final, 1 second's final, 2 new state
    } cases[] = {
        {true, false, 1, 0},
        {true, true, 1, 0},
        {false, true, 1, 1},
        {false, false, 2, 2},
    };
    for (const Case& c : cases) {
        NFA_Machine nfa(0, 0);
        auto operand = [&nfa](int symbol, bool open) {
            const int32_t s = nfa.makeState(symbol);
            return open ? nfa.linkMachines(s, nfa.makeState(EPS)) : s;
        };
        const int32_t first = operand('a', c.firstOpen);
        const int32_t second = operand('b', c.secondOpen);
        const int32_t firstFinal = nfa.finalState(first);
        const int32_t secondFinal = nfa.finalState(second);
        const uint32_t before = nfa.stateCount();
        const int32_t m = nfa.makeOr(first, second);
        EXPECT_EQ(nfa.stateCount() - before, c.newStates);
        EXPECT_EQ(m, int32_t(before + 1));
        EXPECT_EQ(nfa.transition1(m), first);
        EXPECT_EQ(nfa.transition2(m), second);
        const int32_t join = nfa.finalState(m);
        if (c.joinFrom == 0)
            EXPECT_EQ(join, firstFinal);
        else if (c.joinFrom == 1)
            EXPECT_EQ(join, secondFinal);
        else
            EXPECT_EQ(join, int32_t(nfa.stateCount()));
        EXPECT_EQ(nfa.firstState(m), std::min(first, second));
        EXPECT_EQ(nfa.lastState(m), int32_t(nfa.stateCount()));
        // Without an accept state the fragment matches nothing. Once 77 is attached, both branches
        // must reach it, whichever state was chosen as the join.
        EXPECT_EQ(nfaAcceptsFrom(nfa, m, "a").size(), 0u);
        nfa.addAccept(m, 77);
        EXPECT_EQ(nfaAcceptsFrom(nfa, m, "a"), std::set<int32_t>{77});
        EXPECT_EQ(nfaAcceptsFrom(nfa, m, "b"), std::set<int32_t>{77});
    }
    // Fragment 0 stands for no fragment, and combining with it gives back the other operand.
    NFA_Machine nfa(0, 0);
    const int32_t a = nfa.makeState('a');
    EXPECT_EQ(nfa.makeOr(a, 0), a);
    EXPECT_EQ(nfa.makeOr(0, a), a);
    EXPECT_EQ(nfa.linkMachines(0, a), a);
    EXPECT_EQ(nfa.makeBranch(a, 0), a);
}

// The operand is the two-state fragment ab, so a loop that came back to the wrong state would
// show: plus must take ababab but not aba. An upper bound of -1 in makeRepeat means no bound.
TEST(NfaMachine, OperatorsOnRawFragments)
{
    struct Case {
        const char* name;
        int32_t (*build)(NFA_Machine&, int32_t);
        std::vector<std::string> accepted, rejected;
    } cases[] = {
        {"optional", [](NFA_Machine& n, int32_t m) { return n.makeOptional(m); }, {"", "ab"}, {"a", "abab"}},
        {"plus", [](NFA_Machine& n, int32_t m) { return n.makePositiveClosure(m); }, {"ab", "ababab"}, {"", "aba"}},
        {"star", [](NFA_Machine& n, int32_t m) { return n.makeClosure(m); }, {"", "ab", "abab"}, {"b"}},
        {"copy", [](NFA_Machine& n, int32_t m) { return n.duplicateMachine(m); }, {"ab"}, {"", "abab"}},
        {"three copies", [](NFA_Machine& n, int32_t m) { return n.copySingle(m, 3); }, {"ababab"}, {"abab"}},
        {"repeat 2-3", [](NFA_Machine& n, int32_t m) { return n.makeRepeat(m, 2, 3); }, {"abab", "ababab"},
         {"ab", "abababab"}},
        {"repeat 1-", [](NFA_Machine& n, int32_t m) { return n.makeRepeat(m, 1, -1); }, {"ab", "ababab"}, {""}},
        {"repeat 3-", [](NFA_Machine& n, int32_t m) { return n.makeRepeat(m, 3, -1); }, {"ababab", "abababab"},
         {"abab"}},
    };
    for (const Case& c : cases) {
        NFA_Machine nfa(0, 0);
        const int32_t a = nfa.makeState('a');
        const int32_t ab = nfa.linkMachines(a, nfa.makeState('b'));
        // The accept state is attached after the operator has run, so the copies are made of the
        // bare fragment and 9 marks the end of the whole result.
        const int32_t m = nfa.addAccept(c.build(nfa, ab), 9);
        for (const std::string& t : c.accepted)
            EXPECT_EQ(nfaAcceptsFrom(nfa, m, t), std::set<int32_t>{9}) << c.name << " '" << t << "'";
        for (const std::string& t : c.rejected)
            EXPECT_TRUE(nfaAcceptsFrom(nfa, m, t).empty()) << c.name << " '" << t << "'";
        // One contiguous range holds the fragment.
        EXPECT_LE(nfa.firstState(m), m) << c.name;
        EXPECT_EQ(nfa.lastState(m), int32_t(nfa.stateCount())) << c.name;
    }
}

TEST(NfaMachine, DuplicateShiftsTransitionsAndKeepsAccepts)
{
    NFA_Machine nfa(0, 0);
    const int32_t m = nfa.addAccept(nfa.makeClosure(nfa.makeState('q')), 42);
    const int32_t span = nfa.lastState(m) - nfa.firstState(m);
    const int32_t copy = nfa.duplicateMachine(m);
    const int32_t shift = copy - m;
    EXPECT_EQ(shift, span + 1);
    EXPECT_EQ(nfa.firstState(copy), nfa.firstState(m) + shift);
    EXPECT_EQ(nfa.lastState(copy), nfa.lastState(m) + shift);
    EXPECT_EQ(nfa.finalState(copy), nfa.finalState(m) + shift);
    for (int32_t s = nfa.firstState(m); s <= nfa.lastState(m); ++s) {
        EXPECT_EQ(nfa.transitionSymbol(s + shift), nfa.transitionSymbol(s));
        EXPECT_EQ(nfa.acceptNumber(s + shift), nfa.acceptNumber(s));
        // A transition of 0 means none and must stay 0; shifting it would create a link to a real
        // state.
        EXPECT_EQ(nfa.transition1(s + shift), nfa.transition1(s) ? nfa.transition1(s) + shift : 0);
        EXPECT_EQ(nfa.transition2(s + shift), nfa.transition2(s) ? nfa.transition2(s) + shift : 0);
    }
    EXPECT_EQ(nfaAcceptsFrom(nfa, copy, "qqq"), std::set<int32_t>{42});
}

TEST(NfaMachine, TrailStatesAfterTheSlash)
{
    NFA_Machine nfa(0, 0);
    const uint32_t before = nfa.stateCount();
    ASSERT_EQ(nfa.addPattern("ab/cd", 1), 4u);
    // a b c d, then the accept state; only the trail's first state is normal again.
    std::vector<uint8_t> kinds;
    // The loop reads the states of a, b, c and d and leaves out the accept state. The kind changes
    // to 2 at d, one state after the slash.
    for (uint32_t s = before + 1; s <= before + 4; ++s)
        kinds.push_back(nfa.stateKind(int32_t(s)));
    EXPECT_EQ(kinds, (std::vector<uint8_t>{1, 1, 1, 2}));
    EXPECT_EQ(nfa.ruleOfState(int32_t(before + 1)), 4u);
}

TEST(NfaMachine, StateLimitFailsThePatternAndCountsAnError)
{
    NFA_Machine nfa(0, 0);
    // Four more states are too few for eight letters, so the pattern runs out midway. It may
    // record several errors, and each must be this text.
    nfa.setStateLimitForTest(nfa.stateCount() + 4);
    EXPECT_EQ(nfa.addPattern("abcdefgh", 1), 0u);
    const std::vector<std::string> errors = nfa.lexer().errorTexts();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors, std::vector<std::string>(errors.size(), "too many states"));
    // Copies stop at the first failure instead of running to the count.
    EXPECT_EQ(nfa.addPattern("(ab){2000000000}", 1), 0u);
    EXPECT_LE(nfa.lexer().errorTexts().size(), 3u);
    EXPECT_EQ(nfa.failedPatterns(), 2u);
    EXPECT_EQ(nfa.finish(), 0u);
}

// A repeat that would pass the per-pattern ceiling is refused before its
// copies are made; one just under it is built.
TEST(NfaMachine, AHugeRepeatIsRefusedBeforeItGrows)
{
    struct Case {
        const char* pattern;
        bool taken;
    };
    // x{100000} is built and x{400000,} refused, which brackets the ceiling. In (ab){3,}{99999}
    // the outer count multiplies an operand that has already grown: three copies of two letters
    // times 99999 is about 600000 states. (a|b)*a(a|b){19} is small as an NFA, though a DFA for it
    // needs about a million states.
    const Case cases[] = {
        {"(ab){2000000000}", false}, {"[^d]{3333333}", false},    {"(ab){1,2000000000}", false},
        {"x{400000,}", false},       {"(ab){3,}{99999}", false},  {"(a|b)*a(a|b){19}", true},
        {"x{100000}", true},
    };
    for (const Case& k : cases) {
        NFA_Machine nfa(0, 0);
        const uint32_t before = nfa.stateCount();
        EXPECT_EQ(nfa.addPattern(k.pattern, 1) != 0, k.taken) << k.pattern;
        const std::vector<std::string> errors = nfa.lexer().errorTexts();
        if (k.taken) {
            EXPECT_TRUE(errors.empty()) << k.pattern;
            continue;
        }
        EXPECT_EQ(errors, std::vector<std::string>{"too many states"}) << k.pattern;
        EXPECT_LT(nfa.stateCount() - before, 100u) << k.pattern;
    }
}

TEST(NfaMachine, TooManyEquivalenceClassesFailTheBuild)
{
    std::string all;
    char esc[8];
    for (int b = 1; b < 256; ++b) {
        std::snprintf(esc, sizeof esc, "\\x%02x", b);
        all += esc;
    }
    {
        // 255 single bytes and NUL apart: 256 classes do not fit.
        NFA_Machine nfa(0, 0);
        ASSERT_EQ(nfa.addPattern(all.c_str(), 1), 4u);
        EXPECT_EQ(nfa.finish(), 0u);
        EXPECT_FALSE(nfa.classesFit());
        EXPECT_EQ(nfa.equivalenceClasses().classCount(), 256u);
    }
    {
        NFA_Machine nfa(0, 0);
        // substr(4) drops the four characters of \x01. Byte 1 then falls in with NUL: 254 named
        // bytes and one shared class make 255.
        ASSERT_EQ(nfa.addPattern(all.substr(4).c_str(), 1), 4u);  // byte 1 not named
        EXPECT_EQ(nfa.finish(), 1u);
        EXPECT_TRUE(nfa.classesFit());
        EXPECT_EQ(nfa.equivalenceClasses().classCount(), 255u);
        EXPECT_EQ(nfa.equivalenceClasses().nulClass(), nfa.equivalenceClasses().classOfByte(1));
    }
}

TEST(NfaMachine, ClassesAfterFinishHoldEquivalenceClasses)
{
    NFA_Machine nfa(0, 0);
    ASSERT_EQ(nfa.addPattern("[a-c]", 1), 4u);
    ASSERT_EQ(nfa.addPattern("[b-d]x", 1), 5u);
    ASSERT_EQ(nfa.addPattern("[^b-c]", 1), 6u);
    ASSERT_EQ(nfa.finish(), 1u);
    // Bytes share a class when no pattern tells them apart. b and c are both inside [a-c] and
    // [b-d] and both outside [^b-c], whereas a is missing from the second set and d from the
    // first.
    const EquivalenceClasses& ec = nfa.equivalenceClasses();
    EXPECT_EQ(ec.classOfByte('b'), ec.classOfByte('c'));
    EXPECT_NE(ec.classOfByte('a'), ec.classOfByte('b'));
    EXPECT_NE(ec.classOfByte('d'), ec.classOfByte('b'));
    const uint8_t* m = nullptr;
    ASSERT_EQ(nfa.charClasses().getChars(1, &m), 2u);  // {a}, {b, c}
    EXPECT_TRUE(nfaRuleMatches(nfa, 4, "c"));
    EXPECT_TRUE(nfaRuleMatches(nfa, 5, "dx"));
    EXPECT_TRUE(nfaRuleMatches(nfa, 6, std::string(1, '\0')));
    EXPECT_FALSE(nfaRuleMatches(nfa, 6, "c"));
    // A byte a pattern names never shares the NUL symbol's class.
    EXPECT_NE(ec.nulClass(), ec.classOfByte('x'));
    EXPECT_EQ(ec.nulClass(), ec.classOfByte('z'));
}

TEST(NfaMachine, TenThousandKeywordsBuild)
{
    NFA_Machine nfa(1, 0);
    for (uint32_t i = 0; i < 10000; ++i) {
        const std::string k = "kw" + std::to_string(i);
        ASSERT_EQ(nfa.addPattern(k.c_str(), 1), 4 + i) << k;
    }
    EXPECT_EQ(nfa.finish(), 1u);
    EXPECT_EQ(nfa.ruleCount(), 10005u);
    // Rules 10003 and 8504 lie past 8191, where newRule starts to return 0, and must still match.
    EXPECT_TRUE(nfaRuleMatches(nfa, 4 + 9999, "kw9999"));
    EXPECT_TRUE(nfaRuleMatches(nfa, 4 + 8500, "kw8500"));
}

TEST(NfaMachine, NewRuleSignalsTheOldLimitButCounts)
{
    NFA_Machine nfa(0, 0);
    while (nfa.ruleCount() < 8190)
        nfa.newRule();
    EXPECT_EQ(nfa.newRule(), 8191u);
    // Rule 8192 is created and its counters can be read although the return value is 0, so a
    // caller has to take the number from ruleCount.
    EXPECT_EQ(nfa.newRule(), 0u);
    EXPECT_EQ(nfa.ruleCount(), 8192u);
    EXPECT_EQ(nfa.headCount(8192), 0u);
}

TEST(StartConditionTable, AddsAndGrows)
{
    StartConditionTable t;
    // Numbers are handed out from 1. Negative line-start entries make a mix-up of the two entries
    // visible.
    for (int32_t i = 1; i <= 30; ++i)
        ASSERT_EQ(t.add(i, -i, uint32_t(i % 2)), i);
    EXPECT_EQ(t.count(), 30u);
    EXPECT_EQ(t.normalEntry(17), 17);
    EXPECT_EQ(t.lineStartEntry(17), -17);
    EXPECT_EQ(t.isExclusive(17), 1u);
}

}  // namespace

namespace {
// Number of allocations that still succeed before one fails; negative means disarmed.
std::atomic<int> g_tableAllocsLeft{-1};
std::atomic<int> g_tableAllocsFailed{0};

// Returns true for the allocation that is to fail. With the counter at 2, fetch_sub yields 2, 1
// and 0: the third call fails and leaves -1, so the calls after it succeed again. One failure per
// arming lets the builder show whether it recovers.
bool FailTableAllocation()
{
    if (g_tableAllocsLeft.load() < 0 || g_tableAllocsLeft.fetch_sub(1) > 0)
        return false;
    g_tableAllocsFailed.fetch_add(1);
    return true;
}
}  // namespace

// A class member or a class split lost for lack of memory would leave an
// automaton that matches something else: such a build fails, and a build
// that recovered from a failed allocation equals the undisturbed one.
TEST(NfaMachine, ALostTableAllocationNeverGivesAnotherMachine)
{
    // The run goes from '!' to 'z' and repeats. In it a backslash comes right before the closing
    // bracket, so that bracket is a member and does not end the class.
    std::string members;
    for (int i = 0; i < 300; ++i)
        members += static_cast<char>('!' + i % 90);
    const std::string patterns[] = {"[" + members + "]x", "[a-m]+[^q-z]", "ab|[cd]e"};
    auto build = [&](uint32_t fold, std::string& dump) {
        NFA_Machine nfa(fold, 0);
        for (const std::string& p : patterns)
            nfa.addPattern(p.c_str(), 1);
        const uint32_t built = nfa.finish();
        if (!built)
            return built;
        dump = dumpText(nfa);
        // The state dump does not show which class a byte belongs to, so the 256 class numbers are
        // appended; a lost split could otherwise go unnoticed.
        for (int b = 0; b < 256; ++b)
            dump += std::to_string(nfa.equivalenceClasses().classOfByte(static_cast<uint8_t>(b))) + ",";
        return built;
    };
    std::string reference[2];
    ASSERT_EQ(build(0, reference[0]), 1u);
    ASSERT_EQ(build(1, reference[1]), 1u);
    kvaslex::g_allocFaultForTest.store(FailTableAllocation);
    bool sawFailure = true;
    // Even n builds without fold, odd n with it, and n / 2 allocations succeed first: n = 7 means
    // fold 1 with the fourth allocation failing. The loop ends at an odd n whose build never
    // reached its failing allocation.
    for (int n = 0; sawFailure; ++n) {
        g_tableAllocsLeft.store(n / 2);
        g_tableAllocsFailed.store(0);
        std::string dump;
        const uint32_t built = build(n % 2, dump);
        sawFailure = g_tableAllocsFailed.load() > 0 || n % 2 == 0;
        if (built) {
            EXPECT_EQ(dump, reference[n % 2]) << "allocation " << n / 2 << " failed, fold " << n % 2;
        }
    }
    // The hook and its counter are global, and the last round leaves the counter armed, so both
    // are reset for tests that run later.
    g_tableAllocsLeft.store(-1);
    kvaslex::g_allocFaultForTest.store(nullptr);
}
