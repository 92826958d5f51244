/*
 * Builds the case-insensitive and case-sensitive DFA tables from small sets of filter expressions
 * and checks ids, flags, status and hits. Most tests add expressions to a TestFilterSet, build it,
 * look ids up by stored pattern text, then scan a text and compare (offset, length, id) triples.
 * Both tables share one id space: the case-sensitive ids come after the highest case-insensitive
 * one. The later tests cover the node limit, text that is not UTF-8, folding that only ICU does,
 * refused input, and random texts matched against PCRE.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/QxRegExprMgr.h"
#include "expr/qx_Pattern.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/conv_icu.h"
#include "platform/qxdebug/qxDebug.h"
#include "options/OptionTable.h"
#include "support/lexer_driver.h"

namespace {

constexpr uint32_t kCs = QX_PATTERN_FLAG_CASE_SENSITIVE;
constexpr uint32_t kCis = QX_PATTERN_FLAG_CASE_INSENSITIVE;

class DfaTable : public ::testing::Test {
protected:
    void SetUp() override { SetOptionByName("ContentFilterDFACachePath", ""); }
    void TearDown() override
    {
        FreeOptionVariables();  // replaced option texts live until then
        qxDebugCaptureStop();
        qxDebugSet(false, 0);
    }
};

// Ids start at 4 in each table. Free and free fold to one pattern with id 4, and other gets 5. The
// case-sensitive free is 4 within its own table, and adding the case-insensitive highId of 5 makes
// it 9 for the manager. Code that compares ids from both tables has to use the shifted value.
TEST_F(DfaTable, EqualTextsShareOneIdAndCaseSensitiveOnesGetTheirOwn)
{
    TestFilterSet set;
    ASSERT_TRUE(set.add({{"Free"}, {"free"}, {"free", true}, {"other"}}));
    ASSERT_EQ(set.build(), 1);
    EXPECT_EQ(set.cis->lowId, 4);
    EXPECT_EQ(set.cis->highId, 5);
    EXPECT_EQ(set.cs->lowId, 4);
    EXPECT_EQ(set.cs->highId, 4);
    EXPECT_EQ(qxtest_PatternId(set, "\"Free\"", false), 4u);
    EXPECT_EQ(qxtest_PatternId(set, "\"free\"", false), 4u);
    EXPECT_EQ(qxtest_PatternId(set, "\"other\"", false), 5u);
    EXPECT_EQ(qxtest_PatternId(set, "\"free\"", true), 9u);
    // A case-sensitive record also names its case-insensitive twin: the record with id 9 has cisId
    // 4. That link is why flags[4] below carries both case flags while flags[9] carries only the
    // case-sensitive one.
    for (uint32_t i = 0; i < set.mgr.count; ++i) {
        const QxPatternRecord& r = set.mgr.records[i];
        EXPECT_EQ(r.cisId, r.tree->caseSensitive ? 4u : r.id);
    }
    EXPECT_EQ(qx_core_RegExprMgr_maxPatternId(&set.mgr), 9u);
    EXPECT_EQ(set.mgr.flags[4], kCs | kCis | 0x06);
    EXPECT_EQ(set.mgr.flags[5], kCis | 0x06);
    EXPECT_EQ(set.mgr.flags[9], kCs | 0x06);
    EXPECT_EQ(set.option.m_DfaBuildStatus, 0u);
    EXPECT_GT(set.option.m_iDFAnodeNum, 0);
    EXPECT_EQ(qx_core_RegExprMgr_getPatternId(&set.mgr, &set.trees[0]->nodes[0]), 4u);
    // Lookup goes by the address of the node, and 0 is the answer for a node that has no pattern
    // id.
    EXPECT_EQ(qx_core_RegExprMgr_getPatternId(&set.mgr, &set.trees[0]->nodes[0] + 1), 0u);

    EXPECT_EQ(set.scan("FREE free"), (std::set<LexerHit>{{0, 4, 4}, {5, 4, 4}, {5, 4, 9}}));
}

// One id collects the flags of every rule that uses its text. A plain keyword alone gives 0x06, as
// the previous test shows. Here a is both a plain keyword and a .NEAR. operand and ends with 0x26,
// while b is never a plain keyword and stays at 0x24, without the 0x02 bit.
TEST_F(DfaTable, SharedIdsMergeTheirFlags)
{
    TestFilterSet set;
    ASSERT_TRUE(set.add({{"a .NEAR. b"}, {"a"}, {".WILD. *b"}, {".REG. \\bc$"}}));
    ASSERT_EQ(set.build(), 1);
    const uint32_t a = qxtest_PatternId(set, "\"a\"", false);
    const uint32_t b = qxtest_PatternId(set, "\"b\"", false);
    // The rule was written as \bc$, but its id is found under c$, so the word boundary is not part
    // of the stored pattern.
    const uint32_t c = qxtest_PatternId(set, "c$", false);
    EXPECT_EQ(set.mgr.flags[a], kCis | 0x26);
    EXPECT_EQ(set.mgr.flags[b], kCis | 0x24);
    EXPECT_EQ(set.mgr.flags[c], kCis | 0x0A);
    EXPECT_EQ(set.trees[3]->nodes[0].patternFlags, 0x0Bu);
    EXPECT_EQ(set.mgr.flags[0], 0x06u);
}

// After abc the automaton is in a state that accepts both patterns, and after axc in one that
// accepts only the expression. The single record belongs to the first state, so a state with one
// pattern reports its hit without a record.
TEST_F(DfaTable, StatesAcceptingSeveralPatternsReportEach)
{
    TestFilterSet set;
    ASSERT_TRUE(set.add({{"abc"}, {".REG. a[a-z]c"}}));
    ASSERT_EQ(set.build(), 1);
    ASSERT_EQ(set.cis->count, 1u);
    std::vector<uint32_t> ids;
    // The id list of a record ends with a 0, which is never a pattern id here.
    for (const uint32_t* p = set.cis->records[0]->ids; *p; ++p)
        ids.push_back(*p);
    EXPECT_EQ(ids, (std::vector<uint32_t>{4, 5}));
    // Only the built-in rules: no records.
    EXPECT_EQ(set.cs->count, 0u);
    EXPECT_EQ(set.cs->highId, 0);
    EXPECT_EQ(set.scan("abc axc"), (std::set<LexerHit>{{0, 3, 4}, {0, 3, 5}, {4, 3, 5}}));
}

// A limit of 1 makes the build return 0 and leaves status 4 in the scan option. A limit of 0 does
// not mean zero nodes: the second set builds both tables and counts more than 6 nodes.
TEST_F(DfaTable, NodeLimitStopsTheBuildWithStatusFour)
{
    ASSERT_TRUE(SetOptionByName("ContentFilterMaxDFANodeLimit", "1"));
    TestFilterSet set;
    ASSERT_TRUE(set.add({{"abc"}}));
    EXPECT_EQ(set.build(), 0);
    EXPECT_EQ(set.option.m_DfaBuildStatus, 4u);

    ASSERT_TRUE(SetOptionByName("ContentFilterMaxDFANodeLimit", "0"));
    TestFilterSet ok;
    ASSERT_TRUE(ok.add({{"abc"}, {"abc", true}}));
    ok.option = {QX_DFA_NOT_BUILT, 0};
    EXPECT_EQ(ok.build(), 1);
    EXPECT_EQ(ok.option.m_DfaBuildStatus, 0u);
    EXPECT_GT(ok.option.m_iDFAnodeNum, 6);
}

// Compares only the start of a line, so a caller can leave out a tail that varies, such as what
// follows "#<" or the node count. The level must be equal. A line shorter than the text is simply
// unequal.
bool HasLine(const std::vector<QxDebugLine>& lines, int level, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const QxDebugLine& l) {
        return l.level == level && l.text.compare(0, text.size(), text) == 0;
    });
}

// The byte FF cannot occur in UTF-8, so the first expression is added as stored and still matches
// without regard to case. In the second, the two-byte letter becomes an alternation of its upper
// and lower forms, C3 89 and C3 A9. Ids do not follow the order of adding: the second rule gets 4
// and the first 5.
TEST_F(DfaTable, ARewriteThatFailsAddsTheStoredPatternAndSaysSo)
{
    // Level 80 lets through both the bypass message at 40 and the build trace at 80.
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    TestFilterSet set;
    ASSERT_TRUE(set.add({{".REG. a\xFFz"}, {"x\xC3\xA9"}}));
    ASSERT_EQ(set.build(), 1);
    auto lines = qxDebugCaptureTake();
    EXPECT_TRUE(HasLine(lines, 40, "Expression ( a\xFFz ) is not in UTF-8 format. Bypass it as a multi-btye string. #<"));
    EXPECT_TRUE(HasLine(lines, 80, "  <qx_core_RegExprMgr_makeDFATables> started ... #<"));
    EXPECT_TRUE(HasLine(lines, 80, "  [Case in-sensitive] Expression (\"x\xC3\xA9\") #<"));
    EXPECT_TRUE(HasLine(lines, 80, "    ==> Pattern ID: 4 -- nfa.addPattern(\"x\"(\xC3\x89|\xC3\xA9)) #<"));
    EXPECT_TRUE(HasLine(lines, 80, "  [Case in-sensitive] DfaScanOption was update m_iDFAnodeNum "));
    EXPECT_TRUE(HasLine(lines, 80, "  <qx_core_RegExprMgr_makeDFATables> ended #<"));
    EXPECT_EQ(set.scan("A\xFFZ x\xC3\x89"), (std::set<LexerHit>{{0, 3, 5}, {4, 3, 4}}));
}

// Texts equal under ICU's full folding but not under the automaton's stay
// two patterns, each finding its own text.
class DfaTableIcu : public DfaTable {
protected:
    static void SetUpTestSuite()
    {
        // ICU's own start-up blocks stay reachable only while the library
        // stays mapped: a handle of the test's keeps it so past the unload.
        ASSERT_NE(dlopen(kIcuCommonDefault, RTLD_NOW | RTLD_LOCAL), nullptr);
        ASSERT_EQ(CUtf8Converter::LoadIcu(kIcuCommonDefault), 0);
    }
    static void TearDownTestSuite() { CUtf8Converter::UnloadIcu(); }
};

TEST_F(DfaTableIcu, KeywordsThatOnlyFullFoldingEquatesKeepTheirOwnIds)
{
    {
        // The literal is split before the e because a hex escape takes every hex digit that
        // follows, so \x9Fe would be read as one escape. Both spellings are 7 bytes long.
        CUtf8Converter probe("utf-8");
        ASSERT_EQ(probe.CompareNoCase("stra\xC3\x9F" "e", 7, "strasse", 7), 0) << "ICU folds sharp s";
    }

    TestFilterSet set;
    ASSERT_TRUE(set.add({{"stra\xC3\x9F" "e"}, {"strasse"}, {"\xCF\x82"}, {"\xCF\x83"}, {"\xE2\x84\xAA"}, {"k"}}));
    ASSERT_EQ(set.build(), 1);
    const uint32_t sharp = qxtest_PatternId(set, "\"stra\xC3\x9F" "e\"", false);
    const uint32_t plain = qxtest_PatternId(set, "\"strasse\"", false);
    ASSERT_NE(sharp, plain);
    std::set<LexerHit> hits = set.scan("stra\xC3\x9F" "e strasse");
    EXPECT_EQ(hits, (std::set<LexerHit>{{0, 7, sharp}, {8, 7, plain}}));

    const uint32_t finalSigma = qxtest_PatternId(set, "\"\xCF\x82\"", false);
    const uint32_t sigma = qxtest_PatternId(set, "\"\xCF\x83\"", false);
    ASSERT_NE(finalSigma, sigma);
    EXPECT_EQ(set.scan("\xCF\x83"), (std::set<LexerHit>{{0, 2, sigma}}));
    const uint32_t kelvin = qxtest_PatternId(set, "\"\xE2\x84\xAA\"", false);
    const uint32_t k = qxtest_PatternId(set, "\"k\"", false);
    ASSERT_NE(kelvin, k);
    EXPECT_EQ(set.scan("\xE2\x84\xAA"), (std::set<LexerHit>{{0, 3, kelvin}}));
    // Folding goes one way here: the Kelvin sign pattern also matches K, since its lower case is
    // k, but the k pattern does not match the Kelvin sign in the scan above.
    EXPECT_EQ(set.scan("K"), (std::set<LexerHit>{{0, 1, kelvin}, {0, 1, k}}));
}

TEST_F(DfaTable, RefusedPatternOrMissingPartsFail)
{
    TestFilterSet set;
    ASSERT_TRUE(set.add({{"abc"}}));
    set.cis = qx_core_Lexer_alloc();
    EXPECT_EQ(qx_core_RegExprMgr_makeDFATables(&set.mgr, set.cis, nullptr, &set.option), 0);
    EXPECT_EQ(qx_core_RegExprMgr_makeDFATables(nullptr, set.cis, set.cis, &set.option), 0);
    // A stored pattern the generator refuses (validation would have caught it).
    char bad[] = "a{0}";
    QxExpTreeNode& n = set.trees[0]->nodes[0];
    char* good = n.pattern;
    n.pattern = bad;
    EXPECT_EQ(set.build(), 0);
    // The array is local to this test, so the node gets its own pointer back before the set is
    // destroyed.
    n.pattern = good;
}

// ---- Raw expressions against PCRE -------------------------------------------

struct Pcre {
    void* lib = nullptr;
    void* (*compile)(const char*, int, const char**, int*, const unsigned char*) = nullptr;
    int (*dfaExec)(const void*, const void*, const char*, int, int, int, int*, int, int*, int) = nullptr;
    // pcre_free is a variable that holds a function pointer, so dlsym yields the address of that
    // variable and the call has to dereference it once more.
    void (**free)(void*) = nullptr;
    Pcre()
    {
        lib = dlopen("libpcre.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return;
        compile = reinterpret_cast<decltype(compile)>(dlsym(lib, "pcre_compile"));
        dfaExec = reinterpret_cast<decltype(dfaExec)>(dlsym(lib, "pcre_dfa_exec"));
        free = reinterpret_cast<decltype(free)>(dlsym(lib, "pcre_free"));
    }
    // Without the library, or with a symbol absent, some pointer stays null and the test is
    // skipped.
    bool ok() const { return compile && dfaExec && free; }
};

constexpr int kPcreAnchored = 0x00000010;
// Possessified repeats would hide the shorter matches of a start.
constexpr int kPcreNoAutoPossess = 0x00020000;

// Every (start, length) of a match, the expression anchored at each start.
std::set<std::pair<uint32_t, uint32_t>> PcreMatches(const Pcre& pcre, const std::string& expression,
                                                    const std::string& text)
{
    std::set<std::pair<uint32_t, uint32_t>> out;
    const char* error = nullptr;
    int offset = 0;
    void* re = pcre.compile(expression.c_str(), kPcreNoAutoPossess, &error, &offset, nullptr);
    EXPECT_NE(re, nullptr) << expression << ": " << (error ? error : "");
    // ASSERT macros need a function that returns void, so the failure is recorded by EXPECT and
    // the function leaves by hand before it uses the null pointer.
    if (!re)
        return out;
    // pcre_dfa_exec returns all match lengths of one start as offset pairs. 600 ints hold 300
    // pairs, enough for a text of 300 bytes, where one start has at most 300 non-empty matches.
    std::vector<int> ovector(600), workspace(20000);
    for (uint32_t start = 0; start < text.size(); ++start) {
        int n = pcre.dfaExec(re, nullptr, text.data(), int(text.size()), int(start), kPcreAnchored, ovector.data(),
                             int(ovector.size()), workspace.data(), int(workspace.size()));
        // -1 only means no match at this start; lower values are real errors.
        EXPECT_GE(n, -1) << expression;
        for (int i = 0; i < n; ++i)
            out.insert({uint32_t(ovector[2 * i]), uint32_t(ovector[2 * i + 1] - ovector[2 * i])});
    }
    (*pcre.free)(re);
    return out;
}

TEST_F(DfaTable, RawExpressionsMatchAsPcreDoes)
{
    Pcre pcre;
    if (!pcre.ok())
        GTEST_SKIP() << "libpcre3 is not installed";
    const std::vector<std::string> expressions = {
        "\\d+",        "a\\w*b",      "[a-f]{2,3}\\d", "\\s\\S",         "\\W\\w\\W",     "x\\D?y",
        "[^a-z]+z",    "(ab|cd)+",    "\\w{3}",        "[A-Z][a-z]+",    "\\d\\s\\d",     "[^\\d]{2}7",
        "[\\dx]\\D",   "b[^Bb]{1,2}B", "\\S{2,}!",     "[^[:alpha:]]Q",  "(a|\\d)\\w?c",
    };
    std::vector<FilterExpression> set_expressions;
    for (const std::string& e : expressions)
        set_expressions.push_back({".REG. " + e, true});
    TestFilterSet set;
    ASSERT_TRUE(set.add(set_expressions));
    ASSERT_EQ(set.build(), 1);

    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(20240607);
    // Letters, digits and signs that the expressions name are frequent here, which makes matches
    // likely. Every seventh character comes from the whole printable range, 0x20 to 0x7E.
    const std::string alphabet = "abcdfxyzBQXZ0179 _-!.";
    for (int round = 0; round < 20; ++round) {
        std::string text;
        for (int i = 0; i < 300; ++i)
            text += (i % 7 == 0) ? char(0x20 + random() % 95) : alphabet[random() % alphabet.size()];
        std::map<uint32_t, std::set<std::pair<uint32_t, uint32_t>>> byId;
        // All expressions are case-sensitive, so only that table is run, and its ids are shifted
        // by the case-insensitive highId to agree with getPatternId.
        for (const LexerHit& h : qxtest_RunLexer(*set.cs, text, uint32_t(set.cis->highId)))
            byId[h.id].insert({h.offset, h.length});
        for (size_t i = 0; i < expressions.size(); ++i) {
            SCOPED_TRACE(expressions[i] + " over " + text);
            // The pattern of these expressions sits in the left child of the root. A node without
            // a pattern gives 0, which the assertion below rejects.
            const uint32_t id = set.trees[i]->nodes[set.trees[i]->nodes[set.trees[i]->root].left].pattern
                                    ? qx_core_RegExprMgr_getPatternId(
                                          &set.mgr, &set.trees[i]->nodes[set.trees[i]->nodes[set.trees[i]->root].left])
                                    : 0;
            ASSERT_GT(id, uint32_t(set.cis->highId));
            // An id without hits gets an empty set from operator[], which equals the PCRE result
            // when that finds nothing either.
            EXPECT_EQ(byId[id], PcreMatches(pcre, expressions[i], text));
        }
    }
}

}  // namespace
