/*
 * Checks the way from pattern text to automaton from the bottom up: escaping of raw bytes, UTF-8
 * coding of single characters, the name and bracket-text tables, the scanner's tokens, and whole
 * patterns read by addPattern. Scanner tests go through scan, which fills its own tables and is
 * given texts ending in a newline. Pattern tests use an NFA_Machine and look at the rule number,
 * the error list of the call and, by simulation, the texts the rule accepts. Where one machine
 * takes many patterns, a match is checked against the pattern's own rule number.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvaslex/CharClassTable.h"
#include "kvaslex/LexSymbolTables.h"
#include "kvaslex/NFA_Machine.h"
#include "kvaslex/PatternText.h"
#include "kvaslex/ReLex.h"
#include "support/kvaslex_nfa_sim.h"

namespace {

using Texts = std::vector<std::string>;

std::string escaped(const std::string& s)
{
    // An escape such as \x09 turns one byte into four, so eight times the input plus two is ample,
    // and the buffer is not empty even for an empty text.
    std::vector<char> out(8 * s.size() + 2);
    const int32_t n = escapePatternText(s.data(), uint32_t(s.size()), out.data(), uint32_t(out.size()));
    return n < 0 ? "<too small>" : std::string(out.data(), size_t(n));
}

TEST(EscapePatternText, Cases)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},
        {"a\tb\r\n", "a\\x09b\\x0d\\x0a"},
        {"caf\xc3\xa9", "caf\\xc3\\xa9"},
        {"a\\\tb", "a\\x09b"},    // backslash before a byte that becomes an escape is dropped
        {"a\\", "a\\"},            // kept at the very end
        {"\\\\x41", "\\\\x41"},    // an escaped backslash stays two bytes
        {"\\n\\.", "\\n\\."},
        {"\x7f~ ", "\\x7f~ "},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escaped(c.in), c.out) << c.in;

    // The escape for a tab is four bytes long, yet a buffer of exactly four is refused with -1, so
    // a caller has to provide more room than the escaped text itself.
    char small[4];
    EXPECT_EQ(escapePatternText("\t", 1, small, sizeof small), -1);
}

TEST(Utf8Char, Decode)
{
    // The literals "\xc3" "A" are split because A is a hex digit and would be read as part of the
    // escape. A sequence cut short runs into the literal's terminating NUL, which fails as a
    // continuation byte.
    struct Case {
        const char* bytes;
        // Positive is the number of bytes read, and 0 marks a byte that cannot start a character.
        // Negative gives the place of the bad byte, -3 for the third, or the full length of an
        // over-long form: \xf0\x80\x80\x80 gives -4.
        int32_t length;
        // \xc3\xa9 gives 3 * 64 + 41 = 233, which is 0xE9. On failure the output stays as it was,
        // hence the -7 set before the call.
        int32_t codePoint;
    } cases[] = {
        {"A", 1, 'A'},
        {"\xc3\xa9", 2, 0xE9},
        {"\xe2\x82\xac", 3, 0x20AC},
        {"\xf0\x9f\x98\x80", 4, 0x1F600},
        {"\xf8\x88\x80\x80\x80", 5, 0x200000},
        {"\xfd\xbf\xbf\xbf\xbf\xbf", 6, 0x7FFFFFFF},
        {"\x80", 0, -7},            // continuation byte: no start
        {"\xfe\x80", 0, -7},        // seven leading ones
        {"\xff", 0, -7},
        {"\xc3" "A", -2, -7},       // bad second byte
        {"\xe2\x82" "A", -3, -7},   // bad third byte
        {"\xe2", -2, -7},           // cut by the end of the text
        {"\xc0\x80", -2, -7},       // over-long NUL
        {"\xe0\x80\xaf", -3, -7},   // over-long "/"
        {"\xf0\x80\x80\x80", -4, -7},
    };
    for (const Case& c : cases) {
        int32_t cp = -7;
        EXPECT_EQ(decodeUtf8Char(reinterpret_cast<const uint8_t*>(c.bytes), &cp), c.length) << c.bytes;
        EXPECT_EQ(cp, c.codePoint) << c.bytes;
    }
}

TEST(Utf8Char, EncodeShortestFormAndRoundTrip)
{
    // The values sit on the edges between lengths: 0x7F is the last one-byte form and 0x80 the
    // first of two bytes, 0x7FF the last of two and 0x800 the first of three.
    struct Case {
        int32_t codePoint;
        std::string bytes;
    } cases[] = {
        {0, std::string(1, '\0')},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0x20AC, "\xe2\x82\xac"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
        {0x7FFFFFFF, "\xfd\xbf\xbf\xbf\xbf\xbf"},
    };
    for (const Case& c : cases) {
        uint8_t out[8] = {};
        const int32_t n = encodeUtf8Char(c.codePoint, out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(n)), c.bytes) << c.codePoint;
    }
    uint8_t out[8];
    EXPECT_EQ(encodeUtf8Char(-1, out), -1);
    for (int32_t cp : {1, 0x41, 0xE9, 0xFFFF, 0x10000, 0x1FFFFF, 0x3FFFFFF, 0x4000000}) {
        uint8_t buf[8] = {};
        const int32_t n = encodeUtf8Char(cp, buf);
        int32_t back = -1;
        EXPECT_EQ(decodeUtf8Char(buf, &back), n);
        EXPECT_EQ(back, cp);
    }
}

TEST(LexSymbolTables, HashDefinitionsAndClassTexts)
{
    EXPECT_EQ(LexSymbolTables::hashSymbol("", 101), 0u);
    // The hash doubles what it has and adds the next byte: 2 * 97 + 98 = 292, and 292 % 101 = 90.
    EXPECT_EQ(LexSymbolTables::hashSymbol("ab", 101), (2u * 97 + 98) % 101);
    EXPECT_EQ(LexSymbolTables::hashSymbol("\xff", 101), 255u % 101);  // bytes unsigned

    LexSymbolTables t;
    EXPECT_EQ(t.lookupName("D"), nullptr);
    ASSERT_TRUE(t.defineName("D", "[0-9]"));
    ASSERT_TRUE(t.defineName("CR", "\\r"));
    EXPECT_STREQ(t.lookupName("D"), "[0-9]");
    EXPECT_STREQ(t.lookupName("CR"), "\\r");
    EXPECT_EQ(t.lookupName("d"), nullptr);
    // Names and class texts live apart.
    EXPECT_EQ(t.lookupClassText("D"), 0);
    // Many keys in few buckets: all still found.
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(t.installClassText(("[" + std::to_string(i)).c_str(), i + 1));
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(t.lookupClassText(("[" + std::to_string(i)).c_str()), i + 1);
    EXPECT_EQ(t.lookupClassText("[500"), 0);
}

// --- scanner -------------------------------------------------------------

struct Tok {
    ReToken token;
    int32_t value;
    bool operator==(const Tok&) const = default;
};

std::vector<Tok> scan(const char* text, std::vector<std::string>* errors = nullptr)
{
    LexSymbolTables symbols;
    symbols.defineName("D", "[0-9]");
    // H begins with a caret, which makes its expansion differ from that of D: no parentheses are
    // put around it, so the caret still stands at the start of the pattern.
    symbols.defineName("H", "^x");
    // A bracket text that is already recorded comes back as one ReusedClass token with its number,
    // without its members.
    symbols.installClassText("[kk]", 7);
    CharClassTable classes;
    ReLex lex;
    lex.setTables(&symbols, &classes);
    lex.setInput(text, 0);
    std::vector<Tok> out;
    // Bounds the loop in case End never comes; the token list then lacks End and the comparison
    // fails.
    for (int guard = 0; guard < 200; ++guard) {
        ReTokenValue v;
        const ReToken t = lex.nextToken(&v);
        const bool valued = t == ReToken::Char || t == ReToken::Number || t == ReToken::ReusedClass;
        out.push_back({t, valued ? v.number : 0});
        if (t == ReToken::End)
            break;
    }
    if (errors)
        *errors = lex.errorTexts();
    return out;
}

constexpr ReToken C = ReToken::Char;
constexpr ReToken E = ReToken::End;

TEST(ReLexScanner, TokenSequences)
{
    // Several characters depend on their place. $ is Dollar before a newline or a blank, but a
    // plain character before b. ^ is Caret at the start of a pattern, after skipped blanks, or
    // right after "["; elsewhere it is a character. "]" directly after "[" or "[^" is a member.
    // "{" opens a repeat before a digit and a definition before a name, and is LBrace otherwise.
    struct Case {
        const char* text;
        // Octal escapes take at most three digits, so \1234 is 83 and then the character 4. \777
        // is 511 and is cut to its low eight bits, 255. A repeat count too large to hold comes
        // back as -1.
        std::vector<Tok> tokens;
    } cases[] = {
        {"  abc\n", {{C, 'a'}, {C, 'b'}, {C, 'c'}, {E, 0}}},
        {"ab \n", {{C, 'a'}, {C, 'b'}, {C, ' '}, {E, 0}}},
        {"ab$\n", {{C, 'a'}, {C, 'b'}, {ReToken::Dollar, 0}, {E, 0}}},
        {"a$ \n", {{C, 'a'}, {ReToken::Dollar, 0}, {C, ' '}, {E, 0}}},
        {"a$b\n", {{C, 'a'}, {C, '$'}, {C, 'b'}, {E, 0}}},
        {"  ^a\n", {{ReToken::Caret, 0}, {C, 'a'}, {E, 0}}},
        {"a^\n", {{C, 'a'}, {C, '^'}, {E, 0}}},
        {"a{2,14}\n",
         {{C, 'a'}, {ReToken::RepeatOpen, 0}, {ReToken::Number, 2}, {ReToken::Comma, 0}, {ReToken::Number, 14},
          {ReToken::RepeatClose, 0}, {E, 0}}},
        {"a{99999999999}\n",
         {{C, 'a'}, {ReToken::RepeatOpen, 0}, {ReToken::Number, -1}, {ReToken::RepeatClose, 0}, {E, 0}}},
        {"{D} x\n",
         {{ReToken::LParen, 0}, {ReToken::OpenBracket, 0}, {C, '0'}, {ReToken::RangeDash, 0}, {C, '9'},
          {ReToken::CloseBracket, 0}, {ReToken::RParen, 0}, {C, 'x'}, {E, 0}}},
        {"{H}\n", {{ReToken::Caret, 0}, {C, 'x'}, {E, 0}}},
        {"{\n", {{ReToken::LBrace, 0}, {E, 0}}},
        {"{,3}\n", {{ReToken::LBrace, 0}, {C, ','}, {C, '3'}, {ReToken::RBrace, 0}, {E, 0}}},
        {"\\{\\d\\.\n", {{C, '{'}, {C, 'd'}, {C, '.'}, {E, 0}}},
        {"/|*+?.()\n",
         {{ReToken::Slash, 0}, {ReToken::Bar, 0}, {ReToken::Star, 0}, {ReToken::Plus, 0}, {ReToken::Question, 0},
          {ReToken::Dot, 0}, {ReToken::LParen, 0}, {ReToken::RParen, 0}, {E, 0}}},
        {"\\101\\x41\\x4g\\1234\\t\\q\n",
         {{C, 65}, {C, 65}, {C, 4}, {C, 'g'}, {C, 0123}, {C, '4'}, {C, 9}, {C, 'q'}, {E, 0}}},
        {"\\777\n", {{C, 0777 & 0xFF}, {E, 0}}},
        {"\"a\\n[\"b\n",
         {{ReToken::Quote, 0}, {C, 'a'}, {C, 10}, {C, '['}, {ReToken::Quote, 0}, {C, 'b'}, {E, 0}}},
        {"[\\d\\W[:alpha:]x-z]\n",
         {{ReToken::OpenBracket, 0}, {ReToken::ClassDigit, 0}, {ReToken::ClassNonWord, 0},
          {ReToken::ClassAlpha, 0}, {C, 'x'}, {ReToken::RangeDash, 0}, {C, 'z'}, {ReToken::CloseBracket, 0},
          {E, 0}}},
        {"[]a]\n", {{ReToken::OpenBracket, 0}, {C, ']'}, {C, 'a'}, {ReToken::CloseBracket, 0}, {E, 0}}},
        {"[^]a]\n",
         {{ReToken::OpenBracket, 0}, {ReToken::Caret, 0}, {C, ']'}, {C, 'a'}, {ReToken::CloseBracket, 0}, {E, 0}}},
        {"[^-a-]\n",
         {{ReToken::OpenBracket, 0}, {ReToken::Caret, 0}, {C, '-'}, {C, 'a'}, {C, '-'}, {ReToken::CloseBracket, 0},
          {E, 0}}},
        {"[a^]\n", {{ReToken::OpenBracket, 0}, {C, 'a'}, {C, '^'}, {ReToken::CloseBracket, 0}, {E, 0}}},
        {"[kk]x\n", {{ReToken::ReusedClass, 7}, {C, 'x'}, {E, 0}}},
        {"[\n", {{C, '['}, {E, 0}}},
        {"\n", {{E, 0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scan(c.text), c.tokens) << c.text;
}

TEST(ReLexScanner, LexicalErrors)
{
    // After an error the scanner goes on and closes what is open: a Quote or CloseBracket is
    // supplied at the end of the text. An unfinished repeat ends in RBrace instead of RepeatClose,
    // which the parser then refuses.
    struct Case {
        const char* text;
        std::vector<Tok> tokens;
        // Escapes whose value comes out as zero give NulChar plus an error; \400 is 256, whose low
        // eight bits are 0.
        Texts errors;
    } cases[] = {
        {"a\\\n", {{C, 'a'}, {C, '\\'}, {E, 0}}, {"illegal escape seqence"}},
        {"\"ab\n", {{ReToken::Quote, 0}, {C, 'a'}, {C, 'b'}, {ReToken::Quote, 0}, {E, 0}}, {"missing quote"}},
        {"a{2\n", {{C, 'a'}, {ReToken::RepeatOpen, 0}, {ReToken::Number, 2}, {ReToken::RBrace, 0}, {E, 0}},
         {"missing }"}},
        {"a{2x}\n",
         {{C, 'a'}, {ReToken::RepeatOpen, 0}, {ReToken::Number, 2}, {ReToken::RBrace, 0}, {ReToken::RBrace, 0},
          {E, 0}},
         {"bad character inside {}'s"}},
        {"[ab\n", {{ReToken::OpenBracket, 0}, {C, 'a'}, {C, 'b'}, {ReToken::CloseBracket, 0}, {E, 0}},
         {"bad character class"}},
        {"[[:foo:]]\n", {{ReToken::OpenBracket, 0}, {ReToken::ClassAlnum, 0}, {ReToken::CloseBracket, 0}, {E, 0}},
         {"bad character class expression: %s"}},
        {"{NOPE}a\n", {{C, 'a'}, {E, 0}}, {"undefined definition {NOPE}"}},
        {"\\x00\\0\\x\n", {{ReToken::NulChar, 0}, {ReToken::NulChar, 0}, {ReToken::NulChar, 0}, {E, 0}},
         {"illegal escape seqence", "illegal escape seqence", "illegal escape seqence"}},
        {"[\\400]\n", {{ReToken::OpenBracket, 0}, {ReToken::NulChar, 0}, {ReToken::CloseBracket, 0}, {E, 0}},
         {"illegal escape seqence"}},
    };
    for (const Case& c : cases) {
        Texts errors;
        EXPECT_EQ(scan(c.text, &errors), c.tokens) << c.text;
        EXPECT_EQ(errors, c.errors) << c.text;
    }
}

TEST(ReLexScanner, LongNameIsCutAndFormatted)
{
    const std::string name(300, 'N');
    Texts errors;
    scan(("{" + name + "}\n").c_str(), &errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "undefined definition {" + std::string(200, 'N') + "}");
}

// --- whole patterns --------------------------------------------------------

struct PatternResult {
    uint32_t rule;
    // The errors of this one call, copied because the next addPattern starts a new list.
    Texts errors;
};

PatternResult add(NFA_Machine& nfa, const std::string& pattern, uint32_t caseFlag = 1)
{
    const uint32_t r = nfa.addPattern(pattern.c_str(), caseFlag);
    return {r, nfa.lexer().errorTexts()};
}

TEST(PatternReader, RefusedPatternsAndTheirErrors)
{
    const std::string deep = std::string(250, '(') + "a" + std::string(250, ')');
    // A fault the scanner can mend or skip leaves its own message alone: a{XYZ} still reads as a.
    // Where nothing usable is left, as in {XYZ} by itself, the parser adds its two messages after
    // it.
    struct Case {
        std::string pattern;
        Texts errors;
    } cases[] = {
        {"[" + std::string(1024, 'a') + "]", {"Input line too long"}},
        {"[abc", {"bad character class"}},
        {"a{XYZ}", {"undefined definition {XYZ}"}},
        {"{XYZ}", {"undefined definition {XYZ}", "syntax error", "unrecognized rule"}},
        {"a\\", {"illegal escape seqence"}},
        {"\"abc", {"missing quote"}},
        {"[[:foo:]]", {"bad character class expression: %s"}},
        {"x{2x}", {"bad character inside {}'s", "syntax error", "unrecognized rule"}},
        {"x{2", {"missing }", "syntax error", "unrecognized rule"}},
        {"a/b$", {"trailing context used twice"}},
        {"x{3,1}", {"bad iteration values"}},
        {"x{0,0}", {"bad iteration values"}},
        {"x{99999999999,}", {"iteration value must be zero or positive"}},
        {"x{0}", {"iteration value must be positive"}},
        {"x{99999999999}", {"iteration value must be positive"}},
        {"[z-a]", {"negative range in character class"}},
        {"a)", {"syntax error", "unrecognized rule"}},
        {deep, {"parser stack overflow"}},
        {"x{,3}", {"syntax error", "unrecognized rule"}},
        {"[a-z-9]", {"syntax error", "unrecognized rule"}},
        {"[a-\\d]", {"syntax error", "unrecognized rule"}},
        {"(a", {"syntax error", "unrecognized rule"}},
        {"a|", {"syntax error", "unrecognized rule"}},
        {"()", {"syntax error", "unrecognized rule"}},
        {"a}", {"syntax error", "unrecognized rule"}},
        {"a/", {"syntax error", "unrecognized rule"}},
        {"*a", {"syntax error", "unrecognized rule"}},
        {"   ", {"syntax error", "unrecognized rule"}},
        {"abc$ ", {"syntax error", "unrecognized rule"}},
        // Patterns never name NUL.
        {"\\x00", {"illegal escape seqence", "syntax error", "unrecognized rule"}},
        {"a\\0", {"illegal escape seqence", "syntax error", "unrecognized rule"}},
        {"\\x", {"illegal escape seqence", "syntax error", "unrecognized rule"}},
        {"\"a\\000\"", {"illegal escape seqence", "syntax error", "unrecognized rule"}},
        {"[\\x00-a]", {"illegal escape seqence", "syntax error", "unrecognized rule"}},
        {"[^\\400]", {"illegal escape seqence", "syntax error", "unrecognized rule"}},
    };
    for (const Case& c : cases) {
        NFA_Machine nfa(0, 0);
        const PatternResult r = add(nfa, c.pattern);
        EXPECT_EQ(r.rule, 0u) << c.pattern;
        EXPECT_EQ(r.errors, c.errors) << c.pattern;
        EXPECT_EQ(nfa.failedPatterns(), 1u);
        // The machine stays usable.
        EXPECT_EQ(nfa.addPattern("ok", 1), 5u) << c.pattern;
        // The messages of the refused pattern must not show up again after a good one.
        EXPECT_TRUE(nfa.lexer().errorTexts().empty());
    }
}

TEST(PatternReader, NestingBelowTheStackLimitIsRead)
{
    NFA_Machine nfa(0, 0);
    const std::string nested = std::string(150, '(') + "a" + std::string(150, ')');
    const uint32_t r = nfa.addPattern(nested.c_str(), 1);
    ASSERT_EQ(r, 4u);
    EXPECT_TRUE(nfaRuleMatches(nfa, r, "a"));
    std::string chain;
    // Each round nests the alternation one level deeper; two rounds give b|(b|(c)). The left
    // operand, the bar and the parenthesis are all pending until c is read, so a level needs more
    // of the parser's stack than a parenthesis alone.
    for (int i = 0; i < 60; ++i)
        chain += "b|(";
    chain += "c" + std::string(60, ')');
    const uint32_t r2 = nfa.addPattern(chain.c_str(), 1);
    ASSERT_EQ(r2, 5u);
    EXPECT_TRUE(nfaRuleMatches(nfa, r2, "b"));
    EXPECT_TRUE(nfaRuleMatches(nfa, r2, "c"));
}

struct MatchCase {
    const char* pattern;
    std::vector<std::string> accepted;
    std::vector<std::string> rejected;
};

// Returns void because ASSERT_NE requires it; on failure it leaves this helper but not the calling
// test. Texts are matched as a whole and against rule r alone, so earlier patterns in the same
// machine do not disturb the result.
void expectMatches(NFA_Machine& nfa, const MatchCase& c, uint32_t caseFlag = 1)
{
    const uint32_t r = nfa.addPattern(c.pattern, caseFlag);
    ASSERT_NE(r, 0u) << c.pattern << ": " << (nfa.lexer().errorTexts().empty() ? "" : nfa.lexer().errorTexts()[0]);
    for (const std::string& t : c.accepted)
        EXPECT_TRUE(nfaRuleMatches(nfa, r, t)) << c.pattern << " should accept '" << t << "'";
    for (const std::string& t : c.rejected)
        EXPECT_FALSE(nfaRuleMatches(nfa, r, t)) << c.pattern << " should reject '" << t << "'";
}

TEST(PatternReader, WhatPatternsMatch)
{
    // Outside brackets \d is the letter d, inside them a digit. The names in braces are not
    // defined by the test, so the machine supplies them. Blanks before a pattern are dropped,
    // those after it belong to it. ab/cd is matched over head and trail together.
    // std::string("a\0c", 3) needs its length, since the NUL would otherwise end the text.
    const MatchCase cases[] = {
        {" abc", {"abc"}, {" abc"}},
        {"abc ", {"abc "}, {"abc"}},
        {"abc$", {"abc"}, {"abc$", "abc\n"}},
        {"a$b", {"a$b"}, {"ab"}},
        {"{D} x", {"5x"}, {"5 x"}},
        {"\\{", {"{"}, {}},
        {"x{0,}", {"", "x", "xxxx"}, {"y"}},
        {"a{2,4}", {"aa", "aaa", "aaaa"}, {"", "a", "aaaaa"}},
        {"a{2,}", {"aa", "aaaaaaa"}, {"a"}},
        {"(ab){3}", {"ababab"}, {"abab", "abababab"}},
        {"(a|bc){0,2}", {"", "a", "bcbc", "abc"}, {"aaa", "b"}},
        {"\\d", {"d"}, {"5"}},
        {"[\\d]", {"5"}, {"d"}},
        {"[\\s\\W]", {" ", "\t", "-"}, {"a", "_"}},
        {"[]a]", {"]", "a"}, {"b"}},
        {"[^]a]", {"b", "\n", std::string(1, '\0')}, {"]", "a"}},
        {"[a-c[:digit:]]", {"b", "7"}, {"d"}},
        {"[[:upper:]]", {"Q"}, {"q"}},
        {"a\tb", {"a\tb"}, {"a b"}},
        {"caf\xc3\xa9", {"caf\xc3\xa9"}, {"cafe"}},
        {"[\xc3\xa9]", {"\xc3", "\xa9"}, {"e"}},
        {"\\x41\\101\\n", {"AA\n"}, {}},
        {"\"a.b\"*", {"", "a.ba.b"}, {"axb"}},
        {"\"\"", {""}, {"a"}},
        {"a.c", {"abc", std::string("a\0c", 3)}, {"a\nc"}},
        {"{ALLC}", {"x"}, {"\n", "xx"}},
        {"{WORD}", {"abcXYZ"}, {"ab1"}},
        {"{SP}", {"(", ".", "\\", "[", "]", ":"}, {"a"}},
        {"{CRLF}{LWSP}", {"\r\n "}, {}},
        {"ab/cd", {"abcd"}, {"ab"}},
        {"x+y?|z*", {"x", "xy", "", "zzz"}, {"y", "xz"}},
    };
    NFA_Machine nfa(0, 0);
    for (const MatchCase& c : cases)
        expectMatches(nfa, c);
    EXPECT_EQ(nfa.failedPatterns(), 0u);
}

TEST(PatternReader, CaretRulesStartOnlyAtLineStart)
{
    NFA_Machine nfa(0, 0);
    const uint32_t r = nfa.addPattern("^abc", 1);
    ASSERT_EQ(r, 4u);
    // A caret rule can be reached from the line-start entry, which the simulation uses when its
    // last argument is true; from the normal entry it is out of reach.
    EXPECT_FALSE(nfaRuleMatches(nfa, r, "abc"));
    EXPECT_TRUE(nfaRuleMatches(nfa, r, "abc", true));
    const uint32_t s = nfa.addPattern("  ^x", 1);
    EXPECT_TRUE(nfaRuleMatches(nfa, s, "x", true));
}

TEST(PatternReader, FoldModeReadsLettersInLowerCase)
{
    NFA_Machine nfa(1, 0);
    // Single letters, quoted or in brackets, are lowered in the pattern while the input is left
    // alone, so ABC takes abc and refuses ABC. The range [B-C] and [:alpha:] take both cases, and
    // [:upper:] takes q but not Q.
    const MatchCase cases[] = {
        {"ABC", {"abc"}, {"ABC"}},
        {"\"XY\"", {"xy"}, {"XY"}},
        {"[Q]", {"q"}, {"Q"}},
        {"{L}", {"a", "A", "z", "Z"}, {"1"}},
        {"[B-C]", {"b", "B", "c", "C"}, {"a"}},
        {"[[:upper:]]", {"q"}, {"Q"}},
        {"[[:alpha:]]", {"q", "Q"}, {"1"}},
    };
    for (const MatchCase& c : cases)
        expectMatches(nfa, c);
}

TEST(PatternReader, BothCasesModeFollowsTheCaseFlag)
{
    NFA_Machine nfa(1, 1);  // fold mode is off while both-cases mode is on
    // The last argument is the case flag of this one pattern: 1 takes a letter in both cases, 0
    // takes it as written.
    expectMatches(nfa, {"ab", {"ab", "AB", "aB"}, {"a"}}, 1);
    expectMatches(nfa, {"ab", {"ab"}, {"AB"}}, 0);
    expectMatches(nfa, {"[x]", {"x", "X"}, {}}, 1);
    // The same bracket text under the other case rule is another class.
    expectMatches(nfa, {"[x]", {"x"}, {"X"}}, 0);
    expectMatches(nfa, {"[c-d]", {"c", "D"}, {"e"}}, 1);
    // Copies of a letter's alternation keep their range whole.
    expectMatches(nfa, {"a{3}", {"aAa", "AAA"}, {"aa"}}, 1);
    expectMatches(nfa, {"(xy){2,3}", {"xYXy", "XYXYxy"}, {"xy"}}, 1);
}

TEST(PatternReader, BracketTextsAreReusedOnlyWhenIdentical)
{
    NFA_Machine nfa(0, 0);
    expectMatches(nfa, {"[^]abc]", {"x", "z"}, {"a", "]"}});
    // Later counts are measured from here, after the first bracket. The "]" right after ^ is a
    // member, so the text of that bracket ends at its second "]".
    const int32_t classes = nfa.charClasses().classCount;
    // Shares the text up to its first "]" only: a class of its own.
    expectMatches(nfa, {"[^]xyz]", {"a"}, {"x", "]"}});
    EXPECT_EQ(nfa.charClasses().classCount, classes + 1);
    // An identical text takes the recorded class.
    expectMatches(nfa, {"q[^]abc]", {"qx"}, {"qa"}});
    EXPECT_EQ(nfa.charClasses().classCount, classes + 1);
    // The brackets of one pattern reuse one another too.
    expectMatches(nfa, {"[pq][pq]", {"pq"}, {"pp0"}});
    EXPECT_EQ(nfa.charClasses().classCount, classes + 2);
}

TEST(PatternReader, FaultyBracketsStayFaultyWhenReused)
{
    NFA_Machine nfa(0, 0);
    // Each faulty text comes twice: if its class were recorded for reuse, the second reading would
    // skip the faulty members and the error with them.
    for (const char* p : {"[z-a]", "[z-a]", "[b\\x00]", "[b\\x00]", "[[:nope:]]", "[[:nope:]]"})
        EXPECT_EQ(nfa.addPattern(p, 1), 0u) << p;
    EXPECT_EQ(nfa.failedPatterns(), 6u);
}

TEST(PatternReader, TextAfterASyntaxErrorRecordsNothing)
{
    NFA_Machine nfa(0, 0);
    // The syntax error comes before [b] is read. Were that text recorded all the same, the later
    // [b] could be given a class that is not its own, such as that of [c], which is why [c] is
    // added in between.
    EXPECT_EQ(nfa.addPattern("a)[b]", 1), 0u);
    expectMatches(nfa, {"[c]", {"c"}, {"b"}});
    expectMatches(nfa, {"[b]", {"b"}, {"c"}});
}

TEST(PatternReader, BracketTextNearTheBufferSize)
{
    NFA_Machine nfa(0, 0);
    std::string members;
    for (int i = 0; i < 1022; ++i)
        members += char('a' + i % 26);
    // 1023 bytes before the "]" fit; 1024 do not.
    expectMatches(nfa, {("[" + members + "]").c_str(), {"q"}, {"0"}});
    EXPECT_EQ(add(nfa, "[" + members + "b]").errors, Texts{"Input line too long"});
}

TEST(PatternReader, TrailingContextCounts)
{
    struct Case {
        const char* pattern;
        uint8_t ruleKind;
        // Symbols in a part of fixed length, 0 where none is recorded: "ab"c/d has a head of 2 + 1
        // = 3 and {D}x/y one of 1 + 1 = 2. For abc$ it is the trail that is recorded, with one
        // symbol for the line end.
        uint32_t head, trail;
    } cases[] = {
        {"abc", 0, 0, 0},
        {"abc$", 0, 0, 1},
        {"ab/cd", 0, 2, 0},
        {"\"ab\"c/d", 0, 3, 0},
        {"{D}x/y", 0, 2, 0},
        {"ab/c*", 0, 2, 0},
        {"a*/b", 0, 0, 0},
        {"a*/b*", 1, 0, 0},
        {"(a|b)/c", 0, 0, 0},
    };
    NFA_Machine nfa(0, 0);
    for (const Case& c : cases) {
        const uint32_t r = nfa.addPattern(c.pattern, 1);
        ASSERT_NE(r, 0u) << c.pattern;
        EXPECT_EQ(nfa.ruleKind(r), c.ruleKind) << c.pattern;
        EXPECT_EQ(nfa.headCount(r), c.head) << c.pattern;
        EXPECT_EQ(nfa.trailCount(r), c.trail) << c.pattern;
    }
    EXPECT_EQ(nfa.variableTrailingRules(), 1u);
}

TEST(PatternReader, VariableHeadAndTrailAcceptAfterTheHeadToo)
{
    NFA_Machine nfa(0, 0);
    // With both parts variable no stored length tells where the head ends, so the end of the head
    // accepts under the same rule number. aa has no b and can match in no other way, whereas ab/cd
    // with its fixed head refuses ab.
    const uint32_t r = nfa.addPattern("a+/b+", 1);
    ASSERT_EQ(r, 4u);
    EXPECT_TRUE(nfaRuleMatches(nfa, r, "aab"));
    EXPECT_TRUE(nfaRuleMatches(nfa, r, "aa"));
}

}  // namespace
