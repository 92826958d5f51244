/*
 * Checks detection and conversion of Japanese text, Base64, quoted-printable, encoded header words
 * and the text buffer beneath them. Expected results are either written out by hand or obtained by
 * piping the same bytes through iconv, base64 or python3. The small helpers at the top take
 * ownership of each C-style result and turn it into an optional string, so that a null result
 * (failure) and an empty one (success with no output) stay distinct in the comparisons. Most
 * encoders are also checked by decoding their output again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "int_common/icu_fixtures/icu_test_support.h"
#include "int_common/src/JapaneseCodec.h"

namespace {

using icutest::runWithInput;
using Text = std::optional<std::string>;

// Takes over a malloc'd result.
Text take(char* p, size_t n)
{
    // Null becomes nullopt, which compares unequal to an empty string; the failure cases below
    // depend on that.
    if (!p)
        return std::nullopt;
    // The explicit length keeps NUL bytes inside decoded binary data, and the copy has to be made
    // before the buffer is freed.
    std::string s(p, n);
    free(p);
    return s;
}

Text take(char* p)
{
    // strlen must not be given null, so the length is 0 in that case and the overload above
    // returns nullopt.
    return take(p, p ? strlen(p) : 0);
}

Text take(uint8_t* p, uint32_t n)
{
    return take(reinterpret_cast<char*>(p), n);
}

const uint8_t* u8(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The input of every decoder is left as it was.
Text decodeWith(uint8_t* (*decode)(const char*, uint32_t, uint32_t*), const std::string& text)
{
    std::string copy = text;
    uint32_t n = 12345;
    uint8_t* out = decode(copy.data(), static_cast<uint32_t>(copy.size()), &n);
    EXPECT_EQ(copy, text);
    // On success the length has to come from the decoder, as n starts at a value that fits none of
    // the test data. On failure n is ignored.
    return take(out, out ? n : 0);
}

Text base64Decode(const std::string& text)
{
    return decodeWith(Base64Decode, text);
}

Text qpDecode(const std::string& text)
{
    return decodeWith(QuotedPrintableDecode, text);
}

Text decodeWords(const std::string& text)
{
    std::string copy = text;
    Text out = take(DecodeMimeWords(copy.c_str()));
    EXPECT_EQ(copy, text);
    return out;
}

std::string base64Encode(const std::string& data)
{
    uint32_t n = 0;
    Text out = take(Base64Encode(u8(data), static_cast<uint32_t>(data.size()), &n));
    EXPECT_TRUE(out);
    EXPECT_EQ(out->size(), n);
    return *out;
}

std::string withoutCrLf(std::string s)
{
    std::erase(s, '\r');
    std::erase(s, '\n');
    return s;
}

// ---- detection ----

TEST(JapaneseDetect, Cases)
{
    // The third member is printed when a case fails, because the raw bytes would say little.
    struct Case {
        std::string text;
        JapaneseCode expected;
        const char* why;
    };
    std::string euc15(30, 0);
    // Fifteen EUC-JP pairs A4 A2. Each byte is also a half-width katakana in Shift_JIS, so both
    // passes can count all 30 bytes.
    for (size_t i = 0; i < euc15.size(); i += 2)
        euc15[i] = '\xa4', euc15[i + 1] = '\xa2';
    // Pairs that only one pass counts: the other one fails at once, so each
    // score meets its penalty alone.
    auto repeat = [](const char* unit, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += unit;
        return out;
    };
    // FD can lead a pair in EUC-JP but not in Shift_JIS, and 93 the other way round. The first
    // four cases pin the scoring: a pair adds 2, a single katakana 1, and a failed pass loses 20.
    // Ten pairs give 20 - 20 = 0, which is still accepted; nine pairs and one katakana give 19 -
    // 20 = -1, which is not.
    const std::string eucOnly = "\xfd\xa1", sjisOnly = "\x93\x7b";
    // The order of checks shows in the mixed cases: EUC-JP pairs ahead of an encoded-word prefix
    // win over the prefix. On a tie EUC-JP wins, as with 15 pairs and a stray byte, where both
    // scores are 30 - 20 = 10.
    const std::vector<Case> cases = {
        {repeat(eucOnly.c_str(), 10) + "\x80", JAPANESE_EUC, "E = 0 at the penalty"},
        {repeat(eucOnly.c_str(), 9) + "\x80", JAPANESE_NONE, "E = -2 below it"},
        {repeat(sjisOnly.c_str(), 9) + "\xb6\xb6\xff", JAPANESE_SJIS, "S = 0 at the penalty"},
        {repeat(sjisOnly.c_str(), 9) + "\xb6\xff", JAPANESE_NONE, "S = -1 below it"},
        {"", JAPANESE_NONE, "empty"},
        {"plain ascii text", JAPANESE_NONE, "ascii"},
        {"abc\x1b$BF|K\\\x1b(B", JAPANESE_JIS, "escape"},
        {"a\x1b(Ib", JAPANESE_JIS, "katakana escape"},
        {"a\x1b$", JAPANESE_NONE, "escape cut by the end"},
        {"=?iso-2022-jp?b?GyRCRnxLXBsoQg==?=", JAPANESE_MIME, "lower-case prefix"},
        {"x =?Shift_JIS?Q?abc?=", JAPANESE_MIME, "later prefix"},
        {"=?utf-8?b?abc?=", JAPANESE_NONE, "other charset"},
        {"=?", JAPANESE_NONE, "prefix cut by the end"},
        {"\xc6\xfc\xcb\xdc\xb8\xec", JAPANESE_EUC, "EUC-JP pairs"},
        {"\x8e\xb6\x8e\xc0", JAPANESE_EUC, "EUC-JP katakana"},
        {"\xc6\xfc =?ISO-2022-JP?B?x?=", JAPANESE_EUC, "pairs before a prefix"},
        {"\x93\xfa\x96\x7b\x8c\xea", JAPANESE_SJIS, "Shift_JIS, leads 0x81-0x9F"},
        {"\xb0\xa1\x82\xa0", JAPANESE_SJIS, "first pass fails after an EUC-looking pair"},
        {"\xb6\xc0\xb6\xc5", JAPANESE_EUC, "even-length half-width katakana reads as EUC-JP"},
        {"\xb6\xc0\xb6", JAPANESE_SJIS, "odd-length half-width katakana"},
        {euc15 + "\x80", JAPANESE_EUC, "15 pairs and a stray byte: E = 10 = S"},
        {"\xc6\xfc\x80\x93\xfa\x96\x7b\x8c\xea\x93\xfa\x96\x7b\x8c\xea\x93\xfa\x96\x7b\x8c\xea\x93\xfa\x96\x7b"
         "\x8c\xea\xff",
         JAPANESE_SJIS, "both passes fail, Shift_JIS scores higher"},
        {"\xc6\xfc\xff", JAPANESE_NONE, "both passes fail, both scores low"},
        {"\x80", JAPANESE_NONE, "nothing counted"},
        {"\xc6", JAPANESE_SJIS, "a lone EUC lead is a Shift_JIS katakana"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetectJapaneseCode(c.text.c_str()), c.expected) << c.why;
    EXPECT_EQ(DetectJapaneseCode(nullptr), JAPANESE_NONE);
}

// ---- JIS X 0208 pairs against iconv ----

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // Text after the last newline is dropped, so "a\nb" gives just "a". Empty lines are kept,
    // which lets a result line be matched to its input by index.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

TEST(JapaneseConvert, EveryJisPairAgreesWithIconv)
{
    QXT_REQUIRE_TOOL("iconv");
    std::vector<std::string> pairs;
    std::string all;
    // Both bytes run from 0x21 to 0x7E, giving 94 * 94 = 8836 pairs. They go through iconv as one
    // text, one pair to a line, to avoid starting a process for each.
    for (int a = 0x21; a < 0x7F; ++a)
        for (int b = 0x21; b < 0x7F; ++b) {
            pairs.push_back(std::string("\x1b$B") + char(a) + char(b) + "\x1b(B");
            all += pairs.back() + "\n";
        }
    // With -c iconv drops a character it can't convert and carries on, leaving an empty line. Line
    // i therefore still belongs to pair i, and the size checks below confirm it before any
    // indexing.
    std::vector<std::string> accepted = lines(runWithInput("iconv -c -f ISO-2022-JP -t UTF-8", all));
    std::vector<std::string> sjis = lines(runWithInput("iconv -c -f ISO-2022-JP -t SHIFT_JIS", all));
    std::vector<std::string> euc = lines(runWithInput("iconv -c -f ISO-2022-JP -t EUC-JP", all));
    ASSERT_EQ(accepted.size(), pairs.size());
    ASSERT_EQ(sjis.size(), pairs.size());
    ASSERT_EQ(euc.size(), pairs.size());
    size_t checked = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        // An empty UTF-8 line means that iconv knows no character for this pair, so there is
        // nothing to compare with.
        if (accepted[i].empty())
            continue;
        ++checked;
        const char* jis = pairs[i].c_str();
        // A character may exist in one target charset and not in the other, so each is tested on
        // its own. The way back must restore the exact escape sequences, not just the same
        // character.
        if (!sjis[i].empty()) {
            EXPECT_EQ(take(ConvertFromJis(jis, JAPANESE_SJIS)), sjis[i]) << i;
            EXPECT_EQ(take(ConvertToJis(sjis[i].c_str(), JAPANESE_SJIS)), pairs[i]) << i;
        }
        if (!euc[i].empty()) {
            EXPECT_EQ(take(ConvertFromJis(jis, JAPANESE_EUC)), euc[i]) << i;
            EXPECT_EQ(take(ConvertToJis(euc[i].c_str(), JAPANESE_EUC)), pairs[i]) << i;
        }
    }
    // Without a lower bound the test would pass even if iconv had dropped nearly everything. JIS X
    // 0208 assigns 6879 characters, so 6000 leaves some room.
    EXPECT_GT(checked, 6000u);
}

// Mixed text, converted every way, against iconv where it has the charset.
TEST(JapaneseConvert, MixedTextAgreesWithIconv)
{
    QXT_REQUIRE_TOOL("iconv");
    const std::string utf8 = "Mail \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82"
                             "\xb9\xe3\x83\x88 end\r\nline \xe4\xba\x9c";
    bool ok = false;
    std::string jis = runWithInput("iconv -f UTF-8 -t ISO-2022-JP", utf8, &ok);
    ASSERT_TRUE(ok);
    std::string sjis = runWithInput("iconv -f UTF-8 -t SHIFT_JIS", utf8);
    std::string euc = runWithInput("iconv -f UTF-8 -t EUC-JP", utf8);
    // ConvertJapaneseCode is not told the source charset, so the conversions below can only work
    // if detection gets these three texts right.
    ASSERT_EQ(DetectJapaneseCode(jis.c_str()), JAPANESE_JIS);
    ASSERT_EQ(DetectJapaneseCode(sjis.c_str()), JAPANESE_SJIS);
    ASSERT_EQ(DetectJapaneseCode(euc.c_str()), JAPANESE_EUC);
    // The index is the numeric value of JapaneseCode: 1 for JIS, 2 for Shift_JIS, 3 for EUC-JP.
    // Slot 0 is a filler, and renumbering the enum would break the loops below.
    const std::string texts[] = {"", jis, sjis, euc};
    // All nine combinations are tried, including those where source and target are the same and
    // the text must come back unchanged.
    for (int from = 1; from <= 3; ++from)
        for (int to = 1; to <= 3; ++to)
            EXPECT_EQ(take(ConvertJapaneseCode(texts[from].c_str(), JapaneseCode(to))), texts[to]) << from << to;
    // The default code is EUC-JP, so a request for EUC-JP returns the text as it is.
    EXPECT_EQ(take(ConvertFromDefaultCode(euc.c_str(), JAPANESE_SJIS)), sjis);
    EXPECT_EQ(take(ConvertFromDefaultCode(euc.c_str(), JAPANESE_EUC)), euc);
    EXPECT_EQ(take(ConvertToDefaultCode(sjis.c_str(), JAPANESE_SJIS)), euc);
    EXPECT_EQ(take(ConvertToDefaultCode(jis.c_str(), JAPANESE_JIS)), euc);
    // Each double-byte character turns into two question marks: eight characters give 16, and the
    // single one on the second line gives 2. The text keeps its length in bytes.
    EXPECT_EQ(take(ConvertJapaneseCode(sjis.c_str(), JAPANESE_QUESTION)),
              "Mail ???????????????? end\r\nline ??");
    // Encoded words round-trip through ISO-2022-JP.
    Text words = take(ConvertJapaneseCode(sjis.c_str(), JAPANESE_MIME));
    ASSERT_TRUE(words);
    EXPECT_EQ(words->find('\n'), std::string::npos);
    EXPECT_EQ(DetectJapaneseCode(words->c_str()), JAPANESE_MIME);
    // Encoding to header words drops CR and LF, so the round trip can only restore the text
    // without them.
    EXPECT_EQ(take(ConvertJapaneseCode(words->c_str(), JAPANESE_SJIS)), withoutCrLf(sjis));
}

TEST(JapaneseConvert, HalfWidthKatakana)
{
    // The literal is split before "b" because a hex escape takes every hex digit that follows;
    // "\xc5b" would be read as one escape that is too large for a char.
    const std::string sjis = "a\xb6\xc0\xb6\xc5" "b";
    // In JIS a katakana byte loses its top bit and stands after ESC ( I: B6 becomes 36, the
    // character '6', and C0 becomes 40, '@'. In EUC-JP the same byte keeps its value and is
    // preceded by 8E.
    const std::string jis = "a\x1b(I6@6E\x1b(Bb";
    EXPECT_EQ(take(ConvertToJis(sjis.c_str(), JAPANESE_SJIS)), jis);
    EXPECT_EQ(take(ConvertToJis("a\x8e\xb6\x8e\xc0\x8e\xb6\x8e\xc5" "b", JAPANESE_EUC)), jis);
    EXPECT_EQ(take(ConvertFromJis(jis.c_str(), JAPANESE_SJIS)), sjis);
    EXPECT_EQ(take(ConvertFromJis(jis.c_str(), JAPANESE_EUC)), "a\x8e\xb6\x8e\xc0\x8e\xb6\x8e\xc5" "b");
    // A half-width katakana is one column wide and gives one question mark, unlike the two for a
    // double-byte character.
    EXPECT_EQ(take(ConvertFromJis(jis.c_str(), JAPANESE_QUESTION)), "a????b");
}

TEST(JapaneseConvert, EdgesOfTheInput)
{
    // Null input gives a null result, while empty input gives an empty string that still has to be
    // freed.
    EXPECT_FALSE(take(ConvertJapaneseCode(nullptr, JAPANESE_SJIS)));
    EXPECT_FALSE(take(ConvertToJis(nullptr, JAPANESE_SJIS)));
    EXPECT_FALSE(take(ConvertFromJis(nullptr, JAPANESE_SJIS)));
    EXPECT_EQ(take(ConvertJapaneseCode("", JAPANESE_SJIS)), "");
    EXPECT_EQ(take(ConvertJapaneseCode("ascii", JAPANESE_NONE)), "ascii");
    // For a source code that is not known, the double-byte text yields an empty result, not null.
    EXPECT_EQ(take(ConvertToJis("\x93\xfa", JapaneseCode(9))), "");
    // A lead byte cut by the end stops the conversion there.
    EXPECT_EQ(take(ConvertToJis("a\x93", JAPANESE_SJIS)), "a");
    EXPECT_EQ(take(ConvertToJis("a\xc6", JAPANESE_EUC)), "a");
    EXPECT_EQ(take(ConvertFromJis("\x1b$BF", JAPANESE_EUC)), "");
    EXPECT_EQ(take(ConvertFromJis("a\x1b$", JAPANESE_EUC)), "a\x1b$"); // not an escape sequence
    // With an unknown target the pair is left out, but the ASCII after the closing escape is still
    // copied.
    EXPECT_EQ(take(ConvertFromJis("\x1b$BF|\x1b(Bx", JapaneseCode(0))), "x");
}

// ---- Base64 ----

TEST(Base64, Rfc4648Vectors)
{
    const std::pair<std::string, std::string> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                          {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                          {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        // The encoder ends its output with CR LF even when there is no data; the decoder needs no
        // line end.
        EXPECT_EQ(base64Encode(plain), encoded + "\r\n");
        EXPECT_EQ(base64Decode(encoded), plain);
    }
    EXPECT_EQ(Base64Encode(nullptr, 3, nullptr), nullptr);
    EXPECT_EQ(Base64Decode(nullptr, 3, nullptr), nullptr);
}

TEST(Base64, LinesOfSixtyAgainstBase64Tool)
{
    QXT_REQUIRE_TOOL("base64");
    // A fixed seed gives the same sizes and bytes on every run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    // 45 bytes fill a line of 60 characters exactly, so the sizes around 45 and 90 test both sides
    // of a line break.
    std::vector<size_t> sizes = {1, 2, 3, 44, 45, 46, 89, 90, 91, 1000, 4096};
    for (int i = 0; i < 10; ++i)
        sizes.push_back(rng() % 3000);
    for (size_t size : sizes) {
        std::string data(size, 0);
        for (char& c : data)
            c = static_cast<char>(rng());
        std::string encoded = base64Encode(data);
        size_t groups = (size + 2) / 3;
        // Each group of up to three bytes gives four characters, each full line adds two for its
        // CR LF, and two more end the output. For 46 bytes: 16 groups, 64 characters, 64 / 60 = 1
        // full line, so 64 + 2 + 2 = 68. The integer division must come before the multiplication
        // by 2.
        EXPECT_EQ(encoded.size(), groups * 4 + groups * 4 / 60 * 2 + 2);
        ASSERT_GE(encoded.size(), 2u);
        EXPECT_EQ(encoded.substr(encoded.size() - 2), "\r\n");
        // Full lines of 60 characters, then the rest, each ended by CR LF.
        std::string body = encoded.substr(0, encoded.size() - 2);
        // A line and its CR LF take 62 characters, so the breaks stand at 60, 122, 184 and so on.
        for (size_t at = 60; at < body.size(); at += 62)
            EXPECT_EQ(body.substr(at, 2), "\r\n") << size << " at " << at;
        EXPECT_EQ(withoutCrLf(encoded), runWithInput("base64 -w0", data)) << size;
        EXPECT_EQ(base64Decode(encoded), data) << size;
    }
    // 45 bytes: one full line, its CR LF, and the final one.
    std::string line = base64Encode(std::string(45, 'x'));
    EXPECT_EQ(line.size(), 64u);
    EXPECT_EQ(line.substr(60), "\r\n\r\n");
}

TEST(Base64, DecodingRules)
{
    struct Case {
        std::string in;
        Text out;
    };
    // Padding ends a group, not the input: "QQ==QUI=" gives "A" and then "AB". Without padding,
    // the three characters of "QUI" hold 18 bits, enough for two bytes, while the 6 bits of "Q"
    // hold none. Misplaced or incomplete padding fails the whole input, even after good groups.
    const std::vector<Case> cases = {
        {"QUJD\r\nREVG", "ABCDEF"},       // line breaks are skipped
        {"Q U\tJ*D", "ABC"},             // so is anything outside the alphabet
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QQ==QUI=", "AAB"},
        {"QUI", "AB"},                   // a short group gives its completed bytes
        {"QQ", "A"},
        {"Q", ""},
        {"Q===", std::nullopt},          // '=' in the second place
        {"Q=Q=", std::nullopt},
        {"QQ=A", std::nullopt},          // a third-place '=' wants another
        {"QQ= =", std::nullopt},         // ...as the very next character
        {"QQ=", std::nullopt},
        {"=QQ=", std::nullopt},
        {"QUJD=", std::nullopt},
        {std::string("QU\0JD", 5), "ABC"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base64Decode(c.in), c.out) << c.in;
    // Only `length` characters are read.
    uint32_t n = 0;
    uint8_t* part = Base64Decode("QUJDREVG", 4, &n);
    EXPECT_EQ(take(part, n), "ABC");
}

// ---- quoted-printable ----

TEST(QuotedPrintable, DecodingRules)
{
    struct Case {
        std::string in;
        Text out;
    };
    // An '=' must be followed by two hex digits, by a CR with or without LF, or by the end of the
    // input; other characters, a bare LF included, fail the whole text. Raw spaces are dropped
    // only before a line end, so in "kept =20" the encoded space also protects the raw one before
    // it.
    const std::vector<Case> cases = {
        {"=3D", "="},
        {"=41=42c", "ABc"},
        {"=4a=4A", "JJ"},
        {"soft=\r\nbreak", "softbreak"},
        {"soft=\rbreak", "softbreak"},
        {"end=", "end"},
        {"a_b", "a_b"},                              // only encoded words read '_' as a space
        {"trailing  \r\nnext", "trailing\r\nnext"},  // spaces before a CR go
        {"kept =20\r\n", "kept  \r\n"},              // encoded ones stay
        {"in the middle", "in the middle"},
        {"=G1", std::nullopt},
        {"=4", std::nullopt},
        {"=\nx", std::nullopt},
        {"= x", std::nullopt},
        {"Now's the time =\r\nfor all folk to come=\r\n to the aid of their country.",
         "Now's the time for all folk to come to the aid of their country."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qpDecode(c.in), c.out) << c.in;
    // Exactly `length` bytes are read, and the input is not written.
    const char text[] = "abc=41";
    uint32_t n = 0;
    uint8_t* part = QuotedPrintableDecode(text, 3, &n);
    EXPECT_EQ(take(part, n), "abc");
    // Five characters end at "abc=4", in the middle of an escape, so the result is null although
    // the buffer goes on with the missing digit.
    EXPECT_EQ(QuotedPrintableDecode(text, 5, &n), nullptr);
    EXPECT_EQ(QuotedPrintableDecode(nullptr, 3, &n), nullptr);
    EXPECT_STREQ(text, "abc=41");
}

TEST(QuotedPrintable, EncodedTextDecodesInPython)
{
    QXT_REQUIRE_TOOL("python3");
    std::mt19937 rng(7);
    // These inputs aim at the encoder's special cases: spaces and tabs before a line end or at the
    // end of the text, lines that need soft breaks, and a CR or LF standing alone. The random ones
    // add arbitrary bytes.
    std::vector<std::string> inputs = {
        "plain text",
        "a = b",
        "line one \r\nline two\t\r\n",
        std::string(200, 'x'),
        std::string(100, '=') + "\r\n" + std::string(100, ' ') + "!",
        "trailing space ",
        "lone\nnewline and lone\rreturn",
    };
    for (int i = 0; i < 5; ++i) {
        std::string data(rng() % 500, 0);
        for (char& c : data)
            c = static_cast<char>(rng());
        inputs.push_back(data);
    }
    for (const std::string& in : inputs) {
        uint32_t n = 0;
        Text out = take(QuotedPrintableEncode(u8(in), static_cast<uint32_t>(in.size()), &n));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), n);
        // The extra newline is needed because lines() ignores an unfinished last line, which would
        // then escape the length check.
        for (const std::string& line : lines(*out + "\n"))
            EXPECT_LE(line.size(), 77u) << line; // 76 and the CR
        // Python's decoder is the independent witness; the check with our own decoder alone would
        // miss an error made the same way on both sides.
        EXPECT_EQ(runWithInput("python3 -c \"import sys, quopri; "
                               "sys.stdout.buffer.write(quopri.decodestring(sys.stdin.buffer.read()))\"",
                               *out),
                  in);
        EXPECT_EQ(qpDecode(*out), in);
    }
    // The temporary string lives until the end of the full expression, so its pointer stays valid
    // during the call. A null length pointer is accepted.
    EXPECT_EQ(take(QuotedPrintableEncode(u8(std::string("a \r\n")), 4, nullptr)), "a=20\r\n");
    EXPECT_FALSE(take(QuotedPrintableEncode(nullptr, 1, nullptr)));
}

// ---- encoded words ----

// What python makes of a header, each part turned into ISO-2022-JP by iconv.
std::string referenceDecode(const std::string& header)
{
    // Charset and text are each followed by a NUL so that they can be split again below. Latin-1
    // maps every byte to one character and back, which carries raw header bytes through Python's
    // str. decode_header returns str for a header without encoded words, hence the isinstance
    // test.
    std::string script =
        "import sys\n"
        "from email.header import decode_header\n"
        "for part, cs in decode_header(sys.stdin.buffer.read().decode('latin-1')):\n"
        "    if isinstance(part, str): part = part.encode('latin-1')\n"
        "    sys.stdout.buffer.write(b'%s\\0%s\\0' % ((cs or '').encode(), part))\n";
    // The process id keeps test processes that run at the same time from sharing a script.
    std::string file = icutest::scratchDir() + "/decode_header_" + std::to_string(getpid()) + ".py";
    {
        // The temporary stream is flushed and closed at the end of this statement, before python3
        // opens the file.
        std::ofstream(file) << script;
    }
    std::string parts = runWithInput("python3 '" + file + "'", header);
    unlink(file.c_str());
    std::string out;
    size_t at = 0;
    while (at < parts.size()) {
        size_t a = parts.find('\0', at);
        size_t b = parts.find('\0', a + 1);
        std::string cs = parts.substr(at, a - at);
        std::string part = parts.substr(a + 1, b - a - 1);
        // No charset means text outside encoded words, which is copied as it is. ISO-2022-JP is
        // already the target form, and decode_header gives charset names in lower case.
        if (cs.empty() || cs == "iso-2022-jp")
            out += part;
        else
            out += runWithInput("iconv -f " + cs + " -t ISO-2022-JP", part);
        at = b + 1;
    }
    return out;
}

TEST(MimeWords, DecodeLikePython)
{
    QXT_REQUIRE_TOOL("python3");
    QXT_REQUIRE_TOOL("iconv");
    // DecodeMimeWords returns ISO-2022-JP whatever charset a word names, so words in Shift_JIS and
    // EUC-JP have to be converted as well as decoded. The headers cover both B and Q, and
    // underscores that stand for spaces in Q.
    const std::string headers[] = {
        "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?= here",
        "=?iso-2022-jp?b?GyRCRnxLXBsoQg==?=",
        "x =?SHIFT_JIS?B?k/qWe4zq?= y",
        "x =?Shift_JIS?Q?=93=FA=96=7B_and_more?= y",
        "a =?EUC-JP?Q?=C6=FC_x_y?= (b) =?euc-jp?B?xvzL3A==?= c",
        "=?ISO-2022-JP?Q?a_b_c?=",
        "no words at all",
    };
    for (const std::string& h : headers)
        EXPECT_EQ(decodeWords(h), referenceDecode(h)) << h;
}

TEST(MimeWords, MalformedAndUnterminatedWords)
{
    // A word without its closing "?=" is copied unchanged, even when a complete word before it was
    // decoded. Bad content inside a complete word is different: it makes the whole result null,
    // including the text around it.
    EXPECT_EQ(decodeWords("abc =?ISO-2022-JP?B?GyRC"), "abc =?ISO-2022-JP?B?GyRC");
    EXPECT_EQ(decodeWords("=?ISO-2022-JP?B?QQ==?= =?EUC-JP?Q?x"), "A =?EUC-JP?Q?x");
    EXPECT_EQ(decodeWords("=?ISO-2022-JP?B?Q===?= tail"), std::nullopt);
    EXPECT_EQ(decodeWords("=?EUC-JP?Q?=ZZ?="), std::nullopt);
    // A word in a charset outside the three Japanese ones is kept in its encoded form.
    EXPECT_EQ(decodeWords("=?UTF-8?B?QQ==?="), "=?UTF-8?B?QQ==?=");
    EXPECT_EQ(decodeWords(""), "");
    EXPECT_FALSE(take(DecodeMimeWords(nullptr)));
    // The EUC-JP bytes C6 FC CB DC lose their top bits and become 46 7C 4B 5C, which is "F|K\"
    // between the escapes.
    EXPECT_EQ(take(ConvertToJis("=?EUC-JP?B?xvzL3A==?=", JAPANESE_MIME)), "\x1b$BF|K\\\x1b(B");
}

TEST(MimeWords, EncodeJis)
{
    // Both double-byte escapes, ESC $ B and ESC $ J, must start an encoded word of their own,
    // which contains its opening and closing escape. The ASCII between them stays readable.
    const std::string jis = "Re: \x1b$BF|K\\\x1b(B and \x1b$J8l\x1b(B\r\n end";
    Text words = take(EncodeMimeWordsJis(jis.c_str()));
    ASSERT_TRUE(words);
    std::string w1 = withoutCrLf(base64Encode("\x1b$BF|K\\\x1b(B"));
    std::string w2 = withoutCrLf(base64Encode("\x1b$J8l\x1b(B"));
    EXPECT_EQ(*words, "Re: =?ISO-2022-JP?B?" + w1 + "?= and =?ISO-2022-JP?B?" + w2 + "?= end");
    EXPECT_EQ(decodeWords(*words), withoutCrLf(jis));
    // A word still open at the end is closed there.
    Text open = take(EncodeMimeWordsJis("x\x1b$BF|"));
    // Only the "?=" is added; the encoded bytes get no closing ESC ( B.
    EXPECT_EQ(open, "x=?ISO-2022-JP?B?" + withoutCrLf(base64Encode("\x1b$BF|")) + "?=");
    EXPECT_EQ(take(EncodeMimeWordsJis("line\r\nbreak")), "linebreak");
    // A long word is one encoded word without line breaks.
    std::string longJis = "\x1b$B";
    // The text has 3 + 200 + 3 = 206 bytes and needs 276 Base64 characters, well over the 60 at
    // which Base64Encode breaks a line, so those breaks have to be removed inside the word.
    for (int i = 0; i < 100; ++i)
        longJis += "F|";
    longJis += "\x1b(B";
    Text longWord = take(EncodeMimeWordsJis(longJis.c_str()));
    ASSERT_TRUE(longWord);
    EXPECT_EQ(longWord->find('\r'), std::string::npos);
    EXPECT_EQ(decodeWords(*longWord), longJis);
    EXPECT_FALSE(take(EncodeMimeWordsJis(nullptr)));
}

// ---- text buffer ----

TEST(TextBuffer, GrowsAndHandsOver)
{
    // The buffer starts at capacity 2 and has to grow for each step, even a step of 0 or one
    // smaller than the piece being added.
    for (uint32_t step : {0u, 1u, 3u, 512u}) {
        TextBuffer b;
        ASSERT_TRUE(TextBufferInit(&b, 2, step));
        std::string expected;
        for (int i = 0; i < 50; ++i) {
            // Pieces are 0 to 6 characters long, so appending an empty string is covered too;
            // together they make 147 bytes.
            std::string piece(i % 7, char('a' + i % 26));
            ASSERT_TRUE(TextBufferAppend(&b, piece.c_str()));
            expected += piece;
            EXPECT_GE(b.capacity, b.length);
        }
        EXPECT_EQ(b.length, expected.size());
        // Detaching hands the memory to the caller, here freed by take, and resets the buffer so
        // that it no longer refers to it.
        EXPECT_EQ(take(TextBufferDetach(&b)), expected) << step;
        EXPECT_EQ(b.data, nullptr);
        EXPECT_EQ(b.capacity, 0u);
        EXPECT_EQ(b.length, 0u);
    }
    TextBuffer empty;
    ASSERT_TRUE(TextBufferInit(&empty, 0, 4));
    EXPECT_EQ(TextBufferDetach(&empty), nullptr); // a capacity of 0 gives nothing
    // A second detach must be harmless and give null again.
    EXPECT_EQ(TextBufferDetach(&empty), nullptr);
}

TEST(TextBuffer, StripCrLf)
{
    // This has to be an array and not a pointer to a literal, because StripCrLf shortens the text
    // in place and returns the same pointer.
    char text[] = "\r\na\rb\nc\r\n";
    EXPECT_EQ(StripCrLf(text), text);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(StripCrLf(nullptr), nullptr);
}

} // namespace
