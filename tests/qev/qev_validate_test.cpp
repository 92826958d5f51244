/*
 * Tests the entity checks by id, the date helpers, the full-width conversion and the loading of
 * the validation data file. Tables of values with their expected verdicts go through
 * validateEntityValue, and the date helpers are compared with Python's calendar for every month
 * from 1900 to 2050. The data file tests write a file into a scratch folder, load it and look at
 * the verdicts or the error code. Loaded data is shared by the whole process, so that fixture
 * cleans up after each test.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qev/src/qevEntityValidation.h"
#include "support/qx_tool.h"

namespace {

int Validate(uint32_t id, const std::string& value)
{
    return validateEntityValue(id, reinterpret_cast<const uint8_t*>(value.data()), static_cast<uint32_t>(value.size()));
}

// ASCII digits and hyphens as their full-width forms.
std::string FullWidth(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        // The digits differ only in the last byte: 7 becomes EF BC 97, from 0x90 + 7.
        if (c >= '0' && c <= '9')
            out += std::string("\xEF\xBC") + static_cast<char>(0x90 + (c - '0'));
        else if (c == '-')
            out += "\xEF\xBC\x8D";
        else if (c == ' ')
            out += "\xE3\x80\x80";
        else
            out += c;
    }
    return out;
}

// One row: the entity id selects the check, and expected is 1 for accepted or 0 for refused.
struct Vector {
    uint32_t id;
    std::string value;
    int expected;
};

void PrintTo(const Vector& v, std::ostream* os)
{
    *os << v.id << " \"" << v.value << "\" -> " << v.expected;
}

class PublishedVectors : public testing::TestWithParam<Vector> {};

TEST_P(PublishedVectors, Verdict)
{
    EXPECT_EQ(Validate(GetParam().id, GetParam().value), GetParam().expected);
}

std::vector<Vector> Cards()
{
    std::vector<Vector> rows;
    for (std::string card : {"4111111111111111", "5555555555554444", "2223003122003222", "378282246310005",
                             "30569309025904", "3566002020360505", "2720990000000007"}) {
        rows.push_back({4, card, 1});
        // Raises the sixth digit by one, with 9 wrapping to 0. A change to a single digit breaks
        // the Luhn sum: for 4111111111111111 it goes from 30 to 31, no longer a multiple of 10.
        card[5] = static_cast<char>('0' + (card[5] - '0' + 1) % 10);
        rows.push_back({4, card, 0});
    }
    // The check digit holds here, as the Luhn sum is 16 + 24 = 40, yet the 13-digit number is
    // refused.
    rows.push_back({4, "4222222222222", 0});
    // The sum is fine here too, 4 + 7 + 4 + 1 + 4 = 20. The prefix is what fails: 2720 in the list
    // above is accepted and 2721 is one past it.
    rows.push_back({4, "2721000000000004", 0});
    rows.push_back({4, "4111 1111 1111 1111", 1});
    rows.push_back({4, "41111111111111111111", 0});  // 20 digits
    rows.push_back({4, "6011111111111117", 1});
    rows.push_back({4, "7111111111111111", 0});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Cards, PublishedVectors, testing::ValuesIn(Cards()));

// Ids 0 and 1 accept their rows without a format to meet. For id 15 the weights 10 down to 2 give
// 299 for 943476591; 299 mod 11 is 2, and 11 - 2 = 9 is the last digit. 4444444444 passes the same
// sum (216 mod 11 is 7, 11 - 7 = 4) but is refused. Id 3 refuses 078-05-1120 alone while its
// neighbour 1121 passes, also in full-width form. Id 9 begins with a date, so 800230 fails where
// 800101 passes.
INSTANTIATE_TEST_SUITE_P(
    Numbers, PublishedVectors,
    testing::Values(Vector{0, "anything", 1}, Vector{1, "", 1}, Vector{2, "79927398713", 1},
                    Vector{10, "79927398710", 0}, Vector{2, "018", 0},  // fewer than 4 digits
                    Vector{13, "021000021", 1}, Vector{13, "322271627", 1}, Vector{13, "123456789", 0},
                    Vector{13, "400000003", 0},  // check holds, prefix outside the ranges
                    Vector{15, "9434765919", 1}, Vector{15, "9434765918", 0}, Vector{15, "4444444444", 0},
                    Vector{3, "078-05-1120", 0}, Vector{3, "078-05-1121", 1}, Vector{3, FullWidth("078-05-1121"), 1},
                    Vector{3, FullWidth("078-05-1120"), 0}, Vector{3, "219-09-9999", 1}, Vector{3, "000-12-3456", 0},
                    Vector{3, "666-12-3456", 0}, Vector{3, "900-12-3456", 0}, Vector{3, "123-00-4567", 0},
                    Vector{3, "123-45-0000", 0}, Vector{3, "123-45-67890", 0},
                    Vector{7, "11010519491231002X", 1}, Vector{7, "110105194912310021", 0},
                    Vector{7, "11010518991231002X", 0},  // born 1899
                    Vector{8, "A123456789", 1}, Vector{8, "A123456788", 0}, Vector{8, "a123456789", 1},
                    Vector{8, "A323456789", 0}, Vector{9, "8001011234567", 1}, Vector{9, "8002301234567", 0},
                    Vector{9, "8001015234567", 0}, Vector{11, "15108695088", 0}, Vector{11, "01129950184", 1},
                    Vector{11, "01129950185", 0}, Vector{5, "555-0123", 1}, Vector{5, "155-0123", 0}));

// Id 6 puts the month first or spells it out, id 14 puts the day first with dots. Years run from
// 1900 to 2050, so 1899 and 2051 fail. A two-digit 00 means 2000, a leap year, which lets 2/29/00
// pass, while 1900 had no February 29. A one-digit year, a lower-case month name and mixed
// separators are refused.
INSTANTIATE_TEST_SUITE_P(
    Dates, PublishedVectors,
    testing::Values(Vector{6, "02/29/2000", 1}, Vector{6, "02/29/1900", 0}, Vector{6, "2/29/00", 1},
                    Vector{6, "2/29/01", 0}, Vector{6, "02/29/02", 0}, Vector{6, "13/01/2000", 0},
                    Vector{6, "12/31/2051", 0}, Vector{6, "12/31/1899", 0}, Vector{6, "1/2/3", 0},
                    Vector{6, "04/31/2020", 0}, Vector{6, "04/30/2020", 1}, Vector{6, "/01/2000", 0},
                    Vector{6, "April 31, 2020", 0}, Vector{6, "April 30, 2020", 1}, Vector{6, "Feb. 29, 2000", 1},
                    Vector{6, "Feb. 29, 1900", 0}, Vector{6, "february 1, 2000", 0}, Vector{6, "May 5 99", 1},
                    Vector{6, "Sept. 31, 2020", 0}, Vector{6, "Mayo 5, 2000", 0},
                    Vector{14, "29.02.04", 1}, Vector{14, "29.02.01", 0}, Vector{14, "29.02.02", 1},
                    Vector{14, "29/02.04", 0}, Vector{14, "29.02.1900", 0}, Vector{14, "29.02.2000", 1},
                    Vector{14, "31.04.2020", 0}, Vector{14, "1.1.2051", 0}));

TEST(QevValidate, DateChecksAgreeWithPython)
{
    if (!qxtest_HaveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    int status = -1;
    // Python prints one line per month with a 1 or 0 for each day from 0 to 32, so the position in
    // the line is the day. Days 0 and 32 are there to test both ends.
    const std::string out = qxtest_Run(
        "python3 -c 'import datetime\n"
        "for y in range(1900, 2051):\n"
        "  for m in range(1, 13):\n"
        "    s = \"\"\n"
        "    for d in range(0, 33):\n"
        "      try:\n"
        "        datetime.date(y, m, d); s += \"1\"\n"
        "      except ValueError:\n"
        "        s += \"0\"\n"
        "    print(s)'",
        &status);
    ASSERT_EQ(status, 0);
    std::istringstream lines(out);
    std::string line;
    int rows = 0;
    for (uint32_t y = 1900; y <= 2050; ++y) {
        for (uint32_t m = 1; m <= 12; ++m) {
            // A missing line stops the test here, before the text of the previous month could be
            // compared again.
            ASSERT_TRUE(std::getline(lines, line));
            ++rows;
            for (int d = 0; d <= 32; ++d) {
                ASSERT_EQ(isValidDate(d, m, y), line[static_cast<size_t>(d)] - '0') << y << "-" << m << "-" << d;
                if (m == 2) {
                    EXPECT_EQ(isValidFebruaryDay(d, static_cast<int>(y)), line[static_cast<size_t>(d)] - '0');
                }
            }
        }
    }
    EXPECT_EQ(rows, 151 * 12);
    // This helper gets no year, so February 29 has to count as possible.
    EXPECT_EQ(isValidDayOfMonth(29, 2), 1);
    EXPECT_EQ(isValidDayOfMonth(1, 13), 0);
    EXPECT_EQ(isValidDayOfMonth(1, 0), 0);
}

TEST(QevValidate, FullWidthCopyOnlyWhenNeeded)
{
    const std::string plain = "078-05-1121";
    uint8_t* out = nullptr;
    uint32_t length = 0;
    // A return of 0 means out points at the input itself and must not be freed. A return of 1
    // means out is a new buffer that the caller frees.
    EXPECT_EQ(convertFullWidthForValidation(reinterpret_cast<const uint8_t*>(plain.data()),
                                            static_cast<int>(plain.size()), &out, &length),
              0);
    EXPECT_EQ(out, reinterpret_cast<const uint8_t*>(plain.data()));
    EXPECT_EQ(length, plain.size());
    // Five characters of three bytes shrink to five bytes, and the two bytes of the cut sequence
    // are copied as they are.
    const std::string wide = FullWidth("12 3-") + "\xEF\xBC";  // a cut sequence stays
    EXPECT_EQ(convertFullWidthForValidation(reinterpret_cast<const uint8_t*>(wide.data()),
                                            static_cast<int>(wide.size()), &out, &length),
              1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "12 3-\xEF\xBC");
    std::free(out);
}

// ---- The validation data file ----

class QevData : public testing::Test {
protected:
    void SetUp() override
    {
        dir = qxtest_ScratchDir("qev_data");
        // Loading needs this list in the same folder as the data file.
        qxtest_WriteFile(dir + "/spanish-name.txt", "FIRST-NAME-TOTAL=1\njuan\nLAST-NAME-TOTAL=1\ncruz\n");
    }
    void TearDown() override { cleanupEntityValidation(); }
    // Writes the text as the data file and returns the result of loading it: 0 when it was
    // accepted, a negative code otherwise.
    int Load(const std::string& text)
    {
        qxtest_WriteFile(dir + "/etyv", text);
        return initializeEntityValidation((dir + "/etyv").c_str());
    }
    std::string dir;
};

// A well-formed first section: the header gives the number of lines, and each line holds an area
// and a group. 1 and 999 are the outermost areas accepted; the tests below have 0 and 1000
// refused.
const char* const kSsn = "SSN-GROUP-TOTAL=2\n1\t2\n999\t99\n";

TEST_F(QevData, AreaCodesFlagTelephoneNumbers)
{
    for (const std::string& eol : {std::string("\n"), std::string("\r\n")}) {
        // The entry 1000 does not fit a three-digit area code, and the load must still succeed.
        std::string text = std::string(kSsn) + "PHONE-NUMBER-AREA-CODE-TOTAL=3\n201\tNJ\n212\tNY\n1000\tXX\n";
        if (eol != "\n") {
            std::string crlf;
            for (char c : text)
                crlf += c == '\n' ? eol : std::string(1, c);
            text = crlf;
        }
        ASSERT_EQ(Load(text), 0);
        EXPECT_EQ(Validate(5, "(201) 555-0123"), 1);
        EXPECT_EQ(Validate(5, "212-555-0123"), 1);
        EXPECT_EQ(Validate(5, "212-155-0123"), 0);  // exchange below 2
        // 213 is not in the list, so the same local number that passes with 212 fails here.
        EXPECT_EQ(Validate(5, "213-555-0123"), 0);
        EXPECT_EQ(Validate(5, "1-212-555-0123"), 0);
        // Empties the tables, so the second pass depends on its own CRLF file alone.
        cleanupEntityValidation();
    }
}

TEST_F(QevData, LongLabelIsCutAndTheNextCodeRead)
{
    // If the rest of the 200-character label were left unread, it would be taken for the next code
    // line and 212 would be lost.
    ASSERT_EQ(Load(std::string(kSsn) + "PHONE-NUMBER-AREA-CODE-TOTAL=2\n201\t" + std::string(200, 'L') +
                   "\n212\tNY\n"),
              0);
    EXPECT_EQ(Validate(5, "2015550123"), 1);
    EXPECT_EQ(Validate(5, "2125550123"), 1);
}

struct BadFile {
    const char* name;
    std::string text;
    int expected;
};

void PrintTo(const BadFile& b, std::ostream* os)
{
    *os << b.name;
}

class QevBadData : public QevData, public testing::WithParamInterface<BadFile> {};

TEST_P(QevBadData, IsAFormatError)
{
    EXPECT_EQ(Load(GetParam().text), GetParam().expected);
}

// Each total must be matched by as many well-formed lines, and both sections must be there. The
// last row is the control: the same first section with an empty phone section loads, so the others
// fail for their own defect.
INSTANTIATE_TEST_SUITE_P(
    Rows, QevBadData,
    testing::Values(
        BadFile{"CutAfterThreeOfFiveCodes",
                std::string(kSsn) + "PHONE-NUMBER-AREA-CODE-TOTAL=5\n201\tNJ\n202\tDC\n203\tCT\n", -1},
        BadFile{"CutInTheSsnSection", "SSN-GROUP-TOTAL=3\n1\t2\n", -1},
        BadFile{"Empty", "", -1}, BadFile{"NoPhoneSection", kSsn, -1},
        BadFile{"MalformedCodeLine", std::string(kSsn) + "PHONE-NUMBER-AREA-CODE-TOTAL=1\nabc\tNJ\n", -1},
        BadFile{"CodeWithoutLabel", std::string(kSsn) + "PHONE-NUMBER-AREA-CODE-TOTAL=2\n201\n202\tDC\n", -1},
        BadFile{"WrongHeader", "SSN-GROUPS=1\n1\t2\n", -1},
        BadFile{"AreaOutOfRange", "SSN-GROUP-TOTAL=1\n1000\t2\nPHONE-NUMBER-AREA-CODE-TOTAL=0\n", -1},
        BadFile{"GroupOutOfRange", "SSN-GROUP-TOTAL=1\n1\t100\nPHONE-NUMBER-AREA-CODE-TOTAL=0\n", -1},
        BadFile{"Complete", std::string(kSsn) + "PHONE-NUMBER-AREA-CODE-TOTAL=0\n", 0}),
    [](const testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

TEST_F(QevData, MissingFilesAndShortPaths)
{
    // A file that cannot be opened gives -5, which keeps it apart from the -1 of a malformed one.
    EXPECT_EQ(initializeEntityValidation((dir + "/none").c_str()), -5);
    EXPECT_EQ(initializeSSNInfo((dir + "/none").c_str()), -5);
    qxtest_WriteFile(dir + "/ssn", kSsn);
    EXPECT_EQ(initializeSSNInfo((dir + "/ssn").c_str()), 0);
    qxtest_WriteFile(dir + "/ssn", "SSN-GROUP-TOTAL=1\n0\t1\n");
    EXPECT_EQ(initializeSSNInfo((dir + "/ssn").c_str()), -1);
    // Without the name list beside it the start fails.
    std::remove((dir + "/spanish-name.txt").c_str());
    // Load rewrites only the data file, so the removed name list stays missing.
    EXPECT_EQ(Load(std::string(kSsn) + "PHONE-NUMBER-AREA-CODE-TOTAL=0\n"), -1);
}

TEST_F(QevData, DataFolderIsCutAfterTheLastSeparator)
{
    ASSERT_EQ(Load(std::string(kSsn) + "PHONE-NUMBER-AREA-CODE-TOTAL=0\n"), 0);
    // The folder keeps its trailing separator, so a file name can be appended directly.
    EXPECT_EQ(std::string(qevDataDirectory()), dir + "/");
}

TEST(QevValidateTool, ReadsEscapedLines)
{
    const std::string tool = std::string(QX_TEST_BINARY_DIR) + "/qev/qev_validate";
    int status = -1;
    // Backslashes are halved by the C++ literal and again by printf, so the tool reads \xef. In
    // the second line the escape for the full-width 7 takes exactly two hex digits, and the 8
    // after it is plain text. The line without a tab gives the dash and the failing status.
    const std::string out =
        qxtest_Run("printf '3\\t078-05-1121\\n3\\t\\\\xef\\\\xbc\\\\x90\\\\xef\\\\xbc\\\\x978-05-1121\\n4\\t4111111111111112\\nx\\n' | " +
                       qxtest_Quote(tool),
                   &status);
    EXPECT_EQ(out, "1\n1\n0\n-\n");
    EXPECT_NE(status, 0);
}

}  // namespace
