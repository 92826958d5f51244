/*
 * Checks how American and Spanish names are hashed, loaded from list files, folded and validated.
 * The tests write small lists into a scratch folder and load them through the library, which keeps
 * them as program-wide state. The fixtures therefore release that state after each test; a load
 * that finds a list already there returns success without reading the file. The hash and fold
 * tests need no list and call the functions directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qev/src/qevAmericanNameValidate.h"
#include "qev/src/qevEntityValidation.h"
#include "qev/src/qevSpanishName.h"
#include "support/qx_tool.h"

namespace {

const uint8_t* Bytes(const char* s)
{
    return reinterpret_cast<const uint8_t*>(s);
}

TEST(QevNames, Djb2FoldsCase)
{
    // This is the plain djb2 value of the lower-case word, so the folding goes to lower case and
    // Smith and smith hash alike.
    EXPECT_EQ(qevNameHash(Bytes("hello")), 261238937u);
    EXPECT_EQ(qevNameHash(Bytes("Smith")), 274568554u);
    EXPECT_EQ(qevNameHash(Bytes("smith")), 274568554u);
    EXPECT_EQ(hashAmericanName(Bytes("SMITH"), kAmericanFirstNameBuckets), 3118u);
    EXPECT_EQ(hashAmericanName(Bytes("Smith"), kAmericanLastNameBuckets), 98749u);
    // Empty and null names share bucket 0. The usual djb2 start value, 5381, would leave 5 modulo
    // 7, so nothing is hashed here.
    EXPECT_EQ(hashAmericanName(Bytes(""), 7), 0u);
    EXPECT_EQ(hashAmericanName(nullptr, 7), 0u);
}

// The totals are not counted from the names, so the caller keeps the two in step. The first block
// must end in a line feed because the second heading follows it directly; the last block may go
// without.
std::string NameFile(const std::string& first, const std::string& last, int firstCount, int lastCount)
{
    return "FIRST-NAME-TOTAL=" + std::to_string(firstCount) + "\n" + first + "LAST-NAME-TOTAL=" +
           std::to_string(lastCount) + "\n" + last;
}

class AmericanFile : public testing::Test {
protected:
    void SetUp() override { dir = qxtest_ScratchDir("qev_names"); }
    // Without the release, the next test's load would return 0 and leave this test's names in
    // place.
    void TearDown() override { releaseAmericanNameValidation(); }
    int Load(const std::string& text)
    {
        qxtest_WriteFile(dir + "/american-name.txt", text);
        return initialAmericanNameValidation((dir + "/american-name.txt").c_str());
    }
    std::string dir;
};

struct LineEnds {
    const char* name;
    std::string text;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name
// instead of its bytes.
void PrintTo(const LineEnds& l, std::ostream* os)
{
    *os << l.name;
}

class AmericanLineEnds : public AmericanFile, public testing::WithParamInterface<LineEnds> {};

TEST_P(AmericanLineEnds, FindSmith)
{
    ASSERT_EQ(Load(GetParam().text), 0);
    // Smith is the last line of the file, so both names would fail if a carriage return stayed
    // attached to it or a missing final line feed lost it. Mary checks the line just before the
    // second heading.
    EXPECT_EQ(validateAmericanName(Bytes("John Smith"), 10), 1);
    EXPECT_EQ(validateAmericanName(Bytes("Mary Smith"), 10), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AmericanLineEnds,
    testing::Values(LineEnds{"Lf", NameFile("John\nMary\n", "Smith\n", 2, 1)},
                    LineEnds{"CrLf", "FIRST-NAME-TOTAL=2\r\nJohn\r\nMary\r\nLAST-NAME-TOTAL=1\r\nSmith\r\n"},
                    LineEnds{"NoFinalLf", NameFile("John\nMary\n", "Smith", 2, 1)}),
    [](const testing::TestParamInfo<LineEnds>& info) { return std::string(info.param.name); });

TEST_F(AmericanFile, LoadsOnceAndRefusesMissingFiles)
{
    // A failed load must not count as loaded, or the next one would be skipped.
    EXPECT_EQ(initialAmericanNameValidation((dir + "/none").c_str()), -1);
    ASSERT_EQ(Load(NameFile("John\n", "Smith\n", 1, 1)), 0);
    EXPECT_EQ(Load(NameFile("", "", 0, 0)), 0);  // already there
    // The second file held no names, so this still passing proves that the first table was kept.
    EXPECT_EQ(validateAmericanName(Bytes("John Smith"), 10), 1);
}

// Names of 15 letters: 16 pool bytes each.
std::string Names(int count, char tag)
{
    std::string names;
    for (int i = 0; i < count; ++i) {
        char name[16];
        // One letter, 14 digits and the terminator fill the 16 bytes exactly, so nothing is cut.
        std::snprintf(name, sizeof name, "%c%014d", tag, i);
        names += std::string(name) + "\n";
    }
    return names;
}

TEST_F(AmericanFile, PoolTakesNamesWholeOrStops)
{
    constexpr int kFit = static_cast<int>(kAmericanNamePoolSize / 16);
    ASSERT_EQ(Load(NameFile(Names(kFit / 2, 'F'), Names(kFit / 2, 'L'), kFit / 2, kFit / 2)), 0);
    // This table is built apart from the loaded one, so that the test can read its counters. The
    // test owns it: hash_free releases its contents, and then the struct itself is freed.
    AmericanNameTable* table = createAmericanNameTable((dir + "/american-name.txt").c_str());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->poolEnd, kAmericanNamePoolSize);
    EXPECT_EQ(table->nameCount, static_cast<uint64_t>(kFit));
    char last[16];
    std::snprintf(last, sizeof last, "L%014d", kFit / 2 - 1);
    EXPECT_EQ(lookupAmericanLastName(table, last), 1);
    hash_free(table);
    std::free(table);
    // The loaded table has to go first, or the next load would return 0 without reading the larger
    // file.
    releaseAmericanNameValidation();
    // One more name than fits: the file is refused, not cut.
    EXPECT_EQ(Load(NameFile(Names(kFit / 2, 'F'), Names(kFit / 2 + 1, 'L'), kFit / 2, kFit / 2 + 1)), -1);
    // Both names are the first of their lists in the refused file, so the 0 shows that no part of
    // it was kept. The length is 15 + 1 + 15.
    EXPECT_EQ(validateAmericanName(Bytes("F00000000000000 L00000000000000"), 31), 0);
}

TEST_F(AmericanFile, NameValidation)
{
    const std::string sixteen = "Abcdefghijklmnop";
    // The 16-letter word is listed as a first name, so the row that puts it before Smith fails for
    // its length alone.
    ASSERT_EQ(Load(NameFile("John\nMary\nQuincy\n" + sixteen + "\n", "Smith\nJones\nQuincy\n", 4, 3)), 0);
    // Either order of first and last name passes, and an unlisted single letter is accepted in the
    // middle, as in John Q Smith, but not as the first word, as in J Smith.
    struct Row {
        const char* value;
        int expected;
    } rows[] = {
        {"John Smith", 1},
        {"Smith John", 1},
        {"John Q Smith", 1},
        {"JOHN SMITH", 1},
        {"John, Smith!", 1},
        {"John Mary", 0},
        {"Smith Jones", 0},
        {"Bob Smith", 0},
        {"John", 0},
        {"J Smith", 0},
        {"Abcdefghijklmnop Smith", 0},  // 16 letters: no lookup
        {"John Abcdefghijklmnop", 0},
        {"", 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(validateAmericanName(Bytes(r.value), static_cast<int>(std::strlen(r.value))), r.expected) << r.value;
}

// The middle word: first word a first name, or a last name with a first
// name last; the middle must be a first name after a found last name, or a
// last name.
TEST_F(AmericanFile, MiddleWordRule)
{
    // The lists do not overlap, so each listed word in a row has one role only. The doubled blanks
    // in the Mary row separate words just as single ones do.
    ASSERT_EQ(Load(NameFile("John\nMary\nAnn\n", "Smith\nJones\nBrown\n", 3, 3)), 0);
    struct Row {
        const char* value;
        int expected;
    } rows[] = {
        {"John Mary Smith", 1},   // first, first, last
        {"John Brown Smith", 1},  // first, last, last
        {"Mary  Ann  Brown", 1},
        {"John Xyzzy Smith", 0},  // a middle word that is no name
        {"John Mary Ann", 0},     // no last name found: a first-name middle is not enough
        {"Smith Mary John", 1},   // last, first, first
        {"Smith Jones John", 1},  // last, last, first
        {"Smith Xyzzy John", 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(validateAmericanName(Bytes(r.value), static_cast<int>(std::strlen(r.value))), r.expected) << r.value;
}

// ---- Spanish ----

class SpanishLists : public testing::Test {
protected:
    void SetUp() override
    {
        dir = qxtest_ScratchDir("qev_spanish");
        // The main list needs no entries here, only its two headings with a total of 0. The
        // Spanish list is picked up from the same folder.
        qxtest_WriteFile(dir + "/etyv", "SSN-GROUP-TOTAL=0\nPHONE-NUMBER-AREA-CODE-TOTAL=0\n");
    }
    void TearDown() override { cleanupEntityValidation(); }
    // Writes the names before initialising, because initialising reads them and reports a bad list
    // as -1.
    int Start(const std::string& names)
    {
        qxtest_WriteFile(dir + "/spanish-name.txt", names);
        return initializeEntityValidation((dir + "/etyv").c_str());
    }
    std::string dir;
};

// Mixes both kinds of line end. The literals are split where an a follows an escape, which would
// otherwise swallow it as a hex digit.
const char* const kSpanish =
    "FIRST-NAME-TOTAL=3\r\nJos\xC3\xA9\r\nJuan\r\nMar\xC3\xAD" "a\r\n"
    "LAST-NAME-TOTAL=4\nGarc\xC3\xAD" "a\nde la Cruz\nP\xC3\xA9rez\nLuna\n";

int Spanish(const std::string& value)
{
    // 123 is the validator id that leads to the Spanish name check.
    return validateEntityValue(123, reinterpret_cast<const uint8_t*>(value.data()), static_cast<uint32_t>(value.size()));
}

TEST_F(SpanishLists, FullNames)
{
    ASSERT_EQ(Start(kSpanish), 0);
    // Accents and case are folded before comparing. A listed last name may contain blanks, so de
    // la Cruz counts only as a whole. Words before the first name are skipped, as in Señor Juan
    // Luna, but the last name must follow the first name at once, which is why Juan Gomez Luna
    // fails. Text after a line break is ignored.
    struct Row {
        std::string value;
        int expected;
    } rows[] = {
        {"Jos\xC3\xA9 Garc\xC3\xAD" "a", 1},
        {"jose garcia", 1},
        {"JOS\xC3\x89 GARC\xC3\x8D" "A", 1},
        {"Juan de la Cruz", 1},
        {"Juan de la", 0},
        {"Juan Cruz", 0},
        {"Juan P\xC3\xA9rez Luna", 1},
        {"Juan Luna P\xC3\xA9rez", 1},
        {"Juan Gomez Luna", 0},  // never the third word alone
        {"Se\xC3\xB1or Juan Luna", 1},
        {"Garcia Juan", 0},       // the first name found is the last word
        {"Juan Luna\r\nignored", 1},
        {"JuanLuna", 0},
        {"Jo", 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Spanish(r.value), r.expected) << r.value;
    // The second argument picks the list, 1 for first names and 2 for last names; María was loaded
    // under 1 and is stored folded.
    EXPECT_EQ(isSpanishName("maria", 1), 1);
    EXPECT_EQ(isSpanishName("MARIA", 1), 1);
    EXPECT_EQ(isSpanishName("maria", 2), 0);
}

TEST_F(SpanishLists, ValidationLeavesTheScannedTextAlone)
{
    ASSERT_EQ(Start(kSpanish), 0);
    const std::string text = "JOS\xC3\x89 GARC\xC3\x8D" "A";
    // Folding turns the two bytes of É into one, so work done in the caller's buffer would show up
    // against the untouched copy.
    std::string scanned = text;
    EXPECT_EQ(Spanish(scanned), 1);
    EXPECT_EQ(scanned, text);
}

TEST_F(SpanishLists, FailedLoadIsTriedAgain)
{
    // A total of 0 first names is refused. The direct call after it reads the same file and fails
    // likewise.
    EXPECT_EQ(Start("FIRST-NAME-TOTAL=0\nLAST-NAME-TOTAL=1\nLuna\n"), -1);
    EXPECT_EQ(loadSpanishNameLists(), -1);
    // Two names are announced and one follows.
    EXPECT_EQ(Start("FIRST-NAME-TOTAL=2\nJuan\n"), -1);  // ends early
    EXPECT_EQ(Spanish("Juan Luna"), 0);
    qxtest_WriteFile(dir + "/spanish-name.txt", "FIRST-NAME-TOTAL=1\nJuan\nLAST-NAME-TOTAL=1\nLuna\n");
    // The failure left nothing marked as loaded, so replacing the file and calling the loader is
    // enough, without initialising again.
    EXPECT_EQ(loadSpanishNameLists(), 0);
    EXPECT_EQ(Spanish("Juan Luna"), 1);
    // Loaded once: a changed file is not read again.
    qxtest_WriteFile(dir + "/spanish-name.txt", "FIRST-NAME-TOTAL=0\n");
    // A list with this heading was refused above, so 0 here means that the file was not opened for
    // its names again.
    EXPECT_EQ(loadSpanishNameLists(), 0);
}

TEST(QevNames, FoldMatchesIconvTransliteration)
{
    if (!qxtest_HaveTool("iconv"))
        GTEST_SKIP() << "iconv missing";
    const char* const letters[] = {"\xC3\x80", "\xC3\x81", "\xC3\xA0", "\xC3\xA1", "\xC3\x88", "\xC3\x89",
                                   "\xC3\xA8", "\xC3\xA9", "\xC3\x8C", "\xC3\x8D", "\xC3\xAC", "\xC3\xAD",
                                   "\xC3\x91", "\xC3\xB1", "\xC3\x92", "\xC3\x93", "\xC3\xB2", "\xC3\xB3",
                                   "\xC3\x99", "\xC3\x9A", "\xC3\x9C", "\xC3\xB9", "\xC3\xBA", "\xC3\xBC"};
    std::string text = "AbZ";
    for (const char* l : letters)
        text += l;
    // Starts as a failure, so the check below passes only if the run reports success.
    int status = -1;
    // The locale is fixed because iconv's transliteration depends on it.
    std::string expected = qxtest_Run("printf %s " + qxtest_Quote(text) +
                                          " | LC_ALL=C.UTF-8 iconv -f UTF-8 -t ASCII//TRANSLIT",
                                      &status);
    ASSERT_EQ(status, 0);
    // iconv keeps the case while the fold lowers it, so the expected text is lowered before
    // comparing.
    for (char& c : expected)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string folded = text;
    const uint32_t length =
        foldSpanishName(reinterpret_cast<uint8_t*>(folded.data()), static_cast<uint32_t>(folded.size()));
    EXPECT_EQ(folded.substr(0, length), expected);
}

TEST(QevNames, FoldOfOtherAndCutSequences)
{
    struct Row {
        std::string in, out;
    } rows[] = {
        {"a\xC3\xA7" "b", "a\xA7" "b"},  // C3 removed
        {"\xC3\xA7" "b", "\xC3" "b"},    // first byte: the one after goes
        {"ab\xC3", "ab\xC3"},            // a final C3 stays
        {"\xC3", "\xC3"},
    };
    for (const Row& r : rows) {
        std::string s = r.in;
        const uint32_t length = foldSpanishName(reinterpret_cast<uint8_t*>(s.data()), static_cast<uint32_t>(s.size()));
        // Compared as bytes: a lone A7 or C3 is not valid UTF-8, so these rows could not go
        // through iconv as in the test above.
        EXPECT_EQ(s.substr(0, length), r.out);
    }
}

}  // namespace
