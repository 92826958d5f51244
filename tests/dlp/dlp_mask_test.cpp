/*
 * Checks the masking of sensitive text, which hides characters behind a symbol and counts in whole
 * UTF-8 characters, not bytes. The tests go from the length a lead byte announces, through a table
 * of rules with their results, to the inputs that are refused. A last test compares 400 generated
 * cases with a python3 reference and lets iconv judge the masked texts. The mask helper feeds all
 * but the first, and its preset outputs show whether a call wrote anything.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dlp/dlp_fixtures.h"
#include "support/qx_tool.h"

using namespace dlptest;
using kvdlpxmlresult::GetUtf8CharLength;

namespace {

const std::string kSource = QX_TEST_SOURCE_DIR;

struct Masked {
    int rc;
    std::string original, masked;
};

Masked mask(uint16_t mode, uint16_t edge, uint16_t keep, const std::string& symbol, const std::string& text)
{
    // Both outputs start with a marker text, so a failed call that left them alone can be told
    // from one that wrote empty strings.
    Masked m{0, "untouched", "untouched"};
    m.rc = _KVDLPXmlMatchResult::maskingSensiCont(mode, edge, keep, symbol, "unused", text, m.original, m.masked);
    return m;
}

TEST(DlpMaskCharLength, LeadBytes)
{
    // The range of the single byte decides: NUL gives 0, a continuation byte such as 0x80 gives
    // -1, and the values tested from 0xF0 up give 4. The bytes that follow are not looked at.
    const struct {
        unsigned char byte;
        int want;
    } cases[] = {{0x00, 0}, {0x01, 1}, {0x41, 1}, {0x7F, 1}, {0x80, -1}, {0xBF, -1}, {0xC0, 2}, {0xC1, 2},
                 {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF8, 4}, {0xFF, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(GetUtf8CharLength(static_cast<char>(c.byte)), c.want) << int(c.byte);
}

// The expected original is a field of its own because it can be shorter than the text: a character
// cut off at the end is dropped, and a NUL ends the text.
struct MaskCase {
    const char* name;
    uint16_t mode, edge, keep;
    std::string symbol, text, original, masked;
};

class DlpMaskCases : public ::testing::TestWithParam<MaskCase> {};

TEST_P(DlpMaskCases, Masks)
{
    const MaskCase& c = GetParam();
    const Masked m = mask(c.mode, c.edge, c.keep, c.symbol, c.text);
    // The code is 0 for every row, even where the masked text comes out empty, as with mode 2 or a
    // two-byte symbol.
    EXPECT_EQ(m.rc, 0);
    EXPECT_EQ(m.original, c.original);
    EXPECT_EQ(m.masked, c.masked);
}

const std::string kDigits = "1234567890123456";

// Mode 0 counts from the start and mode 1 from the end: edge characters are masked, the next keep
// characters stay and the rest is masked. So "abcde" with edge 2 and keep 3 gives "##cde". Values
// past the end are clamped: edge 3 and keep 20 leave the last two characters, "###de". A
// three-byte symbol is replaced by "*".
INSTANTIATE_TEST_SUITE_P(
    Table, DlpMaskCases,
    ::testing::Values(
        MaskCase{"keep_first_four", 0, 0, 4, "#", kDigits, kDigits, "1234############"},
        MaskCase{"keep_last_four", 1, 0, 4, "#", kDigits, kDigits, "############3456"},
        MaskCase{"edge_two_keep_three", 0, 2, 3, "#", "abcde", "abcde", "##cde"},
        MaskCase{"edge_past_end_mode0", 0, 20, 4, "#", kDigits, kDigits, std::string(16, '#')},
        MaskCase{"edge_past_end_mode1", 1, 20, 4, "#", kDigits, kDigits, std::string(16, '#')},
        MaskCase{"keep_past_end_mode0", 0, 3, 20, "#", "abcde", "abcde", "###de"},
        MaskCase{"keep_past_end_mode1", 1, 1, 20, "#", "abcde", "abcde", "abcd#"},
        MaskCase{"multibyte_text", 1, 1, 2, "#", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x",
                 "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", "#\xE2\x82\xAC\xF0\x9F\x98\x80#"},
        MaskCase{"three_byte_symbol", 0, 1, 1, "\xE2\x97\x8F", "abc", "abc", "*b*"},
        MaskCase{"two_byte_symbol", 0, 1, 1, "\xC3\xA9", "abc", "abc", ""},
        MaskCase{"other_mode", 2, 1, 1, "#", "abc", "abc", ""},
        MaskCase{"cut_last_character", 0, 0, 1, "#", "ab\xE2", "ab", "a#"},
        MaskCase{"nul_ends_text", 0, 1, 0, "#", std::string("12\0" "34", 5), "12", "##"},
        MaskCase{"nul_first", 0, 1, 1, "#", std::string("\0" "ab", 3), "", ""},
        MaskCase{"empty_text", 0, 0, 4, "#", "", "", ""}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

TEST(DlpMaskFailures, BadSymbolOrTextLeaveOutputsUntouched)
{
    // A stray continuation byte in the text is an error, unlike the cut last character in the
    // table above. The literal is split after \x80 because the "b" would otherwise be read as part
    // of the hex escape.
    const struct {
        std::string symbol, text, log;
    } cases[] = {
        {"\x80", "abc", "The mask symbol is not a legal character"},
        {"", "abc", "The mask symbol is not a legal character"},
        {"#", "a\x80" "b", "Error occur when calculate the character length of original sensitive content"},
    };
    for (const auto& c : cases) {
        Masked m;
        const std::vector<std::string> lines = detailLines([&] { m = mask(0, 0, 1, c.symbol, c.text); });
        EXPECT_EQ(m.rc, -1);
        EXPECT_EQ(m.original, "untouched");
        EXPECT_EQ(m.masked, "untouched");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(withoutSignature(lines[0]), c.log);
    }
}

// Random UTF-8 texts and rules against python3's slicing of the clamped
// rule; every masked text is well-formed UTF-8 to iconv.
TEST(DlpMaskOutsideCheck, SeededTableMatchesPython)
{
    for (const char* tool : {"python3", "iconv"})
        if (!qxtest_HaveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    const char* const chars[] = {"a", "7", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x97\x8F"};
    const char* const symbols[] = {"#", "\xE2\x97\x8F", "\xC3\xA9"};
    // The seed is fixed and the C++ standard defines the sequence of mt19937, so each run tests
    // the same cases. An additional draw anywhere in the loop changes the cases after it.
    std::mt19937 random(23);
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };

    // The leading "x" keeps an empty string visible as a field of the space-separated line: ""
    // becomes "x" and "a7" becomes "x6137".
    auto hex = [](const std::string& s) {
        static const char digits[] = "0123456789abcdef";
        std::string out = "x";
        for (unsigned char c : s) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    struct Case {
        std::string text, symbol;
        uint16_t mode, edge, keep;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 400; ++i) {
        Case c;
        const size_t n = below(10);
        for (size_t k = 0; k < n; ++k)
            c.text += chars[below(6)];
        switch (below(4)) {
        case 0: c.text += chars[2 + below(4)][0]; break;                           // cut lead byte
        // The entries from index 3 on have three or four bytes, so two bytes always leave an
        // incomplete character.
        case 1: c.text += std::string(chars[3 + below(3)], 2); break;              // cut after two bytes
        // The position counts bytes, so the NUL can also land inside a character. The "z" ensures
        // that something follows it.
        case 2: c.text.insert(below(c.text.size() + 1), 1, '\0'); c.text += "z"; break;  // NUL
        default: break;
        }
        c.symbol = symbols[below(3)];
        c.mode = static_cast<uint16_t>(below(3));
        // The range reaches two past the number of whole characters, so for n = 4 the values 0 to
        // 6 include some that must be clamped.
        c.edge = static_cast<uint16_t>(below(n + 3));
        c.keep = static_cast<uint16_t>(below(n + 3));
        cases.push_back(c);
    }

    std::string input, got, masked;
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        lines.push_back(hex(c.text) + " " + std::to_string(c.mode) + " " + std::to_string(c.edge) + " " +
                        std::to_string(c.keep) + " " + hex(c.symbol));
        input += hex(c.text) + " " + std::to_string(c.mode) + " " + std::to_string(c.edge) + " " +
                 std::to_string(c.keep) + " " + hex(c.symbol) + "\n";
        const Masked m = mask(c.mode, c.edge, c.keep, c.symbol, c.text);
        ASSERT_EQ(m.rc, 0);
        got += hex(m.original) + " " + hex(m.masked) + "\n";
        masked += m.masked + "\n";
    }
    const std::string dir = qxtest_ScratchDir("dlp-mask");
    qxtest_WriteFile(dir + "/cases.txt", input);
    qxtest_WriteFile(dir + "/masked.txt", masked);
    int rc = -1;
    // The script reads the cases from standard input and has to print one line per case in the
    // format of got: original and masked text in hex.
    const std::string want = qxtest_Run("python3 " + qxtest_Quote(kSource + "/dlp/mask_reference.py") + " < " +
                                            qxtest_Quote(dir + "/cases.txt"),
                                        &rc);
    ASSERT_EQ(rc, 0);
    // Line by line, so a mismatch names its case.
    std::istringstream w(want), g(got);
    std::string wl, gl;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::getline(w, wl);
        std::getline(g, gl);
        EXPECT_EQ(gl, wl) << "case " << i << ": " << lines[i];
    }
    // Converting from UTF-8 to UTF-8 changes nothing but fails on a malformed sequence, so the
    // exit code alone is the verdict.
    qxtest_Run("iconv -f UTF-8 -t UTF-8 " + qxtest_Quote(dir + "/masked.txt") + " > /dev/null 2>&1", &rc);
    EXPECT_EQ(rc, 0);
}

} // namespace
