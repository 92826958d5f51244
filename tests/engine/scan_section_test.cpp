/*
 * Scans short texts with compiled expressions and compares the recorded hits, boundary bits and
 * word indexes with values worked out by hand. Compile makes a fresh option set and section, Scan
 * adds one text's hits to the section's content or header lists, and Hits, List and AllHits read
 * them newest first. Hits pile up over scans until the next Compile or resetMatchInfoLists, so the
 * order of calls within a test matters. Later tests call the helpers for decoding, separators and
 * counting directly, and the last ones run the demo program as a child process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/QxCoreAlloc.h"
#include "engine/QxLexer.h"
#include "kvaslex/DFA_Scan.h"
#include "platform/qxdebug/qxDebug.h"
#include "support/scan_support.h"
#include "support/qx_tool.h"
#include "support/scratch_dir.h"

namespace {

using scanopt::Expr;
using scantest::Hit;

class ScanSection : public scantest::ScanFixture {
protected:
    // (offset, word index) of every content hit, by offset.
    std::vector<std::pair<uint32_t, uint32_t>> WordIndexes() const
    {
        // Each list runs newest first and the lists are separate, so the pairs are sorted to give
        // one sequence in text order. AllHits supplies only the ids here; the word index is read
        // from the records themselves.
        std::vector<std::pair<uint32_t, uint32_t>> words;
        for (const auto& [id, hits] : AllHits())
            for (const MatchInfo* r = List(id).first; r; r = r->next)
                words.emplace_back(r->nOffset, r->nWordIndex);
        std::sort(words.begin(), words.end());
        return words;
    }
};

// Hits of every list, lists in id order.
std::vector<Hit> Flatten(const std::vector<std::pair<uint32_t, std::vector<Hit>>>& lists)
{
    // The ids are dropped, so a comparison with the result says what was hit but not by which
    // pattern.
    std::vector<Hit> out;
    for (const auto& [id, hits] : lists)
        out.insert(out.end(), hits.begin(), hits.end());
    return out;
}

TEST_F(ScanSection, RecordsHitsByTheRulesOfTheirPattern)
{
    using namespace std::string_literals;
    // A plain keyword needs both boundary bits, so "ab" finds nothing in "xab", while ".WILD. *ab"
    // records offset 1 with bit 2 alone. A limit of 2 keeps the first two hits of the text, at 0
    // and 3, not the last two. A "$" matches before a CR, LF or NUL as well as at the end, and the
    // length stays 3 because that character is not part of the hit.
    struct Case {
        std::string text;
        Expr expr;
        signed char singleByte;
        const char* limit;
        std::vector<Hit> want;  // newest first
    } cases[] = {
        {"ab ab", {"ab"}, 0, "32", {{3, 2, 3}, {0, 2, 3}}},
        {"xab", {"ab"}, 0, "32", {}},
        {"xab", {".WILD. *ab"}, 0, "32", {{1, 2, 2}}},
        {"ab ab ab ab ab", {"ab"}, 0, "2", {{3, 2, 3}, {0, 2, 3}}},
        {"ab\xe4\xb8\xad", {"ab"}, 0, "32", {{0, 2, 3}}},
        {"ab\xe4\xb8\xad", {"ab"}, 1, "32", {}},
        {"\xe4\xb8\xad" "ab", {"ab"}, 0, "32", {{3, 2, 3}}},
        {"\xe4\xb8\xad" "ab", {"ab"}, 1, "32", {}},
        {"abc\r", {".REG. abc$"}, 0, "32", {{0, 3, 3}}},
        {"abc\n", {".REG. abc$"}, 0, "32", {{0, 3, 3}}},
        {"abc\0"s, {".REG. abc$"}, 0, "32", {{0, 3, 3}}},
        {"abc", {".REG. abc$"}, 0, "32", {{0, 3, 3}}},
        {"abc x", {".REG. abc$"}, 0, "32", {}},
        {"abc", {"ABC", true}, 0, "32", {}},
        {"x ABC", {"ABC", true}, 0, "32", {{2, 3, 3}}},
        // Everything after a NUL is scanned; the NUL separates words.
        {"ab\0 ab"s, {"ab"}, 0, "32", {{4, 2, 3}, {0, 2, 3}}},
        {"ab\0ab"s, {"ab"}, 0, "32", {{3, 2, 3}, {0, 2, 3}}},
        // Without the single-byte flag a hit that begins with a multibyte
        // character begins a word; a hit that ends with one ends a word,
        // whatever follows.
        {"x\xe4\xb8\xad", {"\xe4\xb8\xad"}, 0, "32", {{1, 3, 3}}},
        {"x\xe4\xb8\xad", {"\xe4\xb8\xad"}, 1, "32", {}},
        {"x\xc3\xa9", {"\xc3\xa9"}, 0, "32", {{1, 2, 3}}},
        {"x\xc3\xa9", {"\xc3\xa9"}, 1, "32", {}},
        {"\xe4\xb8\xadx", {"\xe4\xb8\xad"}, 1, "32", {{0, 3, 3}}},
        {"\xc3\xa9x", {"\xc3\xa9"}, 1, "32", {{0, 2, 3}}},
        {"\xc3\xa9\xc3\xa9", {"\xc3\xa9"}, 1, "32", {{0, 2, 3}}},
        {"\xe4\xb8\xad x", {"\xe4\xb8\xad"}, 1, "32", {{0, 3, 3}}},
        {"\xc3\xa9 x", {"\xc3\xa9"}, 1, "32", {{0, 2, 3}}},
        // A stray continuation byte separates; a truncated sequence too.
        {"ab\x80", {"ab"}, 1, "32", {{0, 2, 3}}},
        {"\xe4\xb8" "ab", {"ab"}, 1, "32", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " / " + c.expr.text);
        ASSERT_TRUE(SetOptionByName("MatchInfoNumLimitation", c.limit));
        Compile({c.expr});
        EXPECT_EQ(Scan(c.text, c.singleByte), 0);
        EXPECT_EQ(Flatten(AllHits()), c.want);
        // A content scan must leave the header lists untouched.
        EXPECT_TRUE(AllHits(true).empty());
    }
}

TEST_F(ScanSection, CaseSensitiveHitsGoToTheirOwnListWithTheFactsOfTheCaseInsensitiveOne)
{
    // The option is set before Compile, so that the section made there already records matched
    // text.
    ASSERT_TRUE(SetOptionByName("EnableMatchedContent", "yes"));
    Compile({{"ABC", true}, {"abc"}});
    const uint32_t cs = IdOf(0, 0), cis = IdOf(0, 1);
    ASSERT_NE(cs, cis);
    EXPECT_EQ(Scan("abc ABC"), 0);
    // The case-insensitive list takes both spellings; the case-sensitive one takes only offset 4,
    // with the same length and boundary bits.
    EXPECT_EQ(Hits(cis), (std::vector<Hit>{{4, 3, 3}, {0, 3, 3}}));
    EXPECT_EQ(Hits(cs), (std::vector<Hit>{{4, 3, 3}}));
    ASSERT_NE(List(cs).first->pMatchedText, nullptr);
    EXPECT_STREQ(List(cs).first->pMatchedText, "ABC");
    EXPECT_EQ(List(cs).count, 1);
}

// One case-insensitive rule serves both; each keeps a case-sensitive rule
// of its own, which confirms only its own spelling.
TEST_F(ScanSection, CaseSensitiveKeywordsThatDifferOnlyInCaseAreConfirmedApart)
{
    Compile({{"Free", true}, {"FREE", true}, {"free"}});
    const uint32_t mixed = IdOf(0, 0), upper = IdOf(0, 1), plain = IdOf(0, 2);
    EXPECT_NE(mixed, upper);
    // The ids are inclusive bounds: a difference of 1 means two case-sensitive rules, and equal
    // bounds mean that a single case-insensitive rule stands for all three keywords.
    EXPECT_EQ(set->pCaseSensitiveLexer->highId - set->pCaseSensitiveLexer->lowId, 1);
    EXPECT_EQ(set->pCaseInsensitiveLexer->lowId, set->pCaseInsensitiveLexer->highId);
    EXPECT_EQ(Scan("Free FREE free"), 0);
    EXPECT_EQ(Hits(mixed), (std::vector<Hit>{{0, 4, 3}}));
    EXPECT_EQ(Hits(upper), (std::vector<Hit>{{5, 4, 3}}));
    EXPECT_EQ(Hits(plain), (std::vector<Hit>{{10, 4, 3}, {5, 4, 3}, {0, 4, 3}}));
}

TEST_F(ScanSection, MatchedTextOnlyWithTheOption)
{
    for (const char* on : {"no", "yes"}) {
        ASSERT_TRUE(SetOptionByName("EnableMatchedContent", on));
        Compile({{"abc"}});
        EXPECT_EQ(Scan("x abc"), 0);
        const MatchInfo* hit = List(IdOf(0, 0)).first;
        ASSERT_NE(hit, nullptr);
        // The buffer length is that of the whole text "x abc", 5, not the 3 bytes of the hit, and
        // it is recorded with either setting.
        EXPECT_EQ(hit->nBufLen, 5);
        if (on[0] == 'y') {
            ASSERT_NE(hit->pMatchedText, nullptr);
            EXPECT_STREQ(hit->pMatchedText, "abc");
        } else {
            EXPECT_EQ(hit->pMatchedText, nullptr);
        }
    }
}

TEST_F(ScanSection, ALongerHitAtTheSameOffsetRewritesTheRecord)
{
    // The reports go ab (X), abc (Y), abcd (X): Y's report flushes the
    // first X hit, and the longer one rewrites it.
    Compile({{".REG. ab(cd)?"}, {".REG. abc"}});
    const uint32_t x = IdOf(0, 0), y = IdOf(0, 1);
    EXPECT_EQ(Scan("abcd"), 0);
    // Length 2 has become 4 in the same record, so the count stays at 1.
    EXPECT_EQ(Hits(x), (std::vector<Hit>{{0, 4, 3}}));
    EXPECT_EQ(List(x).count, 1);
    // A regular expression may hit inside a word: abc begins one, which is bit 1, but the d that
    // follows keeps bit 2 off.
    EXPECT_EQ(Hits(y), (std::vector<Hit>{{0, 3, 1}}));
}

TEST_F(ScanSection, AHitThatBeginsInsideTheNewestOneIsDropped)
{
    // aba stands at 0 and at 2 in "ababa". The second begins before the first ends at 3, so only
    // the first is kept.
    Compile({{".REG. aba"}});
    EXPECT_EQ(Scan("ababa"), 0);
    EXPECT_EQ(Hits(IdOf(0, 0)), (std::vector<Hit>{{0, 3, 1}}));
}

TEST_F(ScanSection, AnOverlappingHitOfACaseSensitiveUseIsStillConfirmed)
{
    // Without regard to case, "abABA" has hits at 0 and 2, and the second overlaps the first. The
    // case-insensitive list drops it, yet it is the only place where ABA is spelled exactly, so
    // the overlap rule must not stop its confirmation.
    Compile({{".REG. aba"}, {".REG. ABA", true}});
    const uint32_t cis = IdOf(0, 0), cs = IdOf(0, 1);
    ASSERT_NE(cis, cs);
    EXPECT_EQ(Scan("abABA"), 0);
    EXPECT_EQ(Hits(cis), (std::vector<Hit>{{0, 3, 1}}));
    EXPECT_EQ(Hits(cs), (std::vector<Hit>{{2, 3, 2}}));
}

// The confirmation of a trailing-context hit reads on to the buffer end:
// only a token that begins at the hit's own offset may confirm it.
TEST_F(ScanSection, ATrailingContextHitIsConfirmedOnlyAtItsOwnOffset)
{
    // The context C is required but not counted, so a hit has length 2, and bit 2 is off because C
    // continues the word. In "abC ABC" the candidate at 0 must fail although an exact ABC follows
    // at 4.
    struct Case {
        const char* text;
        std::vector<Hit> want;
    } cases[] = {
        {"abC ABC", {{4, 2, 1}}},
        {"abC xyz", {}},
        {"ABC abC", {{0, 2, 1}}},
        {"ABC", {{0, 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Compile({{"ab", true}, {".REG. AB/C", true}});
        EXPECT_EQ(Scan(c.text), 0);
        EXPECT_EQ(Hits(IdOf(0, 1)), c.want);
    }
}

// The case-insensitive automaton must let through every hit that the
// case-sensitive one accepts, however the class names its letters.
TEST_F(ScanSection, ANegatedClassOfAnEscapedLetterKeepsItsCaseSensitiveHits)
{
    // Both \x41 and \101 name A. If the case-insensitive automaton excluded both cases of that
    // letter, "xa" would never become a candidate, and the case-sensitive pattern, which accepts
    // it, would lose the hit.
    struct Case {
        const char* text;
        const char* expr;
        std::vector<Hit> want;
    } cases[] = {
        {"xa", ".REG. x[^A]", {{0, 2, 3}}},
        {"xa", ".REG. x[^\\x41]", {{0, 2, 3}}},
        {"xa", ".REG. x[^\\101]", {{0, 2, 3}}},
        {"xb", ".REG. x[^\\x41-\\x43]", {{0, 2, 3}}},
        {"xA", ".REG. x[^\\x41]", {}},
        {"xa", ".REG. x[^\\x61]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.expr);
        Compile({{c.expr, true}});
        EXPECT_EQ(Scan(c.text), 0);
        EXPECT_EQ(Hits(IdOf(0, 0)), c.want);
    }
}

// Offsets restart with every field: the overlap and longest-match rules
// compare a hit only with the newest one of its own field.
TEST_F(ScanSection, AHitOfAnEarlierFieldDoesNotHideOneOfTheNextField)
{
    // The first field leaves a hit at offset 2 and the next one has its hit at 0. Compared across
    // fields, the new hit would seem to lie before the end of the old one and be dropped.
    Compile({{"b"}, {"ABC", true}});
    EXPECT_EQ(Scan("x b"), 0);
    EXPECT_EQ(Scan("b x"), 0);
    EXPECT_EQ(Hits(IdOf(0, 0)), (std::vector<Hit>{{0, 1, 3}, {2, 1, 3}}));
    EXPECT_EQ(Scan("x ABC"), 0);
    EXPECT_EQ(Scan("ABC"), 0);
    EXPECT_EQ(Hits(IdOf(0, 1)), (std::vector<Hit>{{0, 3, 3}, {2, 3, 3}}));
    // Within one field the newest hit still rules.
    Compile({{".REG. aba"}});
    EXPECT_EQ(Scan("ababa"), 0);
    EXPECT_EQ(Scan("ababa"), 0);
    EXPECT_EQ(Hits(IdOf(0, 0)), (std::vector<Hit>{{0, 3, 1}, {0, 3, 1}}));
}

TEST_F(ScanSection, HeaderHitsAreCountedAndComparedPerHeaderIndex)
{
    ASSERT_TRUE(SetOptionByName("MatchInfoNumLimitation", "2"));
    Compile({{"ab"}});
    const uint32_t id = IdOf(0, 0);
    // The text has three hits and the limit is 2, so each scan adds two. The third scan returns to
    // index 0 and gets its full two again, because only the run of equal indexes at the head of
    // the list is counted.
    for (int index : {0, 1, 0})
        EXPECT_EQ(Scan("ab ab ab", 0, 1, index), 0);
    std::vector<int32_t> indexes;
    for (const MatchInfo* r = List(id, true).first; r; r = r->next)
        indexes.push_back(r->iHeaderIndex);
    EXPECT_EQ(indexes, (std::vector<int32_t>{0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(List(id, true).count, 6);
    EXPECT_EQ(List(id).first, nullptr);

    // In content the limit counts the whole list.
    Scan("ab ab ab");
    Scan("ab ab ab");
    // The first of these scans fills the list to the limit and the second adds nothing, unlike the
    // header scans above.
    EXPECT_EQ(List(id).count, 2);
}

TEST_F(ScanSection, HeaderFieldsUseTheExtendedDefaultSeparators)
{
    // The semicolon separates only in header fields. In content "a;ab" is one word and ab does not
    // begin it; in a header field the hit starts at 2.
    Compile({{"ab"}});
    EXPECT_EQ(Scan("a;ab"), 0);
    EXPECT_TRUE(AllHits().empty());
    EXPECT_EQ(Scan("a;ab", 0, 1, 3), 0);
    EXPECT_EQ(Hits(IdOf(0, 0), true), (std::vector<Hit>{{2, 2, 3}}));
    EXPECT_EQ(List(IdOf(0, 0), true).first->iHeaderIndex, 3);
}

TEST_F(ScanSection, TheScanSeparatorSetIsTheOneOfTheIndex)
{
    Compile({{"ab"}}, {"", ";"});
    EXPECT_EQ(Scan("a;ab", 0, 0, -1, 1), 0);
    EXPECT_EQ(Hits(IdOf(0, 0)), (std::vector<Hit>{{2, 2, 3}}));
    // The hit of the first scan would otherwise still be listed and hide the fact that the second
    // one finds nothing.
    resetMatchInfoLists(section);
    EXPECT_EQ(Scan("a;ab", 0, 0, -1, 0), 0);
    EXPECT_TRUE(AllHits().empty());
    // Two separator sets were compiled, so index 2 is the first one out of range; the largest
    // unsigned value must be refused as well.
    EXPECT_EQ(Scan("a;ab", 0, 0, -1, 2), -1);
    EXPECT_EQ(Scan("a;ab", 0, 0, -1, 0xFFFFFFFFu), -1);
}

TEST_F(ScanSection, NearOperandsCarryTheIndexOfTheirWord)
{
    // Patterns joined by .NEAR. need word positions, so their records carry a word index counted
    // from 0.
    Compile({{"x .NEAR. ab"}});
    // x, y, ab, z, x; a stray byte and a NUL separate words too.
    EXPECT_EQ(Scan(std::string("x\x80y ab z\0x", 10)), 0);
    // The explicit length of 10 keeps the bytes after the NUL. The words y and z have no hits but
    // are still counted, which puts ab at index 2 and the last x at 4.
    EXPECT_EQ(WordIndexes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {4, 2}, {9, 4}}));
}

// Without the single-byte flag every character of 256 or above is a word
// of its own; with it, such characters belong to words.
TEST_F(ScanSection, CharactersOfTwoHundredFiftySixAndAboveAreWordsOfTheirOwn)
{
    Compile({{"a .NEAR. b"}});
    // Without the flag the two three-byte characters take indexes 1 and 2, so b is word 3. The
    // pair of U+00E9 is below 256 and stays one word, 4, which leaves 5 for the last a. With the
    // flag the first pair is one word too, and both later indexes drop by one.
    const std::string text = "a \xe4\xb8\xad\xe6\x96\x87 b \xc3\xa9\xc3\xa9 a";
    EXPECT_EQ(Scan(text, 0), 0);
    EXPECT_EQ(WordIndexes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {9, 3}, {16, 5}}));
    resetMatchInfoLists(section);
    EXPECT_EQ(Scan(text, 1), 0);
    EXPECT_EQ(WordIndexes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {9, 2}, {16, 4}}));
}

TEST_F(ScanSection, AHitEndingInsideAWordGetsTheIndexOfThatWord)
{
    // The hit in abc covers just "ab" and ends before the word does, so the word must not be
    // counted twice: it is word 2 and the closing q is word 3. The word xab gives no hit, since
    // the pattern has to begin a word, but it still counts.
    Compile({{".WILD. ab* .NEAR. q"}});
    EXPECT_EQ(Scan("q xab abc q"), 0);
    EXPECT_EQ(WordIndexes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {6, 2}, {10, 3}}));
}

TEST_F(ScanSection, DetailLinesOfTwoHits)
{
    Compile({{"ab"}});
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    EXPECT_EQ(Scan("ab ab"), 0);
    // The lines are taken before the capture stops, and debugging is turned off before any
    // comparison, so that later tests run without it.
    std::vector<QxDebugLine> lines = qxDebugCaptureTake();
    qxDebugCaptureStop();
    qxDebugSet(false, 0);
    std::vector<std::string> detail;
    for (const QxDebugLine& line : lines) {
        if (line.level != 80)
            continue;
        const std::string text = line.text;
        // The tail from the last " #<" on is cut off, so only the message itself is compared; a
        // line without it is kept whole.
        detail.push_back(text.substr(0, text.rfind(" #<")));
    }
    const uint32_t id = IdOf(0, 0);
    // Builds the five lines expected for one new hit. Only the offset differs between the two
    // hits: the word index is 0 for the second as well, as the keyword is not a .NEAR. operand.
    auto matchInfo = [&](int offset) {
        char a[128], b[128];
        std::snprintf(a, sizeof a, "    <Match info> nPatternID:    %4d, nOffset:       %4u, nLength:       %4u",
                      int(id), unsigned(offset), 2u);
        std::snprintf(b, sizeof b, "                 nBufLen:       %4d, nWordIndex:    %4u, iHeaderIndex:  %4d", 5,
                      0u, -1);
        return std::vector<std::string>{"    --> create a new MatchInfo",
                                        "    --> add the new MatchInfo into MatchInfolist", a, b,
                                        "    ==> Ret: 0 [matched] (case-insensitive)"};
    };
    std::vector<std::string> want = matchInfo(0);
    for (const std::string& s : matchInfo(3))
        want.push_back(s);
    EXPECT_EQ(detail, want);
}

TEST_F(ScanSection, StatesAcceptingSeveralPatternsRecordEachWithOrWithoutTheCache)
{
    // The text "ab" satisfies both patterns, so the state reached after it accepts two rules and
    // needs an accept record; "ac" satisfies the second pattern alone.
    const std::vector<Expr> filters{{".REG. ab"}, {".REG. a[a-z]"}};
    const std::string text = "ab ac ab";
    auto scan = [&] {
        Compile(filters);
        // Guards the premise of the test: without an accept record the comparison would pass
        // without trying one.
        EXPECT_GT(set->pCaseInsensitiveLexer->count, 0u);
        EXPECT_EQ(Scan(text), 0);
        return AllHits();
    };
    const auto uncached = scan();
    EXPECT_EQ(Hits(IdOf(0, 0)), (std::vector<Hit>{{6, 2, 3}, {0, 2, 3}}));
    EXPECT_EQ(Hits(IdOf(0, 1)), (std::vector<Hit>{{6, 2, 3}, {3, 2, 3}, {0, 2, 3}}));
    EXPECT_EQ(uncached.size(), 2u);

    const std::string folder = qxtest_ScratchDir("scan_section_cache");
    // The folder is set only after the first compile, which makes that result the reference
    // without a cache.
    ASSERT_TRUE(SetOptionByName("ContentFilterDFACachePath", folder.c_str()));
    EXPECT_EQ(scan(), uncached);  // cold: built and written
    EXPECT_EQ(scan(), uncached);  // warm: read back with its accept records
}

TEST_F(ScanSection, AnAcceptRecordNamingAnUnknownIdDropsThatHit)
{
    Compile({{"ab"}});
    QxLexer* lexer = set->pCaseInsensitiveLexer;
    const char text[] = "ab";
    int32_t lastState = 0;
    const char* lastPos = nullptr;
    // Finds the state that the automaton reaches after "ab", so that the record can be attached to
    // exactly the state the scan will end in.
    const int32_t state = DFA_RescanState(&lexer->tables, text, text + 2, &lastState, &lastPos, 1);
    ASSERT_EQ(lexer->tables.pAcceptTable[state], 4);
    const int32_t saved = lexer->highId;
    // Adding a record filters rules by the lexer's id range, so the bound is raised just long
    // enough for 100000 to pass and is put back before the scan.
    lexer->highId = 100000;
    const int32_t rules[] = {0, 4, 100000, 5};
    ASSERT_EQ(qx_core_Lexer_addAcceptRecord(lexer, uint32_t(state), rules, 3), 0);
    lexer->highId = saved;
    EXPECT_EQ(Scan("ab"), 0);
    // Rule 4 still records its hit, so an unknown id is skipped without giving up the rest of the
    // record.
    EXPECT_EQ(Flatten(AllHits()), (std::vector<Hit>{{0, 2, 3}}));
}

TEST_F(ScanSection, RefusesMissingPiecesAndSkipsWhatIsNotSupported)
{
    Compile({{"ab"}});
    EXPECT_EQ(qx_core_ScanSection_scan(nullptr, "ab", 2, 0, 0, 0, -1, false), -1);
    EXPECT_EQ(qx_core_ScanSection_scan(section, nullptr, 2, 0, 0, 0, -1, false), -1);
    // The last argument asks for something the scan does not support: it returns 0, not an error,
    // and records nothing.
    EXPECT_EQ(qx_core_ScanSection_scan(section, "ab", 2, 0, 0, 0, -1, true), 0);
    EXPECT_TRUE(AllHits().empty());
    EXPECT_EQ(Scan(""), 0);
    EXPECT_TRUE(AllHits().empty());

    // A set without patterns: every scan gives 0, the arrays stay NULL.
    Compile({{"free", false, false}});
    // With no pattern there is nothing to allocate lists for, so code that walks the lists must
    // test the pointer first.
    EXPECT_EQ(section->pContentLists, nullptr);
    EXPECT_EQ(Scan("free"), 0);
}

TEST_F(ScanSection, TheStepLimitStopsTheScanAndKeepsWhatWasRecorded)
{
    // The second xy is still pending when a long token meets the limit.
    Compile({{"xy"}, {".WILD. a*c"}});
    // The limit is set after Compile and still takes effect, so it is read no earlier than the
    // scan.
    ASSERT_TRUE(SetOptionByName("ContentFilterMaxRegMatchLimit", "20"));
    // After the a, the pattern a*c goes on reading the z's in search of a c that never comes, well
    // past 20 steps. The xy at 3 must be recorded before the scan returns.
    std::string text = "xy xy a" + std::string(200, 'z');
    EXPECT_EQ(Scan(text), QX_SCAN_STEP_LIMIT);
    EXPECT_EQ(Flatten(AllHits()), (std::vector<Hit>{{3, 2, 3}, {0, 2, 3}}));
}

TEST_F(ScanSection, RecordingThatRunsOutOfMemoryDropsTheHit)
{
    Compile({{"ab"}});
    // Failing only allocations of exactly this size aims the fault at the hit records and lets
    // other sizes through. The scan itself still reports success.
    qx_core_SetAllocFault([](size_t bytes) { return bytes == sizeof(MatchInfo); });
    EXPECT_EQ(Scan("ab ab"), 0);
    qx_core_SetAllocFault(nullptr);
    EXPECT_TRUE(AllHits().empty());
    // The same section is used again without a new Compile, which shows that the failed recording
    // left its lists usable.
    EXPECT_EQ(Scan("ab ab"), 0);
    EXPECT_EQ(Flatten(AllHits()).size(), 2u);
}

TEST(ScanUtf8, DecodesOnlyWholeOneToThreeByteForms)
{
    // A whole form joins its payload bits: E4 B8 AD gives 0x4000 + 0xE00 + 0x2D = 0x4E2D. A stray,
    // cut or four-byte form gives 0 with length 1, so a caller can step over it byte by byte.
    struct Case {
        std::string bytes;
        uint32_t codePoint, length;
    } cases[] = {
        {"a", 'a', 1},
        {"\xc3\xa9", 0xE9, 2},
        {"\xe4\xb8\xad", 0x4E2D, 3},
        {"\x80", 0, 1},
        {"\xc3", 0, 1},
        {"\xc3x", 0, 1},
        {"\xe4\xb8", 0, 1},
        {"\xf0\x9f\x98\x80", 0, 1},
    };
    for (const Case& c : cases) {
        // No case expects 9, so a length that the function fails to write shows up as an error.
        uint32_t length = 9;
        EXPECT_EQ(_decodeUtf8Char(c.bytes.data(), c.bytes.data() + c.bytes.size(), &length), c.codePoint)
            << testing::PrintToString(c.bytes);
        EXPECT_EQ(length, c.length) << testing::PrintToString(c.bytes);
    }
    // Never past the end it is given.
    const char cut[] = "\xe4\xb8\xad";
    uint32_t length = 0;
    // The third byte exists in memory but lies beyond the end given, so the sequence counts as
    // cut.
    EXPECT_EQ(_decodeUtf8Char(cut, cut + 2, &length), 0u);
    EXPECT_EQ(length, 1u);
}

TEST_F(ScanSection, SeparatorTestsOfBothCharsetKinds)
{
    Compile({{"ab"}}, {"", "a"});
    const std::string text = "x a,\xc3\xa9\xe4\xb8\xad";
    // No scan runs here, so the fields that the separator tests read are filled in by hand. The
    // section keeps pointers into text, which must outlive the calls.
    section->pBufStart = text.data();
    section->pBufEnd = text.data() + text.size();
    section->pSeparators = set->ppSeparatorSets[1];
    section->bHeaderField = 0;
    // The letter a at 2 separates because the chosen set names it. The three-byte character at 6
    // gives 2 in the multibyte test, distinct from the 1 of a real separator, and 0 in the
    // single-byte test. Offset 9 is the end of the buffer, which separates as well.
    struct Case {
        size_t at;
        int multiByte, singleByte;
        uint32_t length;
    } cases[] = {
        {0, 0, 0, 1}, {1, 1, 1, 1}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 0, 0, 2}, {6, 2, 0, 3}, {9, 1, 1, 1},
    };
    for (const Case& c : cases) {
        uint32_t n = 0;
        EXPECT_EQ(_isSeparatorChar(text.data() + c.at, &n, section), c.multiByte) << c.at;
        EXPECT_EQ(n, c.length) << c.at;
        EXPECT_EQ(_isSeparatorCharSingleByte(text.data() + c.at, &n, section), c.singleByte) << c.at;
    }
}

TEST(ScanCount, HeaderRunsAndPendingMatches)
{
    // The records are linked a, b, c with header indexes 1, 1, 2. Counting covers only the run at
    // the head, so asking for 2 gives 0 although c has that index.
    MatchInfo c{2, 0, 0, 0, nullptr, 0, 0, nullptr, 0, 0};
    MatchInfo b{1, 0, 0, 0, nullptr, 0, 0, &c, 0, 0};
    MatchInfo a{1, 0, 0, 0, nullptr, 0, 0, &b, 0, 0};
    EXPECT_EQ(countMatchInfoOfHeader(&a, 1), 2);
    EXPECT_EQ(countMatchInfoOfHeader(&a, 2), 0);
    EXPECT_EQ(countMatchInfoOfHeader(nullptr, 1), 0);

    QxPendingMatch m;
    // All bits set means that nothing is held yet; 0 could not serve, since it is a valid offset.
    initPendingMatch(&m, nullptr);
    EXPECT_EQ(m.state, 0xFFFFFFFFu);
    EXPECT_EQ(m.rule, 0xFFFFFFFFu);
    EXPECT_EQ(m.offset, 0xFFFFFFFFu);
    EXPECT_EQ(m.length, 0xFFFFFFFFu);
    EXPECT_EQ(m.pending, 0);
}

}  // namespace

namespace {

TEST_F(ScanSection, DumpsTheCompressedTables)
{
    Compile({{"ab"}});
    const DfaTables& t = set->pCaseInsensitiveLexer->tables;
    testing::internal::CaptureStdout();
    dumpDfaTables(&t);
    dumpDfaTables(nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // One line of totals and one for each of the seven tables. The dump of a null pointer must
    // therefore print nothing.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "total states = " + std::to_string(t.totalStates) + ", end = " + std::to_string(t.jamBase));
    const struct {
        const char* name;
        uint32_t count;
    } tables[] = {{"plex->pAcceptTable", t.acceptSize}, {"plex->pBaseTable", t.baseSize},
                  {"plex->pDefTable", t.defSize},       {"plex->pNxtTable", t.nxtSize},
                  {"plex->pChkTable", t.chkSize},       {"plex->pMetaTable", t.metaSize},
                  {"plex->ec_table", t.ecSize}};
    for (size_t i = 0; i < 7; ++i) {
        const std::string head = std::string(tables[i].name) + "(" + std::to_string(tables[i].count) + ")\t = ";
        EXPECT_EQ(lines[i + 1].substr(0, head.size()), head);
        // Entries are padded to at least three characters, so the length of the rest has a lower
        // bound but no exact value.
        EXPECT_GE(lines[i + 1].size() - head.size(), 3u * tables[i].count);
    }
    char entry[8];
    std::snprintf(entry, sizeof entry, "%3u", unsigned(t.ec_table['a'] & 0xFF));
    // Three characters per entry put the one for 'a' at 3 * 'a' after the equals sign. The
    // expected text is made from the low byte of the table entry.
    EXPECT_EQ(lines[7].substr(lines[7].find(" = ") + 3 + 3 * 'a', 3), entry);
}

// The demo program, run as a user would: its arguments, the text it reads
// on standard input, its exit status, all it prints and part of what it
// says on stderr.
struct DemoCase {
    const char* name;
    std::vector<std::string> args;  // "@file" stands for the case's text file
    std::string input;              // standard input, and the text file's bytes
    int status;
    std::string out;
    std::string err;  // a part of stderr; "" for none at all
};

// GoogleTest finds this overload through the argument's namespace and prints the name in place of
// the whole struct, whose text can exceed 200000 bytes.
void PrintTo(const DemoCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string Repeat(const std::string& piece, size_t times)
{
    std::string all;
    for (size_t i = 0; i < times; ++i)
        all += piece;
    return all;
}

// The records of offset, length 1 and boundary 3 that n one-letter words
// two bytes apart give, newest first.
std::string OneLetterHits(size_t n)
{
    std::string lines;
    // The index is unsigned, so the test comes before the decrement; i >= 0 would never end. For n
    // = 2 the lines are "2 1 3" and "0 1 3".
    for (size_t i = n; i-- > 0;)
        lines += std::to_string(2 * i) + " 1 3\n";
    return lines;
}

class ScanDemo : public testing::TestWithParam<DemoCase> {};

TEST_P(ScanDemo, PrintsEachExpressionsHitsOrSaysWhyNot)
{
    const DemoCase& c = GetParam();
    const std::string dir = qxtest_ScratchDir("scan_demo");
    const std::string textFile = dir + "/text", errFile = dir + "/err";
    // The same bytes serve as the text file and as standard input, so the command is built alike
    // for all cases, and each program mode reads whichever it needs.
    qxtest_WriteFile(textFile, c.input);
    std::string command = qxtest_Quote(QX_SCAN_DEMO);
    for (const std::string& arg : c.args)
        command += " " + qxtest_Quote(arg == "@file" ? textFile : arg);
    int status = -1;
    const std::string out = qxtest_Run(command + " <" + qxtest_Quote(textFile) + " 2>" + qxtest_Quote(errFile), &status);
    const std::string err = qxtest_ReadFile(errFile);
    EXPECT_EQ(status, c.status) << err;
    EXPECT_EQ(out, c.out);
    // An empty expectation demands a silent stderr; it does not mean that stderr goes unchecked.
    if (c.err.empty())
        EXPECT_EQ(err, "");
    else
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
}

// The text is 200003 bytes long and its one hit is the last three, so the expected offset is
// 200000.
const std::string kLong = Repeat("x ", 100000) + "abc";  // beyond what one shell argument may hold

// The cases of 32 and 33 words stand on either side of the default limit: both print 32 hits, but
// only the second says that the list was cut. The input with a NUL is built with an explicit
// length of 7, as the literal would otherwise end after its first letter. Case names become parts
// of test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanDemo,
    testing::Values(
        DemoCase{"TextFromTheArguments", {"ab ab", "ab"}, "", 0, "expression 1: 2 hits\n3 2 3\n0 2 3\n", ""},
        DemoCase{"EachExpressionLabelled",
                 {"ab Ab ab", "ab", "cs:Ab", "zz"},
                 "",
                 0,
                 "expression 1: 3 hits\n6 2 3\n3 2 3\n0 2 3\nexpression 2: 1 hit\n3 2 3\nexpression 3: 0 hits\n",
                 ""},
        DemoCase{"StandardInputKeepsItsNulBytes", {"-", "ab"}, std::string("a\0ab ab", 7), 0,
                 "expression 1: 2 hits\n5 2 3\n2 2 3\n", ""},
        DemoCase{"LongTextFromAFile", {"-f", "@file", "abc"}, kLong, 0,
                 "expression 1: 1 hit\n" + std::to_string(kLong.size() - 3) + " 3 3\n", ""},
        DemoCase{"HitsUpToTheLimitAreAll", {"-", "w"}, Repeat("w ", 32), 0,
                 "expression 1: 32 hits\n" + OneLetterHits(32), ""},
        DemoCase{"HitsBeyondTheLimitAreSaidToBeCut", {"-", "w"}, Repeat("w ", 33), 0,
                 "expression 1: 32 hits (a pattern stopped at the limit of 32 hits; later ones are not kept)\n" +
                     OneLetterHits(32),
                 ""},
        DemoCase{"ParseErrorNamesItsArgument", {"x", ".AND."}, "", 1, "",
                 "expression argument 1 '.AND.' is refused: parse error"},
        DemoCase{"EmptyExpressionIsRefused", {"x", "a", ""}, "", 1, "",
                 "expression argument 2 '' is refused: it is empty"},
        DemoCase{"BlankExpressionIsRefused", {"x", " \t"}, "", 1, "",
                 "expression argument 1 ' \t' is refused: it holds only blanks"},
        DemoCase{"CaseSensitiveMarkAloneIsEmpty", {"x", "cs:"}, "", 1, "", "'cs:' is refused: it is empty"},
        DemoCase{"PatternReaderGivesItsReason", {"x", ".REG. a[b"}, "", 1, "",
                 "'.REG. a[b' is refused: .REG. a[b: bad character class"},
        DemoCase{"NoExpressionIsAUsageError", {"x"}, "", 2, "", "usage: scan_demo"},
        DemoCase{"MissingFileIsAnInputError", {"-f", "/nonexistent/text", "a"}, "", 2, "",
                 "cannot open /nonexistent/text"}),
    [](const testing::TestParamInfo<DemoCase>& info) { return std::string(info.param.name); });

}  // namespace
