/*
 * Checks how the text of a part is brought to UTF-8 and how its charset is found. Convert wraps
 * _convertContent2UTF8 and gathers the result object, its two flags, the charset name and the
 * bytes, while CodeOf turns an exception into its code. The same bytes are often passed as a
 * memory and as a file medium, because the two can take different decisions. Expected values come
 * from tables, from the uconv and iconv tools or from ICU's own detector. ICU is loaded once for
 * the suite and is shared state: the failure test unloads it and has to load it again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <strings.h>

#include "int_common/icu_fixtures/icu_test_support.h"
#include "int_common/src/Media.h"
#include "int_common/src/PartCharset.h"
#include "int_common/src/QxError.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/conv_icu.h"
#include "support/scratch_dir.h"

namespace {

// Loads ICU for the tests and writes their input files.
class PartCharset : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // An ICU that another suite loaded earlier in the same process is fine too. The two
        // loaders report success differently, this one with 0 and conv_icu_load with 1.
        const int loaded = CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str());
        ASSERT_TRUE(loaded == 0 || loaded == QX_ICU_ALREADY_LOADED) << loaded;
        ASSERT_EQ(conv_icu_load(icutest::kRealCommon.c_str(), icutest::kRealI18n.c_str()), 1);
    }

    std::string File(const std::string& name, const std::string& bytes)
    {
        // All files go to one directory, so a repeated name such as decide.txt replaces the
        // earlier content. The stream is a temporary and is closed before the path is returned.
        const std::string path = qxtest_ScratchDir("part_charset") + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// Holds the outcome of one conversion. bytes is filled for memory results only, so it stays empty
// when a file medium comes back.
struct Converted {
    std::unique_ptr<CMediaHolder> holder;
    bool converted = false;
    bool utf8Text = false;
    std::string charset;
    std::string bytes;
};

// The charset name goes in as declared and comes out as the call left it. An exception from the
// conversion passes straight through, which CodeOf relies on.
Converted Convert(const CMediaBase& media, const char* charset, int mode = 0)
{
    Converted out;
    cString name(charset);
    CMediaBase* result = _convertContent2UTF8(media, name, out.converted, out.utf8Text, mode);
    out.holder = std::make_unique<CMediaHolder>(result, out.converted);
    out.charset = name.data;
    // Only a memory medium has its content behind GetData; for a file medium that pointer is the
    // path.
    if (result && result->GetType() == QX_MEDIA_MEMORY)
        out.bytes.assign(static_cast<const char*>(result->GetData()), result->GetSize());
    return out;
}

// Gives 0 when nothing is thrown. Other exception types aren't caught and fail the test. Codes are
// signed here, so the tests cast constants like 0x81D10018u before comparing.
int32_t CodeOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const CQxError& e) {
        return e.GetErrorCode();
    }
    return 0;
}

TEST_F(PartCharset, ConversionDecisions)
{
    // Seven-bit text in Latin-1 is left alone and keeps its charset name, while windows-1252 is
    // converted even then. UTF-8 input sets utf8Text without a conversion. Mode 2 also converts
    // us-ascii, but only when the name is all lower or all upper case. In nul_first the scan ends
    // at the NUL, so the E9 behind it doesn't count. Literals are split, as in "\x93" "a", because
    // a hex escape would otherwise swallow the a.
    struct Case {
        const char* name;
        const char* charset;
        std::string bytes;
        int mode;
        bool converted, utf8Text;
        const char* charsetAfter;
        std::string want;  // the bytes of the result
    } cases[] = {
        {"ascii_latin1", "iso-8859-1", "abc", 0, false, false, "iso-8859-1", "abc"},
        {"latin1_high", "iso-8859-1", "caf\xE9", 0, true, true, "utf-8", "caf\xC3\xA9"},
        {"utf8", "utf-8", "caf\xC3\xA9", 0, false, true, "utf-8", "caf\xC3\xA9"},
        {"mode2_lower", "us-ascii", "abc", 2, true, true, "utf-8", "abc"},
        {"mode2_upper", "US-ASCII", "abc", 2, true, true, "utf-8", "abc"},
        {"mode2_mixed", "Us-Ascii", "abc", 2, false, false, "Us-Ascii", "abc"},
        {"mode0_ascii", "us-ascii", "abc", 0, false, false, "us-ascii", "abc"},
        {"nul_first", "iso-8859-1", std::string("a\0\xE9", 3), 0, false, false, "iso-8859-1",
         std::string("a\0\xE9", 3)},
        {"cp1252", "windows-1252", "\x93" "a\x94", 0, true, true, "utf-8", "\xE2\x80\x9C" "a\xE2\x80\x9D"},
        {"cp1252_ascii", "windows-1252", "abc", 0, true, true, "utf-8", "abc"},
        {"unknown_name", "no-such-charset", "caf\xE9", 0, true, true, "utf-8", "caf\xE9"},
        {"utf16be_no_bom", "UTF-16BE", std::string("\0N\0A", 4), 0, true, true, "utf-8", "NA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryMedia media(c.bytes.data(), c.bytes.size());
        Converted out = Convert(media, c.charset, c.mode);
        ASSERT_NE(out.holder->media, nullptr);
        EXPECT_EQ(out.converted, c.converted);
        EXPECT_EQ(out.utf8Text, c.utf8Text);
        EXPECT_EQ(out.charset, c.charsetAfter);
        EXPECT_EQ(out.bytes, c.want);
        // Not converted: a new object over the caller's own block.
        EXPECT_EQ(out.holder->media->GetData() == c.bytes.data(), !c.converted);
    }
}

TEST_F(PartCharset, FileMediaAreConvertedByTheirCharsetClass)
{
    // For iso-8859-2 even plain abc is converted and the result moves into memory. For us-ascii
    // and utf-8 the file medium remains, even with a high byte in the content, and only utf8Text
    // tells the two apart.
    struct Case {
        const char* charset;
        std::string bytes;
        bool converted, utf8Text;
        int type;
        std::string want;
    } cases[] = {
        {"iso-8859-2", "abc", true, true, QX_MEDIA_MEMORY, "abc"},
        {"iso-8859-2", "\xA3\xF3" "d\xBC", true, true, QX_MEDIA_MEMORY, "\xC5\x81\xC3\xB3" "d\xC5\xBA"},
        {"us-ascii", "caf\xE9", false, false, QX_MEDIA_FILE, ""},
        {"utf-8", "caf\xC3\xA9", false, true, QX_MEDIA_FILE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        const std::string path = File("decide.txt", c.bytes);
        CFileMedia media(path.c_str());
        Converted out = Convert(media, c.charset);
        ASSERT_NE(out.holder->media, nullptr);
        EXPECT_EQ(out.converted, c.converted);
        EXPECT_EQ(out.utf8Text, c.utf8Text);
        EXPECT_EQ(out.holder->media->GetType(), static_cast<uint32_t>(c.type));
        // An unconverted result must still name the same file; a converted one is compared by
        // content.
        if (c.type == QX_MEDIA_FILE)
            EXPECT_STREQ(static_cast<const char*>(out.holder->media->GetData()), path.c_str());
        else
            EXPECT_EQ(out.bytes, c.want);
    }
}

// Fixtures made by uconv from UTF-8 text; the conversion must give what
// uconv and iconv make of them, from memory and from a file.
TEST_F(PartCharset, ConversionsEqualTheReferenceTools)
{
    QXT_REQUIRE_TOOL("uconv");
    QXT_REQUIRE_TOOL("iconv");
    // encoding is what the bytes really are and declared is what the part claims. They differ in
    // the two Japanese cases eucjp_as_sjis and jis_as_sjis, where trusting the claim would give
    // wrong text. The utf16le case starts with U+4100, stored as 00 41, which read as big endian
    // would be a plain A, so the byte order must follow the declared name.
    struct Case {
        const char* name;
        const char* encoding;  // of the fixture
        const char* declared;
        const char* text;
    } cases[] = {
        {"latin1", "iso-8859-1", "iso-8859-1", "café naïve à la carte"},
        {"latin2", "iso-8859-2", "iso-8859-2", "Łódź, żółć i gęślą jaźń"},
        {"cp1252", "windows-1252", "windows-1252", "“quoted” – 5 € ‰"},
        {"cp1250", "windows-1250", "windows-1250", "Šťastný „přítel“ – žluťoučký"},
        {"sjis", "Shift_JIS", "shift_jis", "日本語のテキストです。カタカナも。"},
        {"eucjp_as_sjis", "EUC-JP", "shift_jis", "日本語のテキストです。ひらがなとカタカナ。"},
        {"jis_as_sjis", "ISO-2022-JP", "shift_jis", "日本語のテキストです。"},
        {"euckr", "EUC-KR", "EUC-KR", "한국어 텍스트입니다"},
        {"big5", "Big5", "big5", "繁體中文的文字"},
        {"gb2312", "GB2312", "GB2312", "简体中文的文字"},
        {"utf32le", "UTF-32LE", "UTF-32LE", "Aé€😀"},
        {"utf16be", "UTF-16BE", "utf-16be", "NA text"},
        {"utf16le", "UTF-16LE", "utf-16le", "\xE4\x84\x80 text"},  // 00 41 first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const std::string bytes =
            icutest::runWithInput(std::string("uconv -f utf-8 -t ") + c.encoding, c.text, &ok);
        ASSERT_TRUE(ok);
        const std::string byUconv =
            icutest::runWithInput(std::string("uconv -f ") + c.encoding + " -t utf-8", bytes, &ok);
        ASSERT_TRUE(ok);
        // The round trip proves that the encoding can hold every character of the text, so the
        // fixture is fit to serve as a reference.
        ASSERT_EQ(byUconv, c.text);
        const std::string byIconv =
            icutest::runWithInput(std::string("iconv -f ") + c.encoding + " -t UTF-8", bytes, &ok);
        ASSERT_TRUE(ok);

        CMemoryMedia memory(bytes.data(), bytes.size());
        const std::string path = File(std::string(c.name) + ".txt", bytes);
        CFileMedia file(path.c_str());
        // Both media hold the same bytes and must give the same text.
        for (const CMediaBase* media : {static_cast<const CMediaBase*>(&memory), static_cast<const CMediaBase*>(&file)}) {
            Converted out = Convert(*media, c.declared);
            EXPECT_TRUE(out.converted);
            EXPECT_EQ(out.charset, "utf-8");
            EXPECT_EQ(out.bytes, byUconv) << media->GetType();
            EXPECT_EQ(out.bytes, byIconv) << media->GetType();
            // iconv stops with an error on malformed UTF-8, so this pass serves as a validity
            // check and its output isn't needed.
            icutest::runWithInput("iconv -f UTF-8 -t UTF-8", out.bytes, &ok);
            EXPECT_TRUE(ok);
        }
    }
}

TEST_F(PartCharset, JapaneseTextReopensTheConverterItIsIn)
{
    QXT_REQUIRE_TOOL("uconv");
    // The text decides over the declared charset when it is recognisably in another Japanese
    // encoding. When it already fits, the converter stays on the declared one.
    struct Case {
        const char* declared;
        const char* encoding;
        const char* want;  // the converter's charset afterwards
    } cases[] = {
        {"shift_jis", "EUC-JP", "euc-jp"},
        {"euc-jp", "EUC-JP", "euc-jp"},
        {"shift_jis", "ISO-2022-JP", "iso-2022-jp"},
        {"ISO-2022-JP", "ISO-2022-JP", "ISO-2022-JP"},
        {"iso-2022-jp", "Shift_JIS", "shift_jis"},
        {"Shift_JIS", "Shift_JIS", "Shift_JIS"},
        {"shift_jis", "US-ASCII", "shift_jis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.declared) + " " + c.encoding);
        bool ok = false;
        // The ASCII case gets plain text, which fits every charset here and so gives no reason to
        // leave the declared one.
        const std::string text =
            icutest::runWithInput(std::string("uconv -f utf-8 -t ") + c.encoding,
                                  std::strcmp(c.encoding, "US-ASCII") ? "日本語のひらがなとカタカナ" : "plain", &ok);
        ASSERT_TRUE(ok);
        CUtf8Converter converter(c.declared);
        // The text is passed without a length and so ends at its first NUL.
        PickJapaneseCharset(c.declared, text.c_str(), converter);
        ASSERT_NE(converter.charset, nullptr);
        // Only the spelling may differ, so the names are compared without regard to case.
        EXPECT_EQ(strcasecmp(converter.charset->name, c.want), 0) << converter.charset->name;
    }
}

TEST_F(PartCharset, SevenBitTextEndsAtTheLengthOrTheFirstNul)
{
    // A null pointer gives false whatever the length, while empty text counts as seven-bit. The
    // bytes ab E9 give false with length 3 but true with length 2, since the high byte then lies
    // outside.
    struct Case {
        const char* data;
        uint32_t length;
        bool want;
    } cases[] = {
        {nullptr, 4, false}, {"abc", 3, true}, {"ab\xE9", 3, false}, {"ab\xE9", 2, true},
        {"a\0\xE9", 3, true}, {"", 0, true}, {"\x80", 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSevenBitText(c.data, c.length), c.want) << (c.data ? c.data : "NULL") << c.length;
}

TEST_F(PartCharset, ByteOrderMarksNameTheCharset)
{
    // want is null where no mark is found, in which case the caller's buffer must stay as it was.
    // Two bytes are enough for a UTF-16 mark, three for UTF-8, and a lone FF is not a mark.
    struct Case {
        const char* name;
        std::string bytes;
        const char* want;
        bool utf16;
    } cases[] = {
        {"utf8", "\xEF\xBB\xBFtext", "UTF-8", false},
        {"utf16le_two", "\xFF\xFE", "UTF-16LE", true},
        {"utf16be", std::string("\xFE\xFF\0A", 4), "UTF-16BE", true},
        {"utf8_short", "\xEF\xBB\xBF", "UTF-8", false},
        {"one_byte", "\xFF", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryMedia memory(c.bytes.data(), c.bytes.size());
        const std::string path = File("bom.txt", c.bytes);
        CFileMedia file(path.c_str());
        for (const CMediaBase* media : {static_cast<const CMediaBase*>(&memory), static_cast<const CMediaBase*>(&file)}) {
            // The starting text makes a write visible even if it were only an empty string.
            char out[32] = "untouched";
            _getCharset(*media, out, sizeof out);
            EXPECT_STREQ(out, c.want ? c.want : "untouched");
            EXPECT_EQ(_isUTF16(*media), c.utf16);
        }
    }
    // Four bytes hold three characters and the closing NUL, so UTF-8 is cut to UTF.
    char small[4] = "xyz";
    CMemoryMedia bom("\xEF\xBB\xBF", 3);
    _getCharset(bom, small, sizeof small);
    EXPECT_STREQ(small, "UTF");
    // A size of zero and a null buffer must simply be survived; nothing is checked afterwards.
    _getCharset(bom, small, 0);
    _getCharset(bom, nullptr, 8);
    // A file that can't be read counts as having no mark: no exception, and the buffer stays
    // untouched.
    CFileMedia missing("/nonexistent/part_charset");
    EXPECT_FALSE(_isUTF16(missing));
    char out[16] = "untouched";
    _getCharset(missing, out, sizeof out);
    EXPECT_STREQ(out, "untouched");
}

// ICU's own detector, linked into the test, says what is sure enough.
TEST_F(PartCharset, DetectionNamesOnlyWhatIcuIsSureOf)
{
    icutest::Oracle icu;
    ASSERT_NE(icu.detOpen, nullptr);
    // Mixed on purpose, so that some samples reach the confidence limit and others don't. The
    // first holds just two of the three bytes of the UTF-8 mark, so the mark alone can't settle
    // it.
    const std::string samples[] = {
        "\xEF\xBB",
        "Plain English text that says very little about its charset at all.",
        "Ce texte fran\xE7" "ais contient des caract\xE8res accentu\xE9s: \xE9t\xE9, \xE0 c\xF4t\xE9, "
        "d\xE9j\xE0 vu, fran\xE7" "ais, gar\xE7on, no\xEBl, na\xEFve.",
        "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x82\xC5\x82\xB7\x81\x42"
        "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x82\xC5\x82\xB7\x81\x42",
        "a\x01\x02\x03",
    };
    int sure = 0, unsure = 0;
    for (const std::string& sample : samples) {
        UErrorCode status = U_ZERO_ERROR;
        UCharsetDetector* det = icu.detOpen(&status);
        icu.detSetText(det, sample.data(), static_cast<int32_t>(sample.size()), &status);
        const UCharsetMatch* match = icu.detDetect(det, &status);
        const int confidence = match ? icu.detConfidence(match, &status) : 0;
        // Copied into a string before the detector is closed, because the match and its name
        // belong to the detector.
        const std::string name = match ? icu.detName(match, &status) : "";
        icu.detClose(det);

        CMemoryMedia media(sample.data(), sample.size());
        char out[32] = "untouched";
        _getCharset(media, out, sizeof out);
        // The limit includes 50: at 50 the name is written, at 49 the buffer stays untouched.
        if (confidence >= 50) {
            ++sure;
            EXPECT_EQ(out, name) << confidence;
        } else {
            ++unsure;
            EXPECT_STREQ(out, "untouched") << name << " " << confidence;
        }
    }
    // Both branches must have run, or one half of the rule would pass unchecked.
    EXPECT_GT(sure, 0);
    EXPECT_GT(unsure, 0);
}

TEST_F(PartCharset, FailuresCarryTheirCodes)
{
    const std::string dir = qxtest_ScratchDir("part_charset_errors");
    {
        const std::string path = dir + "/gone.txt";
        std::ofstream(path) << "abc";
        // The medium is made while the file exists and the file is removed afterwards, so the
        // failure comes from the conversion and not from the constructor.
        CFileMedia media(path.c_str());
        std::remove(path.c_str());
        EXPECT_EQ(CodeOf([&] { Convert(media, "iso-8859-2"); }), static_cast<int32_t>(0x81D10018u));
    }
    // The file grows after the medium was made. Five more bytes make 8, which still convert in
    // full; twenty more make 23 and end in an error.
    for (int grown : {5, 20}) {
        const std::string path = dir + "/grown.txt";
        std::ofstream(path) << "abc";
        CFileMedia media(path.c_str());
        std::ofstream(path, std::ios::app) << std::string(grown, 'x');
        int32_t code = 0;
        // Declared outside the lambda, so that the result can still be checked after CodeOf
        // returns.
        Converted out;
        code = CodeOf([&] { out = Convert(media, "iso-8859-2"); });
        if (grown == 20) {
            EXPECT_EQ(code, static_cast<int32_t>(0x81D1001Au));
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(out.bytes, "abc" + std::string(grown, 'x'));
        }
    }
    {
        // The conversion stops at the first NUL: nothing from content.
        const std::string path = dir + "/nul.txt";
        // The explicit length is needed, since the literal alone would end at its leading NUL.
        std::ofstream(path, std::ios::binary) << std::string("\0\xE9", 2);
        CFileMedia media(path.c_str());
        EXPECT_EQ(CodeOf([&] { Convert(media, "iso-8859-1"); }), static_cast<int32_t>(0x81D11307u));
    }
    {
        const std::string bytes = "caf\xE9";
        CMemoryMedia media(bytes.data(), bytes.size());
        // This acts on the whole process. Until ICU is loaded again below, conversions that need
        // it fail with the same code for both charsets.
        CUtf8Converter::UnloadIcu();
        EXPECT_EQ(CodeOf([&] { Convert(media, "iso-8859-1"); }), static_cast<int32_t>(0x81D11307u));
        EXPECT_EQ(CodeOf([&] { Convert(media, "windows-1252"); }), static_cast<int32_t>(0x81D11307u));
        // Nothing to convert needs no ICU.
        CMemoryMedia ascii("abc", 3);
        EXPECT_FALSE(Convert(ascii, "iso-8859-1").converted);
        // Restores ICU for whatever test runs next. The result must be exactly 0, as
        // QX_ICU_ALREADY_LOADED would mean that the unload had no effect.
        ASSERT_EQ(CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str()), 0);
    }
    // A medium that reports neither the memory nor the file type. Converting it throws for both
    // charsets, while _isUTF16 just answers false.
    struct Other : CMediaBase {
        const void* GetData() const override { return "x"; }
        uint64_t GetSize() const override { return 1; }
        uint32_t GetType() const override { return 3; }
    } other;
    EXPECT_EQ(CodeOf([&] { Convert(other, "iso-8859-1"); }), static_cast<int32_t>(0x81D11301u));
    EXPECT_EQ(CodeOf([&] { Convert(other, "shift_jis"); }), static_cast<int32_t>(0x81D11301u));
    EXPECT_FALSE(_isUTF16(other));
}

}  // namespace
