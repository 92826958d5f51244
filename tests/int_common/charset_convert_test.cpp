/*
 * Tests CUtf8Converter against a real ICU library: conversion to and from UTF-8, upper and lower
 * case mapping, conversion into fixed buffers, and caseless comparison. ICU is loaded once per
 * test suite and unloaded after its last test, so converters live only inside the tests. Expected
 * bytes come from literals, from the uconv and iconv tools, or from ICU called directly. Modes 0,
 * 1 and 2 mean no mapping, upper case and lower case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "int_common/icu_fixtures/icu_test_support.h"
#include "int_common/src/Utf8Cvt.h"

namespace {

using icutest::runWithInput;

// The load is shared by the tests of a suite, and Samples inherits it. A converter must not
// outlive its test, since TearDownTestSuite unloads the library that its ICU handles belong to.
class Converter : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str()), 0); }
    static void TearDownTestSuite() { CUtf8Converter::UnloadIcu(); }
};

// Copies by length, not up to the first zero byte, so UTF-16 output survives intact.
std::string str(const cString& s)
{
    return std::string(s.data, s.length);
}

// Uses EXPECT and not ASSERT because a fatal assertion needs a function returning void. The text
// is handed over as a C string, so it ends at its first zero byte.
std::string toUtf8(const char* charset, const std::string& text, uint32_t mode)
{
    CUtf8Converter conv(charset);
    EXPECT_NE(conv.conv, nullptr) << charset;
    cString out;
    conv.ToUtf8(text.c_str(), out, mode);
    EXPECT_EQ(conv.error, 0u) << charset;
    return str(out);
}

std::string fromUtf8(const char* charset, const std::string& text, uint32_t mode)
{
    CUtf8Converter conv(charset);
    cString in(text);
    cString out;
    conv.FromUtf8(in, out, mode);
    EXPECT_EQ(conv.error, 0u) << charset;
    return str(out);
}

struct Sample {
    const char* charset;
    const char* utf8;
    // Marks the samples that are also compared with iconv, as a second reference independent of
    // ICU.
    bool japanese;
};

// No sample holds a 0 byte in its charset: ToUtf8 reads NUL-terminated text.
const Sample kSamples[] = {
    {"latin1", "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, Stra\xc3\x9f" "e", false},
    {"iso-8859-7", "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 \xce\xac", false},
    {"windows-1251", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80", false},
    {"KOI8-R", "\xd0\xa1\xd1\x8a\xd0\xb5\xd1\x88\xd1\x8c \xd0\xb5\xd1\x89\xd1\x91", false},
    {"Shift_JIS", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88 abc", true},
    {"EUC-JP", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88 abc", true},
    {"ISO-2022-JP", "abc \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88 xyz", true},
    {"EUC-KR", "\xec\x95\x88\xeb\x85\x95\xed\x95\x98\xec\x84\xb8\xec\x9a\x94 Seoul", false},
    {"big5", "\xe4\xb8\xad\xe6\x96\x87\xe6\xb8\xac\xe8\xa9\xa6 Big", false},
    {"gb18030", "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95 \xe2\x82\xac \xf0\x9f\x98\x80", false},
    {"utf-16be", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad", false},
    {"utf-16le", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad", false},
    {"utf-7", "Hi Mom -\xe2\x98\xba-! \xe6\x97\xa5\xe6\x9c\xac", false},
    {"LMBCS-1", "Gr\xc3\xbc\xc3\x9f" "e K\xc3\xb6ln", false},
};

// Combines the fixture that loads ICU with a sample as parameter, so the test body can use both.
class Samples : public Converter, public testing::WithParamInterface<Sample> {};

// The charset bytes of each sample come from uconv, then both directions and
// both case mappings must agree with uconv byte for byte.
TEST_P(Samples, AgreeWithUconv)
{
    QXT_REQUIRE_TOOL("uconv");
    const Sample& s = GetParam();
    std::string name = s.charset;
    bool ok = false;
    std::string bytes = runWithInput("uconv -f utf-8 -t " + name, s.utf8, &ok);
    ASSERT_TRUE(ok);
    // A zero byte would cut the input of toUtf8 short while uconv still read all of it, and the
    // comparison would fail for the wrong reason.
    ASSERT_EQ(bytes.find('\0'), std::string::npos);

    // A failed command is reported as a test failure together with its command line, so a broken
    // tool is not mistaken for a conversion difference.
    auto reference = [](const std::string& command, const std::string& input) {
        bool done = false;
        std::string out = runWithInput(command, input, &done);
        EXPECT_TRUE(done) << command;
        return out;
    };
    EXPECT_EQ(fromUtf8(s.charset, s.utf8, 0), bytes);
    EXPECT_EQ(toUtf8(s.charset, bytes, 0), reference("uconv -f " + name + " -t utf-8", bytes));
    EXPECT_EQ(toUtf8(s.charset, bytes, 1), reference("uconv -f " + name + " -t utf-8 -x Any-Upper", bytes));
    EXPECT_EQ(toUtf8(s.charset, bytes, 2), reference("uconv -f " + name + " -t utf-8 -x Any-Lower", bytes));
    EXPECT_EQ(fromUtf8(s.charset, s.utf8, 1), reference("uconv -f utf-8 -t " + name + " -x Any-Upper", s.utf8));
    EXPECT_EQ(fromUtf8(s.charset, s.utf8, 2), reference("uconv -f utf-8 -t " + name + " -x Any-Lower", s.utf8));
    if (s.japanese && icutest::haveTool("iconv")) {
        EXPECT_EQ(toUtf8(s.charset, bytes, 0), reference("iconv -f " + name + " -t UTF-8", bytes));
        EXPECT_EQ(bytes, reference("iconv -f UTF-8 -t " + name, s.utf8));
    }
}

// Parameter names in GoogleTest may hold only letters, digits and underscores, so "iso-8859-7"
// becomes "iso_8859_7". The results must also stay distinct, which a new sample differing only in
// punctuation would break.
INSTANTIATE_TEST_SUITE_P(Charsets, Samples, testing::ValuesIn(kSamples), [](const auto& info) {
    std::string n = info.param.charset;
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
});

TEST_F(Converter, FromUtf8KeepsZeroBytesOfTheTarget)
{
    // The explicit length 4 is needed because the string constructor would otherwise stop at the
    // leading zero byte.
    EXPECT_EQ(fromUtf8("utf-16be", "ab", 0), std::string("\0a\0b", 4));
    EXPECT_EQ(fromUtf8("utf-16le", "AB", 2), std::string("a\0b\0", 4));
}

TEST_F(Converter, ByLengthConversionsKeepLeadingZeroBytes)
{
    CUtf8Converter conv("utf-16be");
    char out[16];
    // With the length given, the four bytes are two UTF-16 units and become "ab". The return value
    // counts the 2 text bytes without the terminator.
    EXPECT_EQ(conv.ToUtf8Buffer("\0a\0b", 4, out, sizeof out), 2u);
    EXPECT_STREQ(out, "ab");
    // The NUL-terminated form sees an empty text.
    cString s;
    conv.ToUtf8("\0a\0b", s, 0);
    EXPECT_EQ(s.length, 0);
}

TEST_F(Converter, CaseMappingThatLengthensTheText)
{
    // The single byte 0xDF becomes "SS", so 6 input bytes give 7 output bytes.
    EXPECT_EQ(toUtf8("latin1", "stra\xdf" "e", 1), "STRASSE");
    // One Greek byte becomes three UTF-16 units, six UTF-8 bytes.
    EXPECT_EQ(toUtf8("iso-8859-7", "\xc0", 1), "\xce\x99\xcc\x88\xcc\x81");
    // Here 4000 input bytes grow to 24000, so an output size guessed from the input length alone
    // would be too small.
    std::string many(4000, '\xc0');
    std::string upper = toUtf8("iso-8859-7", many, 1);
    EXPECT_EQ(upper.size(), 6u * 4000);
    EXPECT_EQ(fromUtf8("latin1", "stra\xc3\x9f" "e", 1), "STRASSE");
}

TEST_F(Converter, LongTextEqualsItsPiecesJoined)
{
    // Shift_JIS characters of one and two bytes, cut only between characters.
    const std::vector<std::string> chars = {"\x93\xfa", "\x96\x7b", "a", "\x8c\xea", "\x83\x65", " ", "\xb6"};
    std::string whole;
    std::vector<std::string> pieces(1);
    // One round of the seven characters takes 11 bytes, so the text repeats with a period that
    // does not line up with the piece size.
    for (size_t i = 0; whole.size() < 30000; ++i) {
        const std::string& c = chars[i % chars.size()];
        whole += c;
        // The size is tested before a whole character is added, so no piece ends inside a two-byte
        // character. Each finished piece has 998 or 999 bytes.
        if (pieces.back().size() > 997)
            pieces.emplace_back();
        pieces.back() += c;
    }
    std::string joined;
    for (const std::string& p : pieces)
        joined += toUtf8("Shift_JIS", p, 0);
    std::string converted = toUtf8("Shift_JIS", whole, 0);
    // Guards the test itself: the 11 bytes of one round become 17 in UTF-8, so the output must be
    // longer than the input.
    EXPECT_GT(converted.size(), 30000u);
    EXPECT_EQ(converted, joined);
    std::string back = fromUtf8("Shift_JIS", converted, 0);
    EXPECT_EQ(back, whole);
}

TEST_F(Converter, PassThroughCharsets)
{
    // Unknown names and the UTF-8 names copy the bytes; only ASCII letters map.
    for (const char* name : {"utf-8", "UTF8", "windows-1252", "iso-8859-13", "US-ASCII"}) {
        CUtf8Converter conv(name);
        // No conversion is needed, yet the object still counts as open, with a non-null conv.
        EXPECT_FALSE(conv.needsConversion) << name;
        ASSERT_NE(conv.conv, nullptr) << name;
        cString out;
        // The lone byte 0xE9 is not valid UTF-8 and still passes through unchanged, since nothing
        // is decoded here.
        conv.ToUtf8("Caf\xc3\xa9 \xe9", out, 1);
        EXPECT_EQ(str(out), "CAF\xc3\xa9 \xe9") << name;
        conv.FromUtf8(cString("Caf\xc3\xa9"), out, 2);
        EXPECT_EQ(str(out), "caf\xc3\xa9") << name;
        // Four bytes hold "abc" and its terminator exactly. "abcd" leaves no room for the
        // terminator, and the result is then 0 with an empty string, not a shortened text.
        char buf[4];
        EXPECT_EQ(conv.ToUtf8Buffer("abc", 3, buf, sizeof buf), 3u);
        EXPECT_STREQ(buf, "abc");
        EXPECT_EQ(conv.ToUtf8Buffer("abcd", 4, buf, sizeof buf), 0u); // does not fit
        EXPECT_STREQ(buf, "");
        // A zero byte ends the text even within the given length, so 1 byte is reported and not 3.
        EXPECT_EQ(conv.ToUtf8Buffer("a\0cd", 3, buf, sizeof buf), 1u);
    }
}

TEST_F(Converter, OpensByTheTableSpelling)
{
    for (const char* name : {"latin1", "LATIN1", "Latin1"}) {
        CUtf8Converter conv(name);
        // The converter keeps the name as the table spells it, whatever case the caller used.
        EXPECT_STREQ(conv.charset->name, "latin1");
        EXPECT_TRUE(conv.singleByte);
        EXPECT_TRUE(conv.needsConversion);
    }
    // These names end up on the gb18030 row, so the reported charset differs from the one asked
    // for. A caller must not expect charset->name to match its own argument.
    for (const char* name : {"GB2312", "gb", "EUC-CN"}) {
        CUtf8Converter conv(name);
        ASSERT_NE(conv.conv, nullptr) << name;
        EXPECT_STREQ(conv.charset->name, "gb18030") << name;
        EXPECT_FALSE(conv.singleByte);
    }
    // A null name leaves the object unopened with error 1, but still usable: a later Open with a
    // known name succeeds.
    CUtf8Converter none(nullptr);
    EXPECT_EQ(none.conv, nullptr);
    EXPECT_EQ(none.error, 1u);
    EXPECT_FALSE(none.Open(nullptr));
    EXPECT_EQ(none.error, 1u);
    EXPECT_TRUE(none.Open("EUC-JP"));
    EXPECT_TRUE(none.Open("koi8-u")); // reopening drops the old pair
    EXPECT_STREQ(none.charset->name, "koi8-u");
}

// Pins the table names ICU does not open, so that a change of ICU shows.
TEST_F(Converter, NamesIcuDoesNotOpen)
{
    // Names are collected in table order, so the expected list depends on the order of the rows as
    // well as on the ICU data. Moving rows in the table can fail this test.
    std::vector<std::string> failed;
    for (const CharsetAliasRow& row : CharsetAliasTable) {
        CUtf8Converter conv(row.name);
        if (!conv.conv) {
            EXPECT_NE(conv.error, 0u);
            failed.push_back(row.name);
            cString out;
            // A converter that failed to open must still accept calls and give empty results.
            conv.ToUtf8("abc", out, 0);
            EXPECT_EQ(out.length, 0);
            char buf[8];
            EXPECT_EQ(conv.ToUtf8Buffer("abc", 3, buf, sizeof buf), 0u);
        }
    }
    const std::vector<std::string> expected = {"ANSI_X3.110-1983", "ibm-943_P14A-2000", "ISO_2022", "ISO-2022",
                                               "2022", "cp2022", "ibm-949_P11A-2000", "johab", "ks_x_1001:1992",
                                               "ksc5601_1992", "ibm-1370", "zh_cn", "ibm-1363_P11B-2000"};
    EXPECT_EQ(failed, expected);
}

TEST_F(Converter, EmptyAndFailedConversions)
{
    CUtf8Converter conv("Shift_JIS");
    // A made-up error value shows which calls write the field. Empty input to ToUtf8 leaves it
    // alone, while empty input to FromUtf8 resets it to 0. Both clear the old output text.
    conv.error = 42;
    cString out("old");
    conv.ToUtf8("", out, 0);
    EXPECT_EQ(out.length, 0);
    EXPECT_EQ(conv.error, 42u); // untouched
    conv.FromUtf8(cString(""), out, 0);
    EXPECT_EQ(out.length, 0);
    EXPECT_EQ(conv.error, 0u);

    // The two characters take 3 UTF-8 bytes each. Four bytes could hold the first one, but an
    // overflow gives an empty string and not a partial text.
    char small[4];
    EXPECT_EQ(conv.ToUtf8Buffer("\x93\xfa\x96\x7b", 4, small, sizeof small), 0u);
    EXPECT_EQ(conv.error, static_cast<uint32_t>(U_BUFFER_OVERFLOW_ERROR));
    EXPECT_STREQ(small, "");
    // Six text bytes plus the terminator fill this buffer exactly. The success also clears the
    // overflow error of the call before.
    char fits[7];
    EXPECT_EQ(conv.ToUtf8Buffer("\x93\xfa\x96\x7b", 4, fits, sizeof fits), 6u);
    EXPECT_EQ(conv.error, 0u);
    EXPECT_STREQ(fits, "\xe6\x97\xa5\xe6\x9c\xac");
}

TEST_F(Converter, InPlaceForms)
{
    CUtf8Converter conv("latin1");
    cString s("caf\xe9");
    // The same string is input and output, and its length changes: 0xE9 becomes the two bytes C3
    // 89, and the way back shrinks it to one byte again.
    conv.ToUtf8(s, 1);
    EXPECT_EQ(str(s), "CAF\xc3\x89");
    conv.FromUtf8(s, 2);
    EXPECT_EQ(str(s), "caf\xe9");
}

TEST_F(Converter, CompareNoCaseAgreesWithIcu)
{
    // Calls ICU's own conversion and comparison directly, so the expected order does not come from
    // the class under test.
    icutest::Oracle icu;
    ASSERT_NE(icu.strcasecmp, nullptr);
    struct Pair {
        const char* charset;
        std::string a, b;
    };
    // Only the last character differs, after 3000 letters that are equal apart from case, so the
    // comparison has to reach the end of a text longer than the stack buffers.
    const std::string longA = std::string(3000, 'x') + "\xc3\x84";
    const std::string longB = std::string(3000, 'X') + "\xc3\xa4";
    // Pairs cover plain ASCII, empty text, foldings that change the length, such as the sharp s
    // against "SS", and malformed bytes. For utf-8 the folding goes beyond ASCII, unlike the
    // pass-through conversions, which map only ASCII letters.
    const std::vector<Pair> pairs = {
        {"utf-8", "abc", "ABC"},
        {"utf-8", "abc", "abd"},
        {"utf-8", "b", "A"},
        {"utf-8", "", "a"},
        {"utf-8", "", ""},
        {"utf-8", "stra\xc3\x9f" "e", "STRASSE"},
        {"utf-8", "\xc3\x84pfel", "\xc3\xa4PFEL"},
        {"utf-8", "\xce\xa3\xce\x8a\xce\xa3", "\xcf\x83\xce\xaf\xcf\x82"},
        {"utf-8", "\xef\xac\x83", "FFI"},
        {"utf-8", "\xff", "\xfe"}, // both become U+FFFD without an error
        {"utf-8", longA, longB},
        {"utf-8", longA, longA + "y"},
        {"latin1", "CAF\xc9", "caf\xe9"},
        // 1024 and 1025 bytes: the edge of the stack buffers
        {"latin1", std::string(1023, 'x') + "\xc9", std::string(1023, 'X') + "\xe9"},
        {"latin1", std::string(1024, 'x') + "\xc9", std::string(1024, 'X') + "\xe9"},
        {"Shift_JIS", "\x82\x60", "\x82\x81"}, // full-width A and a
        {"Shift_JIS", "\x93\xfa", "\x96\x7b"},
    };
    // Only the sign is compared, because the size of a nonzero result carries no meaning.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Pair& p : pairs) {
        CUtf8Converter conv(p.charset);
        int ours = conv.CompareNoCase(p.a.data(), static_cast<uint32_t>(p.a.size()), p.b.data(),
                                      static_cast<uint32_t>(p.b.size()));
        std::u16string a = icu.toUtf16(p.charset, p.a);
        std::u16string b = icu.toUtf16(p.charset, p.b);
        // The strings are passed without lengths, so a pair holding a zero character would be cut
        // short here but not in CompareNoCase, which receives byte counts.
        int theirs = icu.strcasecmp(a.c_str(), b.c_str(), 0);
        EXPECT_EQ(sign(ours), sign(theirs)) << p.charset << " " << p.a << " / " << p.b;
    }
    CUtf8Converter utf8("utf-8");
    // States the outcome directly: two different malformed bytes compare as equal, so a result of
    // 0 does not mean that the bytes are the same.
    EXPECT_EQ(utf8.CompareNoCase("\xff", 1, "\xfe", 1), 0);
}

} // namespace
