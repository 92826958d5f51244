/*
 * Runs the matchers of both families over small texts and checks the status, the recorded values
 * and their byte offsets. Most cases build a definition, run it through the shared helper and
 * compare the whole result list, so a duplicate fails just as a missing value does. The fixture
 * starts the UTF-8 matcher and selects option 1 before its tests, because both are program-wide
 * state. The remaining tests call the supporting steps directly: array growth, anchor flags, ASCII
 * normalising and keyword look-up.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "qev/src/qevEntityMatch.h"
#include "qev_match_support.h"

namespace {

const std::string kCard = "4111111111111111";  // passes the card validator

class Matchers : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(startUTF8EntityMatcherWithOptions(), 0);
        // Set afresh for each test, so an option selected by an earlier test in the same program
        // has no effect here.
        ASSERT_EQ(setUTF8EntityMatcherWithOptions(1), 0);
    }
};

// Repeats a 7-byte piece without digits and cuts it to exactly n bytes, so the card expression can
// match only what a test writes over it.
std::string Filler(size_t n)
{
    std::string t;
    while (t.size() < n)
        t += "abc de ";
    t.resize(n);
    return t;
}

TEST_F(Matchers, CardAtByte1015IsFoundOnceAcrossTheWindowEdge)
{
    std::string text = Filler(3000);
    // The replacement keeps the length at 3000 and puts the card in bytes 1015 to 1030. A search
    // that takes its text in windows could cut the card or meet it twice, hence the comparison
    // with a list of exactly one.
    text.replace(1015, kCard.size(), kCard);
    text[1014] = ' ';
    auto def = qevTestEntity(kQevCardExpression, 4, {}, "");
    for (bool utf8 : {true, false}) {
        QevResults r;
        ASSERT_EQ(qevTestRun(utf8, text, *def, r), 0) << utf8;
        EXPECT_EQ(r.Found(), (std::vector<QevFound>{{1015, kCard, 0}})) << utf8;
        EXPECT_EQ(r.hits[1], 1u) << utf8;
        ASSERT_EQ(r.count, 1);
        EXPECT_EQ(r.records[0].ullEntityId, 42u);
        EXPECT_EQ(r.records[0].uiLength, 16u);
    }
}

// Family, search type and where the card stands: at the text's start, in its
// middle or ending at its last byte.
using AnchorCase = std::tuple<bool, uint32_t, int>;

class AnchorSearch : public Matchers, public testing::WithParamInterface<AnchorCase> {};

TEST_P(AnchorSearch, FindsTheCardOnce)
{
    const auto [utf8, type, place] = GetParam();
    QevSearch search{type};
    // Each search type gets just the fields set in its branch. For the reach search, a step of 4
    // is shorter than the 16-digit card, and 20 before and 24 after cover the whole card from
    // whichever digit the anchor falls on.
    if (type == QEV_SEARCH_LENGTH)
        search.L = 16, search.M = utf8 ? 16 : 19;
    else if (type == QEV_SEARCH_RUN)
        search.L = 16, search.M = 19, search.K = 4;
    else
        search.B = 20, search.A = 24, search.S = 4;
    auto def = qevTestEntity(kQevCardExpression, 4, search, "0123456789");
    std::string text = Filler(2000);
    // The last place is 2000 - 16 = 1984, so the card's final digit is the text's final byte and
    // nothing follows it.
    const size_t at = place == 0 ? 0 : place == 1 ? 1001 : text.size() - kCard.size();
    text.replace(at, kCard.size(), kCard);
    // At place 0 there is no byte before the card, and at - 1 would wrap round.
    if (at > 0)
        text[at - 1] = ' ';
    QevResults r;
    ASSERT_EQ(qevTestRun(utf8, text, *def, r), 0);
    EXPECT_EQ(r.Found(), (std::vector<QevFound>{{static_cast<uint32_t>(at), kCard, 0}}));
}

std::string AnchorCaseName(const testing::TestParamInfo<AnchorCase>& info)
{
    static const char* const places[] = {"start", "middle", "last_byte"};
    // GoogleTest accepts only letters, digits and underscores in these names and wants them
    // unique, which the three joined parts ensure, as in utf8_type2_start.
    return std::string(std::get<0>(info.param) ? "utf8" : "ascii") + "_type" + std::to_string(std::get<1>(info.param)) +
           "_" + places[std::get<2>(info.param)];
}

// Two families, three search types and three places give 18 tests. The last value is also the
// index into the places array, and a type added here without its own branch in the test would run
// with the reach settings.
INSTANTIATE_TEST_SUITE_P(Rows, AnchorSearch,
                         testing::Combine(testing::Bool(), testing::Values(2u, 3u, 4u), testing::Values(0, 1, 2)),
                         AnchorCaseName);

// Anchor searches refuse a valid value too long for a record; what was found
// before stays.
TEST_F(Matchers, TooLongValueEndsAnAnchorSearch)
{
    // Lengths 5 to 100 admit both hello and the run of 95, so the -1 comes from the record's size
    // and not from these limits.
    auto def = qevTestEntity("([a-z]+)", 0, {QEV_SEARCH_LENGTH, 5, 100}, "abcdefghijklmnopqrstuvwxyz");
    const std::string text = "hello " + std::string(95, 'x') + " tail";
    for (bool utf8 : {true, false}) {
        QevResults r;
        EXPECT_EQ(qevTestRun(utf8, text, *def, r), -1) << utf8;
        EXPECT_EQ(r.Found(), (std::vector<QevFound>{{0, "hello", 0}})) << utf8;
    }
}

TEST_F(Matchers, TheThousandthFindingGrowsTheArray)
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += kCard + " ";
    auto def = qevTestEntity(kQevCardExpression, 4, {}, "");
    for (bool utf8 : {true, false}) {
        // The matcher wants room above the count even after the last finding: the thousandth
        // record fills the 1000 places, so the capacity goes up by 1000 although no further card
        // follows.
        QevResults r(1000);
        ASSERT_EQ(qevTestRun(utf8, text, *def, r), 0);
        EXPECT_EQ(r.count, 1000);
        EXPECT_EQ(r.capacity, 2000u);
        EXPECT_STREQ(r.records[0].szValue, kCard.c_str());
        // A card and its blank take 17 bytes, so the last card starts at 999 * 17 = 16983.
        EXPECT_EQ(r.records[999].uiOffset, 999u * 17);
        EXPECT_EQ(r.records[999].uiEntityIndex, utf8 ? 1u : 0u);  // ASCII leaves it
    }
}

TEST(ResizeEntityRecordArr, GrowsBy1000AndRefusesAnOverflowingCapacity)
{
    QevResults r(2);
    // Marks in the first record show that growing carries the old contents over.
    r.records[0].uiOffset = 7;
    std::strcpy(r.records[0].szValue, "kept");
    ASSERT_EQ(resizeEntityRecordArr(&r.records, 1, &r.capacity), 0);
    EXPECT_EQ(r.capacity, 1002u);
    EXPECT_EQ(r.records[0].uiOffset, 7u);
    EXPECT_STREQ(r.records[0].szValue, "kept");
    // Adding 1000 here would wrap round to 989. The call has to answer -4 before it touches
    // anything, so that the pointer and the capacity still describe the same block and the
    // destructor frees a valid one.
    uint32_t huge = UINT32_MAX - 10;
    EntityRecord* before = r.records;
    EXPECT_EQ(resizeEntityRecordArr(&r.records, 1, &huge), -4);
    EXPECT_EQ(huge, UINT32_MAX - 10);
    EXPECT_EQ(r.records, before);
}

TEST_F(Matchers, UnusableArgumentsAreRefused)
{
    auto def = qevTestEntity(kQevCardExpression, 4, {}, "");
    QevPatternPtr pattern(qevCompilePattern(kQevCardExpression, true));
    const std::string text = kCard;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // The text is ASCII, so each byte is a character of its own. With correct info at hand, each
    // refusal below has a single cause.
    std::vector<UTF8CharInfo> info(text.size());
    for (size_t i = 0; i < info.size(); ++i)
        info[i] = {static_cast<uint32_t>(i), 1};
    {
        QevResults full(2);
        full.count = 2;  // no room above the count
        EXPECT_EQ(matchOneUTF8PatternByStream(bytes, 16, info.data(), 16, pattern.get(), def.get(), full.hits,
                                              &full.records, &full.count, &full.capacity, 0), -1);
        EXPECT_EQ(matchOnePatternByStream(text.data(), 16, pattern.get(), def.get(), full.hits, &full.records,
                                          &full.count, &full.capacity, 0), -1);
    }
    QevResults r;
    // Fifteen info entries for 16 bytes: the UTF-8 matcher insists on one entry per text byte.
    EXPECT_EQ(matchOneUTF8PatternByStream(bytes, 16, info.data(), 15, pattern.get(), def.get(), r.hits, &r.records,
                                          &r.count, &r.capacity, 0), -1);
    EXPECT_EQ(matchOnePatternByStream(text.data(), 16, nullptr, def.get(), r.hits, &r.records, &r.count, &r.capacity, 0),
              -1);
    // Called directly, an anchor search with lengths it cannot step by
    // refuses instead of standing still.
    auto still = qevTestEntity(kQevCardExpression, 4, {QEV_SEARCH_RUN, 16, 19, 0}, "0123456789");
    // The run length of 0 is the unusable value; the same lengths 16 and 19 work with a run of 4
    // in the anchor tests above.
    EXPECT_EQ(matchOnePatternUTF8Type2ByStream(bytes, 16, info.data(), 16, pattern.get(), still.get(), r.hits,
                                               &r.records, &r.count, &r.capacity, 0), -1);
    EXPECT_EQ(matchOnePatternType2ByStream(text.data(), 16, pattern.get(), still.get(), r.hits, &r.records, &r.count,
                                           &r.capacity, 0), -1);
    EXPECT_EQ(r.count, 0);
    // An unclosed group compiles to null, the same null pattern the ASCII matcher refuses above.
    EXPECT_EQ(qevCompilePattern("([0-9]", false), nullptr);
}

// A one-byte value early in its window sends p back before the anchor: each
// value is still found once and the search ends.
TEST_F(Matchers, ShortValuesEndTheAsciiAnchorSearches)
{
    struct Row {
        QevSearch search;
        std::string text;
        std::vector<uint32_t> offsets;
    };
    // In the first row a window needs at least 5 of the 13 bytes, so the last start is 13 - 5 = 8
    // and the letters at 9 to 12 are not reported. The second row leaves the two lengths and the
    // run at 0 and sets 8 before, 9 after and a step of 3, which finds all four letters.
    const Row rows[] = {
        {{QEV_SEARCH_LENGTH, 5, 6}, "aaaaaaaaaaaaa", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {{QEV_SEARCH_REACH, 0, 0, 0, 8, 9, 3}, "ab ab ab ab", {0, 3, 6, 9}},
    };
    for (const Row& row : rows) {
        auto def = qevTestEntity("(a)", 0, row.search, "ab");
        QevResults r;
        ASSERT_EQ(qevTestRun(false, row.text, *def, r), 0) << row.text;
        std::vector<uint32_t> offsets;
        for (const QevFound& f : r.Found())
            offsets.push_back(f.offset);
        EXPECT_EQ(offsets, row.offsets) << row.text;
    }
}

TEST(AnchorFlags, FollowCaretAndUnescapedDollar)
{
    struct Row {
        const char* expression;
        uint32_t left, right;
    };
    // A flag of 1 means the side is open. A caret closes the left side as the first character or
    // right after an opening parenthesis that comes first, so x(^a) stays open. A dollar closes
    // the right side at the end or just before a final parenthesis, unless a backslash stands
    // before it.
    const Row rows[] = {{"abc", 1, 1},      {"^abc", 0, 1},     {"(^abc)", 0, 1},   {"abc$", 1, 0},
                        {"(abc$)", 1, 0},   {"abc\\$", 1, 1},   {"(abc\\$)", 1, 1}, {"$", 1, 0},
                        {"x(^a)", 1, 1}};
    for (const Row& row : rows) {
        auto def = qevTestEntity(row.expression, 0, {}, "");
        // The helper has already derived the flags, so they can be read straight away.
        EXPECT_EQ(def->uiLeftOpen, row.left) << row.expression;
        EXPECT_EQ(def->uiRightOpen, row.right) << row.expression;
    }
    // The walk stops at the first empty expression.
    std::vector<QevEntityDefinition> defs(3);
    std::memset(defs.data(), 0, sizeof(QevEntityDefinition) * defs.size());
    std::strcpy(defs[0].szExpression, "a");
    std::strcpy(defs[2].szExpression, "b");
    // Neither 0 nor 1, so its survival proves that the third entity was not visited, although its
    // expression is set and the count says 3.
    defs[2].uiLeftOpen = 7;
    initEntityAnchorFlags(defs.data(), 3);
    EXPECT_EQ(defs[0].uiLeftOpen, 1u);
    EXPECT_EQ(defs[2].uiLeftOpen, 7u);
}

TEST(AsciiNormalizer, KeepsPrintableBytesWithOneBlankBetween)
{
    struct Row {
        std::string in, out;
    };
    // Runs of blanks, control bytes and bytes above ASCII shrink to one blank between printable
    // bytes and vanish at either end: the two bytes of é between ab and cd leave a single blank.
    const Row rows[] = {{" a\t\nb ", "a b"}, {"\x01\x02", ""}, {"ab\xC3\xA9" "cd", "ab cd"}, {"x  \r\n", "x"}, {"", ""}};
    for (const Row& row : rows) {
        std::string t = row.in;
        uint32_t n = static_cast<uint32_t>(t.size());
        EXPECT_EQ(normalizeAsciiText4PatternMatch(reinterpret_cast<uint8_t*>(t.data()), &n), 0);
        // The length is passed in and out. Bytes beyond the new n are leftovers, so only the first
        // n are compared.
        EXPECT_EQ(t.substr(0, n), row.out) << row.in;
    }
    auto def = qevTestEntity("(x)", 0, {}, "");
    std::strcpy(def->szPrefixKeywords[0], " Card\tNo ");
    // The literal is split because e is a hex digit and would otherwise be taken into the escape.
    std::strcpy(def->szSuffixKeywords[1], "\x01" "exp");
    def->iPrefixCount = 1;
    // The count takes in slot 0, which is empty, to show that an empty keyword does not keep the
    // one after it from being normalised.
    def->iSuffixCount = 2;
    EXPECT_EQ(normalizeEntityKeywords(def.get(), 1), 0);
    EXPECT_STREQ(def->szPrefixKeywords[0], "Card No");
    EXPECT_STREQ(def->szSuffixKeywords[1], "exp");
}

TEST_F(Matchers, CharTablesMarkTheCharactersOfTheSet)
{
    // Digits, a hyphen, a 2-byte and a 3-byte character, a cut 3-byte one.
    auto def = qevTestEntity("(x)", 0, {QEV_SEARCH_REACH}, "0-\xC3\xA9\xE4\xB8\xAD\xE4\xB8");
    EXPECT_TRUE(def->aSingleByte['0'] && def->aSingleByte['-']);
    // The hyphen is a member like the digit and spans no range, so 1 stays unmarked. Lead bytes of
    // longer characters stay out of the single-byte table.
    EXPECT_FALSE(def->aSingleByte['1'] || def->aSingleByte[0xE4] || def->aSingleByte[0xC3]);
    // é and è share the lead byte C3, so only the second byte tells them apart. The characters
    // start at 0, 2, 4 and 7.
    const std::string text = "\xC3\xA9\xC3\xA8\xE4\xB8\xAD" "0";
    const auto* t = reinterpret_cast<const uint8_t*>(text.data());
    auto is = [&](uint32_t offset, uint8_t length) {
        UTF8CharInfo info{offset, length};
        return isEntityChar(t, &info, def->aSingleByte, def->aLead2, def->aSecond2, def->aLead3, def->aSecond3,
                            def->aThird3);
    };
    EXPECT_EQ(is(0, 2), 1);  // é
    EXPECT_EQ(is(2, 2), 0);  // è
    EXPECT_EQ(is(4, 3), 1);  // 中
    EXPECT_EQ(is(7, 1), 1);
    // The tables cover characters of one to three bytes, so a length of 4 gives 0 even though a
    // member of the set starts at this offset.
    EXPECT_EQ(is(0, 4), 0);
    // A plain search's tables are left alone.
    auto plain = qevTestEntity("(x)", 0, {}, "");
    // This mark survives the second build because a search of type 0 has its tables neither filled
    // nor cleared.
    plain->aSingleByte['q'] = 1;
    buildEntityCharTables(plain.get(), 1);
    EXPECT_EQ(plain->aSingleByte['q'], 1);
}

TEST(Keywords, PrefixEndsUpToEightBytesBeforeAndSuffixNeedsTwoBytesAfter)
{
    const std::string text = "CARD no 12345678 exp 99";
    struct Row {
        const char* keyword;
        int at;
        bool prefix;
        int found;
    };
    // In this text CARD ends at 4, no starts at 5, the digits at 8 and exp at 17. From 13 the end
    // of CARD is 9 bytes back, one too many, and from 3 the word does not fit before the position.
    // The text is 23 bytes long and 99 runs to its end, so the two bytes wanted after a suffix are
    // missing.
    const Row rows[] = {
        {"card", 8, true, 1},   {"no", 8, true, 1},      {"card", 4, true, 1},  {"card", 13, true, 0},
        {"CARD", 3, true, 0},   {"", 8, true, 0},        {"exp", 16, false, 1}, {"EXP", 16, false, 1},
        {"99", 16, false, 0},   {"exp", 8, false, 0},    {"exp", 17, false, 1}, {"12345678", 0, true, 0},
    };
    for (const Row& row : rows) {
        const int found = row.prefix ? hasPrefixKeyword(row.keyword, row.at, text.c_str())
                                     : hasSuffixKeyword(row.keyword, row.at, text.c_str(), static_cast<int>(text.size()));
        EXPECT_EQ(found, row.found) << row.keyword << " " << row.at;
    }
}

TEST_F(Matchers, AsciiPlainSearchCountsKeywordHits)
{
    auto def = qevTestEntity(kQevCardExpression, 4, {}, "");
    std::strcpy(def->szPrefixKeywords[0], "card");
    std::strcpy(def->szPrefixKeywords[1], "visa");
    std::strcpy(def->szSuffixKeywords[0], "exp");
    def->iPrefixCount = 2;
    def->iSuffixCount = 1;
    // Card ends two bytes before the number and exp starts one blank after it, while visa does not
    // occur, so two of the three keywords count. The case of the text's Card does not matter.
    const std::string text = "Card: " + kCard + " exp 12/30";
    QevResults r;
    ASSERT_EQ(qevTestRun(false, text, *def, r), 0);
    EXPECT_EQ(r.Found(), (std::vector<QevFound>{{6, kCard, 2}}));
    QevResults u;
    ASSERT_EQ(qevTestRun(true, text, *def, u), 0);
    EXPECT_EQ(u.Found(), (std::vector<QevFound>{{6, kCard, 0}}));  // UTF-8: no keywords
}

}  // namespace
