// The pieces of extracted text and their XML wrapper.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch/EntityScan.h"
#include "dispatch/ExtractTextData.h"
#include "dispatch/ZqapiWrapper.h"
#include "int_common/src/QxAllocSeam.h"
#include "int_common/src/qxString.h"
#include "qx_dedoz.h"
#include "support/qx_tool.h"
#include "support/scratch_dir.h"

namespace {

// In the sub-type slot this asks for no particular sub-type: {18, kAny, 16} yields ZQDT_ASCII
// without a FileSubType attribute.
constexpr uint16_t kAny = 0xFFFF;
// One of these is expected for each byte the output cannot carry: the control character \x01, a
// stray \xFF, or a \xC3 whose second byte is missing.
const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

// The wrapper rewrites the string in place, so s is both input and result. Text goes in and comes
// out by length, which keeps the comparison byte exact. A refused wrap is recorded as a failure,
// but the test still goes on to compare.
std::string Wrap(const std::string& name, const std::string& text, const _QxZqapiCheckResult* type)
{
    cString s;
    s.Assign(text.data(), static_cast<int32_t>(text.size()));
    EXPECT_TRUE(WrapExtractTextAsXml(name, s, type, false));
    return std::string(s.data, static_cast<size_t>(s.length));
}

// When typed is false the tests pass a null type, so the {} in the type column is never looked at.
struct WrapCase {
    const char* label;
    std::string name, text;
    bool typed;
    _QxZqapiCheckResult type;
    std::string want;
};

// The last number of a type is a row index; 121 and -1 both leave the lookup to the pair before
// it, so {18, 3, 121} finds ZQDT_ASCII while {9999, 0, 121} finds nothing. The two blanks after
// "<File" in rows with a FileSubType are part of the expected bytes. The literal "a\x01" "b\xFF"
// is split because the b would otherwise be read as another hex digit.
std::vector<WrapCase> WrapCases()
{
    return {
        {"NoType", "a.bin", "hello", false, {}, "<File Name=\"a.bin\" FileType=\"\">\nhello\n</File>"},
        {"NoRow", "a.bin", "hello", true, {9999, 0, 121}, "<File Name=\"a.bin\" FileType=\"\">\nhello\n</File>"},
        // An unknown type has a row of its own.
        {"UnknownType", "a.bin", "hello", true, {kAny, kAny, -1},
         "<File Name=\"a.bin\" FileType=\"QX_ZQDT_N_A\">\nhello\n</File>"},
        {"AnySubType", "a.txt", "hello", true, {18, kAny, 16},
         "<File Name=\"a.txt\" FileType=\"ZQDT_ASCII\">\nhello\n</File>"},
        // Without a row index the pair names the row.
        {"RowByPair", "a.txt", "hello", true, {18, 3, 121},
         "<File Name=\"a.txt\" FileType=\"ZQDT_ASCII\">\nhello\n</File>"},
        {"SpecificSubType", "r.docx", "<Content>x</Content>", true, {4045, 1, 118},
         "<File  Name=\"r.docx\" FileType=\"ZQDT_OFFICE12\" FileSubType=\"ZQDT_OFFICE12_WORD\">\n"
         "<Content>x</Content>\n</File>"},
        {"SpecificSubTypeByPair", "r.docx", "<Content>x</Content>", true, {4045, 1, -1},
         "<File  Name=\"r.docx\" FileType=\"ZQDT_OFFICE12\" FileSubType=\"ZQDT_OFFICE12_WORD\">\n"
         "<Content>x</Content>\n</File>"},
        // Plain text and names from mail are escaped.
        {"EscapedNameAndText", "a&b\"<c>.txt", "</File>\x01 & more", true, {18, kAny, 16},
         "<File Name=\"a&amp;b&quot;&lt;c&gt;.txt\" FileType=\"ZQDT_ASCII\">\n&lt;/File&gt;" + kR +
             " &amp; more\n</File>"},
        {"EscapedWithoutRow", "x\xFF.bin", "a<b\xC3", false, {},
         "<File Name=\"x" + kR + ".bin\" FileType=\"\">\na&lt;b" + kR + "\n</File>"},
        // The engine's XML of an Office document stays markup; only what XML
        // forbids goes.
        {"EngineXmlNested", "m&m's.doc", "<Content>a\x01" "b\xFF &amp; c</Content>", true, {1, kAny, 113},
         "<File Name=\"m&amp;m&apos;s.doc\" FileType=\"ZQDT_WINWORD\">\n<Content>a" + kR + "b" + kR +
             " &amp; c</Content>\n</File>"},
        {"EmptyText", "e.txt", "", true, {18, kAny, 16}, "<File Name=\"e.txt\" FileType=\"ZQDT_ASCII\">\n\n</File>"},
    };
}

// Keeps no state; it only lets both tests below run over the same rows.
class WrapFormat : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapFormat, ByteExact)
{
    const WrapCase& c = GetParam();
    EXPECT_EQ(Wrap(c.name, c.text, c.typed ? &c.type : nullptr), c.want);
}

// Every piece is a document of its own that an XML reader takes, and the
// Name attribute reads back as the name.
TEST_P(WrapFormat, XmllintAcceptsItAndReadsTheNameBack)
{
    // ByteExact still covers the rows where the tool is missing.
    if (!qxtest_HaveTool("xmllint"))
        GTEST_SKIP() << "xmllint missing";
    const WrapCase& c = GetParam();
    const std::string file = qxtest_ScratchDir("wrap") + "/piece.xml";
    qxtest_WriteFile(file, Wrap(c.name, c.text, c.typed ? &c.type : nullptr));
    int status = -1;
    // Error output is merged into the result so that a failure shows what xmllint disliked.
    const std::string errors = qxtest_Run("xmllint --noout " + qxtest_Quote(file) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << errors;
    // Reading the attribute through XPath undoes the escaping, so &amp; comes back as &. Here
    // error output is dropped, as it would end up in the name.
    const std::string output =
        qxtest_Run("xmllint --xpath 'string(/File/@Name)' " + qxtest_Quote(file) + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    std::string name = output;
    if (!name.empty() && name.back() == '\n')  // some versions end the string with a line
        name.pop_back();
    std::string want = c.name;
    // A raw \xFF cannot come back, so the expected name gets the replacement too: "x\xFF.bin"
    // becomes x, EF BF BD, .bin. The loop ends because the replacement holds no \xFF itself.
    for (size_t at = want.find('\xFF'); at != std::string::npos; at = want.find('\xFF'))
        want.replace(at, 1, kR);
    EXPECT_EQ(name, want);
}

// The label becomes the end of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(ExtractTextData, WrapFormat, ::testing::ValuesIn(WrapCases()),
                         [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.label); });

// ---- Pieces ------------------------------------------------------------------------

struct Piece : tagExtractTextData {
    // Null pointers let the destructor run on a piece that was never filled, since free accepts
    // null.
    Piece() : tagExtractTextData{nullptr, nullptr, 0} {}
    ~Piece()
    {
        std::free(pszName);
        std::free(pszText);
    }
    // A copy would share both pointers and free them a second time.
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;
};

TEST(ExtractTextData, FillCopiesWithoutTheByteOrderMark)
{
    // Only a complete mark at the very start goes: two of its three bytes stay, and so does a mark
    // after "x". The "a\0b" row shows that the length counts, not the first zero byte.
    const struct {
        std::string in, want;
    } cases[] = {
        {"plain", "plain"},
        {"\xEF\xBB\xBF" "abc", "abc"},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB", "\xEF\xBB"},
        {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        Piece piece;
        ASSERT_TRUE(FillExtractTextData(&piece, "n.txt", c.in.data(), c.in.size())) << c.in;
        EXPECT_STREQ(piece.pszName, "n.txt");
        EXPECT_EQ(std::string(piece.pszText, piece.uiLength), c.want);
        // The terminator lies just past uiLength and is not counted in it.
        EXPECT_EQ(piece.pszText[piece.uiLength], '\0');

        Piece fromString;
        cString text;
        text.Assign(c.in.data(), static_cast<int32_t>(c.in.size()));
        ASSERT_TRUE(FillExtractTextDataFromString(&fromString, "n.txt", text, true));
        EXPECT_EQ(std::string(fromString.pszText, fromString.uiLength), c.want);
        EXPECT_EQ(fromString.pszText[fromString.uiLength], '\0');
    }
}

TEST(ExtractTextData, FillRefusesMissingParts)
{
    Piece piece;
    EXPECT_FALSE(FillExtractTextData(&piece, nullptr, "t", 1));
    EXPECT_FALSE(FillExtractTextData(&piece, "n", nullptr, 1));
    // Zero input length is refused here, yet a lone byte order mark (length 3) gives an empty
    // piece above: the check is on what comes in, not on what is left.
    EXPECT_FALSE(FillExtractTextData(&piece, "n", "t", 0));
    EXPECT_FALSE(FillExtractTextDataFromString(&piece, nullptr, cString("t"), false));
    // All four refusals used the same piece, and none of them may have stored a pointer.
    EXPECT_EQ(piece.pszName, nullptr);
    EXPECT_EQ(piece.pszText, nullptr);
    // An empty string is a piece of its own.
    ASSERT_TRUE(FillExtractTextDataFromString(&piece, "", cString(), false));
    EXPECT_STREQ(piece.pszName, "");
    EXPECT_STREQ(piece.pszText, "");
    EXPECT_EQ(piece.uiLength, 0u);
}

// FailNth is a plain function without captures, so its settings and its count live here.
int g_failAt = 0;
int g_allocations = 0;
// Counts from 1 and fails exactly one allocation; later ones succeed again, which the second fill
// below relies on.
bool FailNth(size_t)
{
    return ++g_allocations == g_failAt;
}

// A failed copy leaves the piece as it was and nothing allocated (the leak
// checker of the sanitizer build sees the rest).
TEST(ExtractTextData, FailedAllocationsLeaveNothingBehind)
{
    // A fill makes two copies, name and text. Round 1 fails the first; round 2 fails the second,
    // when the first already exists and has to be given back.
    for (int n = 1; n <= 2; ++n) {
        g_failAt = n;
        g_allocations = 0;
        DispatchAllocSeam().SetFault(FailNth);
        Piece piece, second;
        const bool filled = FillExtractTextData(&piece, "n.txt", "text", 4);
        cString text("text");
        const bool fromString = FillExtractTextDataFromString(&second, "n.txt", text, false);
        // The seam is shared by the whole process, so the fault is removed before the results are
        // checked.
        DispatchAllocSeam().SetFault(nullptr);
        EXPECT_FALSE(filled) << n;
        EXPECT_EQ(piece.pszName, nullptr) << n;
        EXPECT_EQ(piece.pszText, nullptr) << n;
        // The second call ran past the failure.
        EXPECT_TRUE(fromString) << n;
    }
}

// What the host frees: every piece and the array, nothing left to leak.
TEST(ExtractTextData, FreeTextDataReleasesFilledPieces)
{
    // calloc gives both pieces null pointers and zero lengths, the same start as a new Piece.
    tagVecTextData data{static_cast<tagExtractTextData*>(std::calloc(2, sizeof(tagExtractTextData))), 2, 18};
    ASSERT_NE(data.pTextData, nullptr);
    ASSERT_TRUE(FillExtractTextData(&data.pTextData[0], "a.zip(b.txt)", "b", 1));
    ASSERT_TRUE(FillExtractTextDataFromString(&data.pTextData[1], "a.zip(c.txt)", cString("\xEF\xBB\xBF" "c"), false));
    // Four bytes went in and the mark took three, this time with false as the last argument.
    EXPECT_EQ(data.pTextData[1].uiLength, 1u);
    kvqx_hf_freeTextData(&data);
    // The structure is reset as well as freed, so no dangling array pointer remains with the
    // caller.
    EXPECT_EQ(data.pTextData, nullptr);
    EXPECT_EQ(data.uiCount, 0u);
}

}  // namespace
