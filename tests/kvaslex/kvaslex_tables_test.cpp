// Compression: every lookup through base, default, check and meta gives the
// uncompressed row; the counts, the end-of-buffer and jam states, fold mode.
#include <gtest/gtest.h>

#include "kvaslex/DFA_Machine.h"
#include "kvaslex/NFA_Machine.h"
#include "support/kvaslex_dfa.h"
#include "support/kvaslex_random.h"

namespace {

// dfa is given the address of nfa, so nfa must be declared first: it is then built before dfa and
// destroyed after it. tables starts zeroed, so DFA_FreeTables gets defined contents even when
// build() stopped early.
struct Built {
    explicit Built(uint32_t fold) : nfa(fold, 0), dfa(&nfa, nullptr, nullptr) {}
    ~Built() { DFA_FreeTables(&tables); }
    NFA_Machine nfa;
    DFA_Machine dfa;
    DfaTables tables{};
};

bool build(Built& b, const std::vector<std::string>& patterns)
{
    for (const std::string& p : patterns)
        if (b.nfa.addPattern(p.c_str(), 1) == 0)
            return false;
    b.nfa.finish();
    // checkLookups compares against these rows, so they are asked for before build() makes them.
    b.dfa.keepRowsForTest();
    return b.dfa.build() == 1 && b.dfa.compress(&b.tables) == 1;
}

// Compares every (state, class) lookup with the kept row; returns the number
// of templates beyond the jam state.
uint32_t checkLookups(const Built& b, const std::string& what)
{
    const DfaTables& t = b.tables;
    const int32_t states = b.dfa.dfaStateCount();
    // The jam state takes the number after the last DFA state. With 10 states it is 11, acceptSize
    // is 12 for the indexes 0 to 11, and template states start at 12.
    const int32_t jam = states + 1;
    EXPECT_EQ(t.acceptSize, uint32_t(states) + 2) << what;
    EXPECT_EQ(t.metaSize, b.dfa.classCount() + 1) << what;
    EXPECT_EQ(t.baseSize, t.totalStates + 1) << what;
    EXPECT_EQ(t.defSize, t.totalStates + 1) << what;
    EXPECT_EQ(t.nxtSize, t.chkSize) << what;
    EXPECT_EQ(t.ruleInfoSize, t.ruleCount + 1) << what;
    EXPECT_EQ(static_cast<uint32_t>(t.pBaseTable[jam]), t.jamBase) << what;
    EXPECT_TRUE(dfaTablesAreSound(t)) << what;
    for (int32_t s = 1; s <= states; ++s) {
        const std::vector<int32_t>& row = b.dfa.uncompressedRow(s);
        for (uint32_t c = 0; c < t.metaSize; ++c) {
            // A 0 in the kept row means no transition, which the compressed tables express as a
            // move to the jam state. Column 0 is not taken from the row, as its target depends
            // only on whether s is the end-of-buffer state.
            int32_t expected = row[c] != 0 ? row[c] : jam;
            if (c == 0)
                expected = s == DFA_Machine::kEndOfBufferState ? jam : DFA_Machine::kEndOfBufferState;
            EXPECT_EQ(dfaNextState(t, s, c), expected) << what << " state " << s << " class " << c;
            if (dfaNextState(t, s, c) != expected)
                return 0;
        }
    }
    // Slots with check 0 belong to no state, yet must still hold the jam state's number.
    for (uint32_t i = 0; i < t.nxtSize; ++i)
        if (t.pChkTable[i] == 0) {
            EXPECT_EQ(t.pNxtTable[i], jam) << what << " slot " << i;
        }
    return t.totalStates - uint32_t(jam);
}

}  // namespace

TEST(Tables, RandomSetsLookUpAsTheirRows)
{
    uint32_t withTemplates = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const bool fold = seed % 2 == 0;
        RandomRuleMaker maker(seed, fold);
        // One to twelve patterns: seed 11 gives 12, seed 12 gives 1.
        std::vector<std::string> patterns(1 + seed % 12);
        for (std::string& p : patterns)
            p = maker.make().dialect;
        Built b(fold ? 1 : 0);
        ASSERT_TRUE(build(b, patterns)) << "seed " << seed;
        withTemplates += checkLookups(b, "seed " + std::to_string(seed)) > 0;
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(withTemplates, 0u);  // the template path was taken
}

// Many keywords give many prototypes and single-transition states, more than
// the stack of 500 holds.
TEST(Tables, LargeKeywordSetLooksUpAsItsRows)
{
    std::vector<std::string> patterns;
    // The base 7 digits of i, lowest first, become the letters a to g: 0 gives "a" through the
    // w.empty() test, 7 gives "ab" and 8 gives "bb", so no word repeats.
    for (int i = 0; i < 700; ++i) {
        std::string w;
        for (int k = i; k > 0 || w.empty(); k /= 7)
            w += char('a' + k % 7);
        patterns.push_back("\"" + w + "xyz\"");
    }
    patterns.push_back("[a-g]+q");
    Built b(1);
    ASSERT_TRUE(build(b, patterns));
    checkLookups(b, "keywords");
}

TEST(Tables, EndOfBufferAndJamStates)
{
    Built b(0);
    ASSERT_TRUE(build(b, {"abc", "x+y"}));
    const DfaTables& t = b.tables;
    const int32_t eob = DFA_Machine::kEndOfBufferState;
    const int32_t jam = static_cast<int32_t>(t.acceptSize) - 1;
    // ruleCount itself is the number of the default rule, so the end-of-buffer state accepts the
    // one after it.
    EXPECT_EQ(t.pAcceptTable[eob], static_cast<int32_t>(t.ruleCount) + 1);
    for (uint32_t c = 0; c < t.metaSize; ++c)
        EXPECT_EQ(dfaNextState(t, eob, c), jam) << c;
    EXPECT_EQ(dfaNextState(t, jam, 0), eob);
    EXPECT_EQ(t.pDefTable[jam], 0);
    EXPECT_EQ(t.pAcceptTable[0], 0);
    EXPECT_EQ(t.pAcceptTable[jam], 0);
    // Class 0 is kept for the end-of-buffer column, so this entry is not the class of a NUL in the
    // input; dfaNulClass gives that.
    EXPECT_EQ(t.ec_table[0] & 0xFF, 0u);
    EXPECT_EQ(t.ruleInfo[0], 0u);
    EXPECT_EQ(t.pMetaTable[0], 0);
    // No state accepts the default rule.
    for (uint32_t s = 1; s < t.acceptSize; ++s)
        EXPECT_NE(t.pAcceptTable[s], static_cast<int32_t>(t.ruleCount)) << s;
}

TEST(Tables, ClassTable)
{
    struct Case {
        uint32_t fold;
        bool sameClass;
    };
    for (const Case k : {Case{1, true}, Case{0, false}}) {
        Built b(k.fold);
        ASSERT_TRUE(build(b, {"abc", "[x-z]"}));
        const DfaTables& t = b.tables;
        EXPECT_EQ(t.ec_table['A'] == t.ec_table['a'], k.sameClass);
        EXPECT_EQ(t.ec_table['Z'] == t.ec_table['z'], k.sameClass);
        EXPECT_NE(t.ec_table['a'], t.ec_table['b']);
        EXPECT_EQ(t.ec_table['x'], t.ec_table['z']);
        // NUL falls into the class of bytes no pattern names.
        EXPECT_EQ(dfaNulClass(t), t.ec_table['#']);
    }
}

TEST(Tables, RuleInfoCarriesHeadAndTrailCounts)
{
    Built b(0);
    ASSERT_TRUE(build(b, {"abc/de", "xy$", "q+/r"}));
    // The patterns have rule numbers 4 to 6 in the order added. The fixed length of "abc" is
    // stored as head count 3 with trail 0, "xy$" is stored by its trail of 1, and q+ varies in
    // length, so its head count is 0.
    EXPECT_EQ(dfaHeadCount(b.tables.ruleInfo[4]), 3u);
    EXPECT_EQ(dfaTrailCount(b.tables.ruleInfo[4]), 0u);
    EXPECT_EQ(dfaHeadCount(b.tables.ruleInfo[5]), 0u);
    EXPECT_EQ(dfaTrailCount(b.tables.ruleInfo[5]), 1u);
    EXPECT_EQ(dfaHeadCount(b.tables.ruleInfo[6]), 0u);
}
