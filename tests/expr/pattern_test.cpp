/*
 * Feeds query expressions to qx_ExpTree_Parse and compares the lexer pattern and flag word left on
 * the tree's nodes with hand-written ones. Convert does this for one text and RunCases for a table
 * of them, while the tests that need a synonym list or a look at several nodes parse directly. The
 * later tests call the full-width expansion, the scanning helpers and the text buffer on their
 * own. Options and the allocation fault hook outlive a single call, so the fixture resets both
 * after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "expr/QxExpTree.h"
#include "expr/qx_Pattern.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterStruc.h"

namespace {

// What one blank between two words turns into: a run of whitespace of any length, line breaks
// included.
const std::string S = "[ \t\r\n]+";
// What a lone * between two words under .WILD. turns into. The first branch lets the two words
// stand next to each other, the second lets other text come between them with whitespace on both
// sides.
const std::string GAP = "(" + S + "|" + S + ".*" + S + ")";

// With parsed false the expression was refused and the other two members keep their defaults. With
// parsed true, an empty pattern means that the chosen node carried none.
struct Result {
    bool parsed = false;
    std::string pattern;
    uint32_t flags = 0;
};

// The pattern and flags of the expression's top phrase, or of the item of
// a top-level .REG.
Result Convert(const std::string& text, uint8_t caseSensitive = 0, uint32_t nearness = 5,
               uint32_t occurrence = 2)
{
    Result r;
    QxExpTree* t = qx_ExpTree_Parse(text.c_str(), uint32_t(text.size()), nullptr, nearness, occurrence,
                                    nullptr, caseSensitive);
    if (!t)
        return r;
    r.parsed = true;
    const QxExpTreeNode* n = &t->nodes[t->root];
    // A .REG node holds no pattern itself; its left child is the item that does.
    if (n->kind == QX_EXP_REG)
        n = &t->nodes[n->left];
    if (n->pattern) {
        r.pattern.assign(n->pattern, n->patternLength);
        // The stored length must agree with the terminator, which also rules out a zero byte
        // inside the pattern.
        EXPECT_EQ(std::strlen(n->pattern), n->patternLength);
    }
    r.flags = n->patternFlags;
    // The pattern was copied into the result above, so nothing returned points into the freed
    // tree.
    qx_ExpTree_Free(t);
    return r;
}

class Pattern : public ::testing::Test {
protected:
    // Runs even when an ASSERT has ended the test early, so an option or a failing allocator set
    // by one test can't change the outcome of the next.
    void TearDown() override
    {
        FreeOptionVariables();  // back to the defaults
        qx_Pattern_SetAllocFault(nullptr);
    }
};

const std::string kRefused = "<refused>";

// One row of a conversion table. In a refused row the flags are not compared.
struct Case {
    std::string text;
    uint8_t caseSensitive;
    std::string pattern;  // kRefused: the expression is refused
    uint32_t flags;
};

void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + (c.caseSensitive ? " (cs)" : ""));
        Result r = Convert(c.text, c.caseSensitive);
        if (c.pattern == kRefused) {
            EXPECT_FALSE(r.parsed);
            continue;
        }
        // This leaves RunCases at once, so the rows after an unexpectedly refused one are not
        // tried; the trace names the row.
        ASSERT_TRUE(r.parsed);
        EXPECT_EQ(r.pattern, c.pattern);
        EXPECT_EQ(r.flags, c.flags);
    }
}

TEST_F(Pattern, PhrasesBecomeQuotedWordsSeparatorsAndGaps)
{
    const std::string word600(600, 'w');
    // A plain phrase gets 0x06. A leading * under .WILD. takes away 0x02 and a trailing one takes
    // away 0x04, so "*ab*" ends with 0x00. A * inside a word becomes .* between two quoted parts,
    // a free-standing one becomes GAP, and neighbouring stars collapse into one. Before .WILD., or
    // without it, the star is an ordinary character and comes out escaped.
    const std::vector<Case> cases = {
        {"abc", 0, "\"abc\"", 0x06},
        {"a b", 0, ("\"a\"" + S + "\"b\""), 0x06},
        {".WILD. a * b", 0, ("\"a\"" + GAP + "\"b\""), 0x06},
        {".WILD. a * * b", 0, ("\"a\"" + GAP + "\"b\""), 0x06},
        {".WILD. a * b * c", 0, ("\"a\"" + GAP + "\"b\"" + GAP + "\"c\""), 0x06},
        {".WILD. ab*c", 0, "\"ab\".*\"c\"", 0x06},
        {".WILD. a**b", 0, "\"a\".*\"b\"", 0x06},
        {".WILD. *ab", 0, "\"ab\"", 0x04},
        {".WILD. ab*", 0, "\"ab\"", 0x02},
        {".WILD. *ab*", 0, "\"ab\"", 0x00},
        {".WILD. a\"b\\", 0, "\"a\\\"b\\\\\"", 0x06},
        {"a * b", 0, ("\"a\"" + S + "\"\\*\"" + S + "\"b\""), 0x06},
        {"a\"b\\c*", 0, "\"a\\\"b\\\\c\\*\"", 0x06},
        {"x y .WILD. p * q", 0, ("\"x\"" + S + "\"y\"" + S + "\"p\"" + GAP + "\"q\""), 0x06},
        {".OCCUR. a b", 0, ("\"a\"" + S + "\"b\""), 0x06},
        {word600, 0, ("\"" + word600 + "\""), 0x06},
        {"\xC3\xA9t\xC3\xA9", 1, "\"\xC3\xA9t\xC3\xA9\"", 0x06},
    };
    RunCases(cases);
}

TEST_F(Pattern, ASynonymWordTakesItsAlternationItsOtherCaseTwinDoesNot)
{
    char word[] = "car";
    char expression[] = "(\"car\"|\"auto\")";
    tagQxSSynonymEntry entry{word, 1, nullptr, 0, expression, uint32_t(std::strlen(expression))};
    // The empty first slot checks that the search steps over null entries and still reaches the
    // second one.
    tagQxSSynonymEntry* entries[] = {nullptr, &entry};
    QxSynonymList list{entries, 2};
    const char* text = "car Car .WILD. car*";
    QxExpTree* t = qx_ExpTree_Parse(text, uint32_t(std::strlen(text)), nullptr, 5, 2, &list, 0);
    ASSERT_NE(t, nullptr);
    const QxExpTreeNode& root = t->nodes[t->root];
    // Only the first word takes the alternation. "Car" differs in case from the entry, and the
    // starred car stays a quoted word although its letters match; its trailing * is also why the
    // flags are 0x02 instead of 0x06.
    EXPECT_EQ(std::string(root.pattern, root.patternLength),
              std::string(expression) + S + "\"Car\"" + S + "\"car\"");
    EXPECT_EQ(root.patternFlags, 0x02u);
    qx_ExpTree_Free(t);
}

TEST_F(Pattern, OperatorsNeedTheirValuesAndNearMarksBothOperands)
{
    // A nearness of 0 refuses .NEAR. and an occurrence of 0 refuses .OCCUR., whereas 1 is enough
    // for the latter.
    EXPECT_FALSE(Convert("a .NEAR. b", 0, 0, 2).parsed);
    EXPECT_FALSE(Convert(".OCCUR. a", 0, 5, 0).parsed);
    EXPECT_FALSE(Convert(".OCCUR. .REG. x").parsed);
    EXPECT_TRUE(Convert(".OCCUR. a", 0, 5, 1).parsed);

    // The length of 100 is larger than the text, so the terminator ends the parse. An occurrence
    // of 0 does no harm here because the text has no .OCCUR. in it.
    QxExpTree* t = qx_ExpTree_Parse("x .AND. a b .NEAR. .WILD. c* .AND. .NOT. d", 100, nullptr, 3, 0, nullptr, 0);
    ASSERT_NE(t, nullptr);
    int patterns = 0;
    for (uint32_t i = 0; i < t->count; ++i) {
        const QxExpTreeNode& n = t->nodes[i];
        if (!n.pattern)
            continue;
        ++patterns;
        std::string p(n.pattern, n.patternLength);
        // Both operands of .NEAR. gain 0x20 on top of their usual flags: 0x06 becomes 0x26 for the
        // phrase, and 0x02 becomes 0x22 for the word with the trailing *. The operands of .AND.
        // and .NOT. stay at 0x06.
        if (p == "\"x\"" || p == "\"d\"")
            EXPECT_EQ(n.patternFlags, 0x06u);
        else if (p == "\"a\"" + S + "\"b\"")
            EXPECT_EQ(n.patternFlags, 0x26u);
        else if (p == "\"c\"")
            EXPECT_EQ(n.patternFlags, 0x22u);
        else
            ADD_FAILURE() << p;
    }
    // The loop only judges patterns that exist; the count catches one that was never built.
    EXPECT_EQ(patterns, 4);
    qx_ExpTree_Free(t);
}

TEST_F(Pattern, RawExpressionsAreAdapted)
{
    // Raw patterns carry 0x01. A \b at the start is cut off and becomes 0x02, one at the end
    // becomes 0x04, so "\bfoo\b" gives 0x07; in the middle, or with nothing else left, it refuses
    // the expression. A slash outside quotes adds 0x10. Shorthands such as \d are spelled out only
    // outside quotes and brackets, and a ] right after [ or [^ is a member, not the end.
    const std::vector<Case> cases = {
        {".REG. \\bfoo\\b", 0, "foo", 0x07},
        {".REG. \\bfoo", 0, "foo", 0x03},
        {".REG. foo\\b", 0, "foo", 0x05},
        {".REG. foo\\bbar", 0, kRefused, 0},
        {".REG. \\b\\b", 0, kRefused, 0},
        {".REG. \\b", 0, kRefused, 0},
        {".REG. a\\d", 0, "a[[:digit:]]", 0x01},
        {".REG. \\D\\s\\S\\w\\W", 0, "[^[:digit:]][[:space:]][^[:space:]][_[:alnum:]][^_[:alnum:]]", 0x01},
        {".REG. a/b", 0, "a/b", 0x11},
        {".REG. \"a/b\\d\"", 0, "\"a/b\\d\"", 0x01},
        {".REG. [/\\d]x", 0, "[/\\d]x", 0x01},
        {".REG. []\\d]", 0, "[]\\d]", 0x01},
        {".REG. [^]\\d]", 0, "[^]\\d]", 0x01},
        {".REG. [[:digit:]\\d]", 0, "[[:digit:]\\d]", 0x01},
        {".REG. x{2,3}\\d", 0, "x{2,3}[[:digit:]]", 0x01},
        // An escaped backslash before b is no boundary.
        {".REG. a\\\\b", 0, "a\\\\b", 0x01},
        {".REG. \\.\\*", 0, "\\.\\*", 0x01},
        // Not a pattern the lexer generator takes.
        {".REG. *", 0, kRefused, 0},
        {".REG. a{0}", 0, kRefused, 0},
    };
    RunCases(cases);
}

TEST_F(Pattern, NegatedClassesOfCaseSensitiveExpressionsAreWidened)
{
    // The added branch holds the other case of each excluded letter, unless that is excluded too.
    // [^Y-b] excludes Y, Z, a and b among others, which gives y, z, A and B, listed in byte order
    // as [AByz]. [^aA] has nothing to add and stays as it is. An unknown escape such as \q counts
    // as its letter, while \n is a line feed and adds no N. A lone 0x80 is not valid UTF-8 and
    // refuses the expression.
    const std::vector<Case> cases = {
        {".REG. [^a]", 1, "([^a]|[A])", 0x01},
        {".REG. [^a]", 0, "[^a]", 0x01},
        {".REG. [^aA]", 1, "[^aA]", 0x01},
        {".REG. [^A-C]x", 1, "([^A-C]|[abc])x", 0x01},
        {".REG. [^Y-b]", 1, "([^Y-b]|[AByz])", 0x01},
        {".REG. [^[:lower:]]", 1, "([^[:lower:]]|[ABCDEFGHIJKLMNOPQRSTUVWXYZ])", 0x01},
        {".REG. [^\\q\\n]", 1, "([^\\q\\n]|[Q])", 0x01},
        {".REG. [^\xC3\xA9z]", 1, "([^\xC3\xA9z]|[Z])", 0x01},
        {".REG. \"[^a]\"[a]", 1, "\"[^a]\"[a]", 0x01},
        {".REG. \\w[^b]", 1, "[_[:alnum:]]([^b]|[B])", 0x01},
        {".REG. [^\x80]", 1, kRefused, 0},
    };
    RunCases(cases);
}

TEST_F(Pattern, EscapedLettersInNegatedClassesAreWidenedAsLiteralOnes)
{
    // The escape is decoded before the case is looked up: \x41 and \101 are both A and add a, and
    // \x6a is j and adds J. In [^\Q\x71] the second escape is q, so both cases are already
    // excluded and nothing is added. The original spelling is kept in the first branch.
    const std::vector<Case> cases = {
        {".REG. [^\\x41]", 1, "([^\\x41]|[a])", 0x01},
        {".REG. [^\\x6a]", 1, "([^\\x6a]|[J])", 0x01},
        {".REG. [^\\101]", 1, "([^\\101]|[a])", 0x01},
        {".REG. [^\\x41-\\x43]", 1, "([^\\x41-\\x43]|[abc])", 0x01},
        {".REG. [^\\x41-C]", 1, "([^\\x41-C]|[abc])", 0x01},
        {".REG. [^X-\\x5a]", 1, "([^X-\\x5a]|[xyz])", 0x01},
        {".REG. [^\\x41a]", 1, "[^\\x41a]", 0x01},
        {".REG. [^\\Q\\x71]", 1, "[^\\Q\\x71]", 0x01},
        // Control bytes and class escapes name no letter.
        {".REG. [^\\x4\\n\\w\\d]", 1, "[^\\x4\\n\\w\\d]", 0x01},
        {".REG. [^\\x41]", 0, "[^\\x41]", 0x01},
    };
    RunCases(cases);
}

// Full-width capitals A, B, C and hiragana U+307E..U+3081, which crosses
// the 0xBF continuation byte.
const char kFwA[] = "\xEF\xBC\xA1";
const char kFwC[] = "\xEF\xBC\xA3";

TEST_F(Pattern, FullWidthClassesExpandOnlyWithTheOption)
{
    const std::string fwRange = std::string(".REG. [") + kFwA + "-" + kFwC + "]";
    const std::string hiragana = ".REG. [\xE3\x81\xBE-\xE3\x82\x81]";
    // Without the option the class passes through byte for byte.
    EXPECT_EQ(Convert(fwRange).pattern, std::string("[") + kFwA + "-" + kFwC + "]");

    ASSERT_TRUE(SetOptionByName("EnableJPFWRomanCharacterClass", "yes"));
    // Each class with a multibyte member becomes an alternation of whole characters. The hiragana
    // range has to carry from E3 81 BF to E3 82 80, not just count up the last byte. Negation,
    // POSIX names, \d, reversed or mixed-width ranges and a missing ] are refused beside such a
    // member. The dot gets a backslash because outside the brackets it would match more than
    // itself.
    const std::vector<Case> cases = {
        {fwRange, 0, "(\xEF\xBC\xA1|\xEF\xBC\xA2|\xEF\xBC\xA3)", 0x01},
        {hiragana, 0, "(\xE3\x81\xBE|\xE3\x81\xBF|\xE3\x82\x80|\xE3\x82\x81)", 0x01},
        {".REG. [abc]\\d", 0, "[abc][[:digit:]]", 0x01},
        {std::string(".REG. [") + kFwA + "[:alpha:]]", 0, kRefused, 0},
        {std::string(".REG. [^") + kFwA + "]", 0, kRefused, 0},
        {std::string(".REG. [\\d") + kFwA + "]", 0, kRefused, 0},
        {std::string(".REG. [") + kFwC + "-" + kFwA + "]", 0, kRefused, 0},
        {std::string(".REG. [a-") + kFwA + "]", 0, kRefused, 0},
        {std::string(".REG. [") + kFwA, 0, kRefused, 0},
        // Single bytes beside a multibyte character stay literal.
        {std::string(".REG. [.a") + kFwA + "]x", 0, "(\\.|a|\xEF\xBC\xA1)x", 0x01},
        {std::string(".REG. [\\x41-\\x43") + kFwA + "]", 0, "(\\x41|\\x42|\\x43|\xEF\xBC\xA1)", 0x01},
        {std::string(".REG. [a-c") + kFwA + "]", 0, "(a|b|c|\xEF\xBC\xA1)", 0x01},
    };
    RunCases(cases);
}

TEST_F(Pattern, FullWidthExpansionCountsWithoutOutput)
{
    const std::string text = std::string("x[") + kFwA + "b]";
    const char* expected = "x(\xEF\xBC\xA1|b)";
    int n = expandFullWidthCharClass(text.c_str(), uint32_t(text.size()), nullptr, 0);
    // The result counts the terminator: the expansion is 8 bytes, 3 of them for the full-width
    // letter, so n is 9.
    ASSERT_EQ(n, int(std::strlen(expected)) + 1);
    char small[4];
    // A short buffer receives the first bytes without a terminator, here ending in the middle of a
    // character, and the return value is still the full size needed.
    EXPECT_EQ(expandFullWidthCharClass(text.c_str(), uint32_t(text.size()), small, sizeof small), n);
    EXPECT_EQ(std::string(small, 4), std::string(expected, 4));
    std::string out(size_t(n), '?');
    EXPECT_EQ(expandFullWidthCharClass(text.c_str(), uint32_t(text.size()), out.data(), uint32_t(n)), n);
    EXPECT_STREQ(out.c_str(), expected);
    // Zero means that there is nothing to expand, so the caller keeps its text; the -1 below is
    // the failure result, given here for a class with 301 members.
    EXPECT_EQ(expandFullWidthCharClass("[abc]\\", 6, nullptr, 0), 0);
    std::string many = "[" + std::string(300, 'a') + kFwA + "]";
    EXPECT_EQ(expandFullWidthCharClass(many.c_str(), uint32_t(many.size()), nullptr, 0), -1);
}

TEST_F(Pattern, ScanningHelpers)
{
    EXPECT_EQ(qx_Pattern_PosixClassLength("[:xdigit:]]"), 10);
    EXPECT_EQ(qx_Pattern_PosixClassLength("[:word:]"), 0);
    uint32_t cp = 0;
    // The return value is the number of bytes used, 0 at the end of the text and -1 for a stray or
    // cut sequence as well as for four-byte characters. C3 A9 gives 3 * 64 + 41 = 0xE9.
    EXPECT_EQ(qx_Pattern_DecodeUtf8("", &cp), 0);
    EXPECT_EQ(qx_Pattern_DecodeUtf8("a", &cp), 1);
    EXPECT_EQ(qx_Pattern_DecodeUtf8("\xC3\xA9", &cp), 2);
    EXPECT_EQ(cp, 0xE9u);
    EXPECT_EQ(qx_Pattern_DecodeUtf8("\xEF\xBD\x9A", &cp), 3);
    EXPECT_EQ(cp, 0xFF5Au);
    EXPECT_EQ(qx_Pattern_DecodeUtf8("\x80", &cp), -1);
    EXPECT_EQ(qx_Pattern_DecodeUtf8("\xC3", &cp), -1);
    EXPECT_EQ(qx_Pattern_DecodeUtf8("\xF0\x9F\x98\x80", &cp), -1);

    // The length includes both brackets. A ] in first place, after a backslash or inside a POSIX
    // name doesn't close the class, and an unclosed one runs to the end of the text.
    EXPECT_EQ(qx_Pattern_BracketLength("[]a]b"), 4);
    EXPECT_EQ(qx_Pattern_BracketLength("[^]a]b"), 5);
    EXPECT_EQ(qx_Pattern_BracketLength("[[:alpha:]\\]]x"), 13);
    EXPECT_EQ(qx_Pattern_BracketLength("[ab"), 3);
    EXPECT_EQ(qx_Pattern_BracketLength("ab"), -1);
    EXPECT_EQ(qx_Pattern_QuotedLength("\"a\\\"b\"c"), 6);
    EXPECT_EQ(qx_Pattern_QuotedLength("\"ab"), 3);
    EXPECT_EQ(qx_Pattern_QuotedLength("ab"), -1);
    EXPECT_EQ(qx_Pattern_EscapeLength("\\0123"), 4);
    EXPECT_EQ(qx_Pattern_EscapeLength("\\x4g1"), 4);
    EXPECT_EQ(qx_Pattern_EscapeLength("\\n"), 2);
    EXPECT_EQ(qx_Pattern_EscapeLength("\\\\"), 2);
    EXPECT_EQ(qx_Pattern_EscapeLength("\\q"), 0);
    const char* text = "a\\]b[:alpha:]]c";
    // The escaped ] at offset 2 and the one that ends [:alpha:] are passed over; the match is at
    // 13 and the result points just behind it. When nothing is found the result is the end
    // pointer.
    EXPECT_EQ(qx_Pattern_SkipTo(text, text + 15, ']'), text + 14);
    EXPECT_EQ(qx_Pattern_SkipTo(text, text + 5, ']'), text + 5);
    EXPECT_EQ(qx_Pattern_SkipTo(text, text + 15, '"'), text + 15);
}

TEST_F(Pattern, TextBuffer)
{
    QxTextBuf own{};
    // Given a record, New fills it in and hands it back with ownsRecord 0, so Free must leave this
    // stack object alone. Given null it allocates the record as well and marks it with 1.
    ASSERT_EQ(QxTextBuf_New(&own), &own);
    EXPECT_EQ(own.ownsRecord, 0);
    EXPECT_EQ(own.capacity, 512u);
    EXPECT_FALSE(QxTextBuf_Append(&own, "", 0));
    EXPECT_FALSE(QxTextBuf_Append(&own, nullptr, 1));
    EXPECT_FALSE(QxTextBuf_Append(nullptr, "a", 1));
    std::string big(700, 'x');
    ASSERT_TRUE(QxTextBuf_Append(&own, "ab", 2));
    // 2 + 700 bytes don't fit into the initial 512, so this append has to grow the buffer and keep
    // the "ab" already there.
    ASSERT_TRUE(QxTextBuf_Append(&own, big.c_str(), 700));
    EXPECT_EQ(own.length, 702u);
    EXPECT_GE(own.capacity, 702u);
    EXPECT_EQ(std::string(own.data), "ab" + big);

    qx_Pattern_SetAllocFault([](size_t) { return true; });
    const uint32_t capacity = own.capacity;
    // Another 700 bytes would need at least 1402, more than the present capacity, so the append
    // must allocate and fails. Length and capacity stay as they were, which keeps the buffer
    // usable afterwards.
    EXPECT_FALSE(QxTextBuf_Append(&own, big.c_str(), 700));
    EXPECT_EQ(own.length, 702u);
    EXPECT_EQ(own.capacity, capacity);
    EXPECT_EQ(QxTextBuf_New(nullptr), nullptr);
    qx_Pattern_SetAllocFault(nullptr);

    EXPECT_TRUE(QxTextBuf_Clear(&own));
    EXPECT_EQ(own.length, 0u);
    EXPECT_STREQ(own.data, "");
    EXPECT_TRUE(QxTextBuf_Reserve(&own, 5000));
    EXPECT_GE(own.capacity, 5000u);
    QxTextBuf_Free(&own);

    QxTextBuf* heap = QxTextBuf_New(nullptr);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->ownsRecord, 1);
    QxTextBuf_Free(heap);
    QxTextBuf_Free(nullptr);
}

TEST_F(Pattern, NoMemoryRefusesTheExpression)
{
    // Every allocation in turn fails once; the expression is then refused
    // with nothing leaked, and converts once memory suffices.
    static int budget;
    int allowed = 0;
    for (; allowed < 50; ++allowed) {
        budget = allowed;
        // With a budget of 2 the first two requests see 2 and 1 and pass; the third sees 0 and
        // fails, and so does each one after it.
        qx_Pattern_SetAllocFault([](size_t) { return budget-- <= 0; });
        Result r = Convert(".REG. \\bab[^c]", 1);
        qx_Pattern_SetAllocFault(nullptr);
        if (r.parsed) {
            EXPECT_EQ(r.pattern, "ab([^c]|[C])");
            break;
        }
    }
    // Above 0 proves that the hook was really asked, below 50 that the loop ended through a
    // successful conversion.
    EXPECT_GT(allowed, 0);
    EXPECT_LT(allowed, 50);
}

}  // namespace
