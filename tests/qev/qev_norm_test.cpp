/*
 * Checks the three in-place UTF-8 normalisers, the byte classes they work from, the vector that
 * records removed blanks, and the byte predicates, squeezes and log hook beside them. Three
 * wrappers take the text by value, run one normaliser over the copy and cut it to the reported
 * length, so cases compare plain strings. The class table, its option and the ZWNJ switch are
 * program-wide, so the fixture sets the first two before each test and clears the switch
 * afterwards. A seeded test then compares the normalisers with one another and with iconv.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "qev/src/qevEntityUtil.h"
#include "qev/src/qevLog.h"
#include "qev/src/qevUTF8EntityMatch.h"
#include "support/qx_tool.h"

namespace {

std::string Norm1(std::string text)
{
    int length = static_cast<int>(text.size());
    EXPECT_EQ(normalizeUTF8Text4PatternMatch(reinterpret_cast<uint8_t*>(text.data()), &length), 0);
    return text.substr(0, static_cast<size_t>(length));
}

std::string Norm2(std::string text, std::vector<UTF8CharInfo>* infos = nullptr)
{
    uint32_t length = static_cast<uint32_t>(text.size());
    UTF8CharInfo* info = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(normalizeUTF8Text4PatternMatch2(reinterpret_cast<uint8_t*>(text.data()), &length, &info, &count), 0);
    // One info entry per output byte, not per character, as the UTF-8 matchers require.
    EXPECT_EQ(count, length);
    if (infos)
        infos->assign(info, info + count);
    // The normaliser allocates this array and leaves it to the caller, so the entries are copied
    // out before it is freed.
    std::free(info);
    return text.substr(0, length);
}

// Blank runs are added to the caller's vector, so each call here is given a newly created one. A
// null vector is not tried.
std::string Norm3(std::string text, QJatePositionVector* vector)
{
    uint64_t length = text.size();
    EXPECT_EQ(normalizeUTF8Text4PatternMatch3(reinterpret_cast<uint8_t*>(text.data()), &length, vector), 0);
    return text.substr(0, length);
}

class Normalizer : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(startUTF8EntityMatcherWithOptions(), 0);
        ASSERT_EQ(setUTF8EntityMatcherWithOptions(1), 0);
    }
    // The switch outlasts a test, so a row that turned it on must not leave it on for the next.
    void TearDown() override { setUTF8IgnoreZeroWidthNonJoiner(0); }
};

struct NormCase {
    const char* name;
    std::string input;
    std::string first;  // normalizeUTF8Text4PatternMatch
    // Differs from the field above only in the FourByte row: the first normaliser drops 4-byte
    // characters, the other two keep them.
    std::string kept4;  // the second and third
    bool dropZwnj;
};

const std::string kZwnj = "\xE2\x80\x8C";
const std::string kEmoji = "\xF0\x9F\x98\x80";

// Keeps the raw and partly invalid bytes of a row out of the test output.
void PrintTo(const NormCase& c, std::ostream* os)
{
    *os << c.name;
}

class NormalizerCases : public Normalizer, public testing::WithParamInterface<NormCase> {};

TEST_P(NormalizerCases, AllThree)
{
    const NormCase& c = GetParam();
    setUTF8IgnoreZeroWidthNonJoiner(c.dropZwnj ? 1 : 0);
    EXPECT_EQ(Norm1(c.input), c.first);
    EXPECT_EQ(Norm2(c.input), c.kept4);
    QJatePositionVector* vector = create_QJatePositionVector();
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(Norm3(c.input, vector), c.kept4);
    free_QJatePositionVector(vector);
}

// A character that breaks off is dropped with all its bytes, while the byte that broke it is
// looked at afresh: E2 80 followed by b leaves just the b. The truncated rows do the same at the
// end of the text, where no further byte may be read.
INSTANTIATE_TEST_SUITE_P(
    Rows, NormalizerCases,
    testing::Values(NormCase{"BlankRuns", " a\t\nb", "a b", "a b", false},
                    NormCase{"LeadingAndTrailing", "  a  ", "a", "a", false},
                    NormCase{"OnlyBlanks", " \t\r\n", "", "", false},
                    NormCase{"TwoByteTruncatedAtEnd", "ab\xC3", "ab", "ab", false},
                    NormCase{"LeadWithoutContinuation", "a\xC3" "b", "ab", "ab", false},
                    NormCase{"ThreeByteTruncated", "a\xE2\x80", "a", "a", false},
                    NormCase{"ThreeByteBroken", "a\xE2\x80" "b", "ab", "ab", false},
                    NormCase{"ZwnjKept", "a" + kZwnj + "b", "a" + kZwnj + "b", "a" + kZwnj + "b", false},
                    NormCase{"ZwnjDropped", "a" + kZwnj + "b", "ab", "ab", true},
                    // The dropped ZWNJ leaves the blank flag: the second blank still goes.
                    NormCase{"ZwnjBetweenBlanks", "a " + kZwnj + " b", "a b", "a b", true},
                    NormCase{"FourByte", "a" + kEmoji + "b", "ab", "a" + kEmoji + "b", false},
                    NormCase{"FourByteTruncated", "a\xF0\x9F\x98", "a", "a", false},
                    NormCase{"InvalidBytes", "a\xFE\xFF\xF8\x80\x80\x80\x80" "b", "ab", "ab", false},
                    NormCase{"TwoByteKept", "caf\xC3\xA9  ok", "caf\xC3\xA9 ok", "caf\xC3\xA9 ok", false}),
    [](const testing::TestParamInfo<NormCase>& info) { return std::string(info.param.name); });

TEST_F(Normalizer, ByteClasses)
{
    // The rows sit at the edges of the ranges. Class 0 is text, 1 covers controls, the blank and
    // 0x7F, 2 to 6 are lead bytes of that length, 7 is a continuation byte, and 8 stands for FE
    // and FF.
    struct Row {
        uint8_t byte;
        uint16_t cls;
    } rows[] = {{0x00, 1}, {0x20, 1}, {0x21, 0}, {0x7E, 0}, {0x7F, 1}, {0x80, 7}, {0xBF, 7}, {0xC0, 2},
                {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5}, {0xFC, 6},
                {0xFD, 6}, {0xFE, 8}, {0xFF, 8}};
    for (const Row& r : rows) {
        EXPECT_EQ(classifyUTF8Byte(r.byte), r.cls) << int(r.byte);
        // This one answers from the table, so the two agree only while option 1 is set; option 2
        // changes the tab and the carriage return.
        EXPECT_EQ(getUTF8CharType(r.byte), r.cls) << int(r.byte);
    }
}

TEST_F(Normalizer, OptionTwoKeepsTabAndCarriageReturn)
{
    ASSERT_EQ(setUTF8EntityMatcherWithOptions(2), 0);
    EXPECT_EQ(getUTF8CharType('\t'), 0);
    EXPECT_EQ(getUTF8CharType('\r'), 0);
    EXPECT_EQ(getUTF8CharType('\n'), 1);
    // Only the line feed still counts as a blank, so it alone becomes one and the carriage return
    // before it stays.
    EXPECT_EQ(Norm1("a\tb\r\nc"), "a\tb\r c");
    ASSERT_EQ(setUTF8EntityMatcherWithOptions(7), 0);  // any other option: option 1
    EXPECT_EQ(Norm1("a\tb"), "a b");
}

TEST_F(Normalizer, WithoutTableEveryByteIsText)
{
    ASSERT_EQ(freeUTF8EntityMatcher(), 0);
    EXPECT_FALSE(isUTF8EntityMatcherStarted());
    EXPECT_EQ(getUTF8CharType('a'), 0);
    EXPECT_EQ(getUTF8CharType(0xFF), 0);
    // With no table all bytes read as class 0, so the outer blanks and the invalid FF pass through
    // unchanged.
    EXPECT_EQ(Norm1(" a\xFF "), " a\xFF ");
    // A start after a free builds the table again.
    ASSERT_EQ(startUTF8EntityMatcher(), 0);
    EXPECT_TRUE(isUTF8EntityMatcherStarted());
    // No option is set after this start, and blanks and invalid bytes are dropped all the same.
    EXPECT_EQ(Norm1(" a\xFF "), "a");
}

TEST_F(Normalizer, EmptyAndNegativeLengths)
{
    uint8_t text[] = "abc";
    // A negative length is taken as empty and written back as 0.
    int length = -5;
    EXPECT_EQ(normalizeUTF8Text4PatternMatch(text, &length), 0);
    EXPECT_EQ(length, 0);
    uint32_t length2 = 0, count = 9;
    // The pointer and the count start with wrong values to show that both are written even when
    // there is no text.
    UTF8CharInfo* info = reinterpret_cast<UTF8CharInfo*>(text);
    EXPECT_EQ(normalizeUTF8Text4PatternMatch2(text, &length2, &info, &count), 0);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(Normalizer, CharacterInfoPerByte)
{
    std::vector<UTF8CharInfo> info;
    EXPECT_EQ(Norm2(" a\xC3\xA9  " + kEmoji + " ", &info), "a\xC3\xA9 " + kEmoji);
    // Offsets refer to the normalised text, where the leading blank is gone: a is at 0, é at 1,
    // the blank at 3 and the emoji at 4. Each byte of a character repeats its start and length,
    // which makes eight entries.
    struct Expected {
        uint32_t offset;
        uint8_t length;
    } expected[] = {{0, 1}, {1, 2}, {1, 2}, {3, 1}, {4, 4}, {4, 4}, {4, 4}, {4, 4}};
    ASSERT_EQ(info.size(), std::size(expected));
    for (size_t i = 0; i < info.size(); ++i) {
        EXPECT_EQ(info[i].offset, expected[i].offset) << i;
        EXPECT_EQ(info[i].length, expected[i].length) << i;
    }
}

TEST_F(Normalizer, BlankRunsRecorded)
{
    QJatePositionVector* vector = create_QJatePositionVector();
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(Norm3("  a   b c  ", vector), "a b c");
    EXPECT_EQ(vector->leadingBlanks, 2u);
    // Only runs longer than one blank are recorded, so the single blank between b and c is
    // missing. Positions count in the output: three blanks shrank to the one at 1, and the two at
    // the end were removed at 5, just past the last character.
    ASSERT_EQ(vector->size, 2u);
    EXPECT_EQ(vector->elements[0].position, 1u);
    EXPECT_EQ(vector->elements[0].count, 3u);
    EXPECT_EQ(vector->elements[1].position, 5u);
    EXPECT_EQ(vector->elements[1].count, 2u);
    free_QJatePositionVector(vector);
}

TEST(QJatePositionVector, GrowsWhenFull)
{
    QJatePositionVector* vector = create_QJatePositionVector();
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(vector->capacity, 1024u);
    // The vector grows as soon as its last slot is filled, not at the insert after that. 1023
    // elements leave the capacity at 1024; the next one takes index 1023 and raises it by half to
    // 1536.
    for (uint64_t i = 0; i < 1023; ++i)
        ASSERT_EQ(insertElement_QJatePositionVector(vector, i * 2), static_cast<int64_t>(i));
    EXPECT_EQ(vector->capacity, 1024u);
    EXPECT_EQ(insertElement_QJatePositionVector(vector, 7), 1023);
    EXPECT_EQ(vector->capacity, 1536u);
    EXPECT_EQ(vector->size, 1024u);
    QJatePosition* last = getElement_QJatePositionVector(vector, 1023);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->position, 7u);
    EXPECT_EQ(last->count, 1u);
    EXPECT_EQ(getElement_QJatePositionVector(vector, 1024), nullptr);
    // With this set, an insert returns -1 and changes nothing, even though 1024 of 1536 places
    // leave room.
    vector->failed = 1;
    EXPECT_EQ(insertElement_QJatePositionVector(vector, 8), -1);
    EXPECT_EQ(vector->size, 1024u);
    free_QJatePositionVector(vector);
    // Null is accepted, so a caller need not check before freeing.
    free_QJatePositionVector(nullptr);
}

// Valid UTF-8 of every length with blanks, controls and ZWNJ mixed in.
std::string MixedUtf8(std::mt19937& rng, size_t bytes)
{
    static const char* const pieces[] = {"a", "Z", "7", " ", "\t", "\n", "\r", "\x01", "\xC3\xA9", "\xD0\x96",
                                         "\xE4\xB8\xAD", "\xE2\x80\x8C", "\xEF\xBC\x91", "\xF0\x9F\x98\x80",
                                         "\xF0\x90\x8D\x88", "  "};
    // Both bounds are inclusive, hence the - 1.
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::string text;
    // Adds whole characters only, so any mix is valid, and the text may run up to 3 bytes past the
    // wanted size when a 4-byte piece comes last.
    while (text.size() < bytes)
        text += pieces[pick(rng)];
    return text;
}

TEST_F(Normalizer, SeededTextStaysValidAndTheSecondAgreesWithTheThird)
{
    if (!qxtest_HaveTool("iconv"))
        GTEST_SKIP() << "iconv missing";
    const std::string dir = qxtest_ScratchDir("qev_norm");
    // A fixed seed makes a failure repeatable. The generator runs on through all the rounds, so
    // each gets a different text.
    std::mt19937 rng(26);
    for (int drop = 0; drop < 2; ++drop) {
        setUTF8IgnoreZeroWidthNonJoiner(static_cast<uint32_t>(drop));
        for (int round = 0; round < 4; ++round) {
            const std::string text = MixedUtf8(rng, 20000);
            const std::string first = Norm1(text), second = Norm2(text);
            QJatePositionVector* vector = create_QJatePositionVector();
            ASSERT_NE(vector, nullptr);
            EXPECT_EQ(Norm3(text, vector), second);
            free_QJatePositionVector(vector);
            // Holds with the switch on as well, where dropping a ZWNJ can bring two blanks
            // together.
            EXPECT_EQ(second.find("  "), std::string::npos);
            for (const std::string* out : {&first, &second}) {
                const std::string file = dir + "/out.txt";
                qxtest_WriteFile(file, *out);
                int status = -1;
                // Converting UTF-8 to itself fails on malformed input, so status 0 and unchanged
                // bytes show that the output is valid.
                const std::string back = qxtest_Run("iconv -f UTF-8 -t UTF-8 " + qxtest_Quote(file), &status);
                EXPECT_EQ(status, 0);
                EXPECT_EQ(back, *out);
            }
        }
    }
}

TEST(QevUtil, Predicates)
{
    // The counter is an int because a uint8_t could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<uint8_t>(b);
        EXPECT_EQ(isQevAsciiLetter(c), (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) << b;
        EXPECT_EQ(isQevNameMark(c), b == '\'' || b == '-' || b == '_') << b;
        // The blank, 0x20, does not count as printable here.
        EXPECT_EQ(isQevPrintable(c), b >= 0x21 && b <= 0x7E) << b;
        EXPECT_EQ(isQevUTF8Continuation(c), b >= 0x80 && b <= 0xBF) << b;
        EXPECT_EQ(qevIdentityByte(c), c);
    }
}

TEST(QevUtil, Squeezes)
{
    EXPECT_EQ(buildQevWordCharTable(), 256);
    std::string text = "a-b c\xC3\xA9\t9!";
    int length = static_cast<int>(text.size());
    squeezeQevWordChars(reinterpret_cast<uint8_t*>(text.data()), &length);
    // Word characters take in the bytes above ASCII, so é stays whole while the hyphen, blanks,
    // tab and exclamation mark go.
    EXPECT_EQ(text.substr(0, static_cast<size_t>(length)), "abc\xC3\xA9" "9");
    // Set again because the first squeeze worked in place and changed it.
    text = "a-b c\xC3\xA9\t9!";
    length = static_cast<int>(text.size());
    squeezeQevPrintable(reinterpret_cast<uint8_t*>(text.data()), &length);
    // The opposite choice: the punctuation stays and both bytes of é go.
    EXPECT_EQ(text.substr(0, static_cast<size_t>(length)), "a-bc9!");
}

// The hook receives no context pointer, so what it saw has to be kept in globals.
int g_calls = 0;
int g_lastLevel = 0;
std::string g_lastText;

int Capture(int level, const char* format, va_list args)
{
    ++g_calls;
    g_lastLevel = level;
    char buffer[256];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    g_lastText = buffer;
    // A value the log functions do not use themselves, so seeing it again proves that the hook's
    // result is passed on.
    return 42;
}

TEST(QevLog, OneHookSilentWhenUnset)
{
    EXPECT_EQ(qev_Log(3, "x %d", 1), 0);
    qev_SetLogHook(Capture);
    EXPECT_EQ(qev_Log(3, "x %d", 1), 42);
    EXPECT_EQ(g_lastText, "x 1");
    EXPECT_EQ(qev_Log2(5, "y %s", "z"), 42);
    EXPECT_EQ(g_lastLevel, 5);
    EXPECT_EQ(g_lastText, "y z");
    const int calls = g_calls;
    // Levels 0 and 6 are refused before the hook runs, so the call count stands still.
    EXPECT_EQ(qev_Log(0, "no"), -1);
    EXPECT_EQ(qev_Log(6, "no"), -1);
    EXPECT_EQ(g_calls, calls);
    // A library line names its file, line and function.
    QEV_LOG_NULL(QEV_LOG_ERROR, "msg %d", 7);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check. It stops before the line number, so moving the test does not break it.
    EXPECT_EQ(g_lastText.rfind("Error [null] - (qev_norm_test.cpp:", 0), 0u) << g_lastText;
    // TestBody is the method GoogleTest generates for a test, and so the function name in the log
    // line.
    EXPECT_NE(g_lastText.find(":: #<TestBody>#msg 7"), std::string::npos) << g_lastText;
    // The hook is program-wide and is removed here, so that other tests do not log into these
    // globals.
    qev_SetLogHook(nullptr);
    EXPECT_EQ(qev_Log(3, "x"), 0);
}

}  // namespace
