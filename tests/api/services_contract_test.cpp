// What the message, DLP and host-interface code relies on from the common
// runtime, the settings and the content filter engine, held against the code
// those layers have. Where the two readings differ the code's own form is
// pinned here, so that a change on either side shows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "engine/QxScanSection.h"
#include "int_common/src/JapaneseCodec.h"
#include "int_common/src/Media.h"
#include "int_common/src/QxError.h"
#include "int_common/src/ReadBuf.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/qxString.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "kvaslex/DFA_TableFile.h"
#include "settings/qx_Str2Pair.h"
#include "settings/qx_fs_FilterStruc.h"
#include "support/scratch_dir.h"

namespace {

// Copies by length, so a NUL inside the string survives and shows up in a comparison.
std::string Text(const cString& s)
{
    return std::string(s.data, static_cast<size_t>(s.length));
}

// Binary mode and the string's own size write NUL bytes and line ends unchanged. An existing file
// is replaced, and the stream closes on return, so the file can be read at once.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The forms that differ from the outline the upper layers were written
// against; each is the one the lower layer documents.
static_assert(std::is_same_v<decltype(&getScanOutcomes), int32_t (*)(QxScanSection*, int*, uint32_t)>,
              "getScanOutcomes takes the row count unsigned");
// These checks run at compile time: a changed signature or field type stops the build instead of
// failing a test.
static_assert(std::is_same_v<decltype(&DFA_ReadMetaFile), int32_t (*)(const char*, int32_t*)>,
              "DFA_ReadMetaFile reads the nine fields into an array and answers 1 or 0");
static_assert(std::is_same_v<decltype(&CFileHandler::MakeTempFileName),
                             cString (*)(const char*, uint32_t, uint32_t, uint32_t)>,
              "MakeTempFileName returns the name");
// declval names a reader without constructing one, which would need a file to open.
static_assert(std::is_same_v<decltype(std::declval<CFileReadBuffer&>().Size()), uint64_t>,
              "file sizes are 64-bit");
static_assert(std::is_same_v<decltype(&CFileHandler::Write), size_t (*)(const void*, size_t, size_t, FILE*)>);
static_assert(std::is_same_v<decltype(&CFileHandler::Close), int (*)(FILE*)>);
// The compliance record keeps its own names: pDlpIds holds the template ids,
// pTemplateIds and pTemplateCounts the pattern ids and their minimum counts.
static_assert(std::is_same_v<decltype(tagQxSDLPFilter::pDlpIds), uint32_t*>);
// Ids and their counts differ in width, 64 bits signed against 32 bits unsigned, so the two arrays
// of a pair cannot be walked with one pointer type.
static_assert(std::is_same_v<decltype(tagQxSDLPFilter::pTemplateIds), int64_t*>);
static_assert(std::is_same_v<decltype(tagQxSDLPFilter::pTemplateCounts), uint32_t*>);
static_assert(std::is_same_v<decltype(tagQxSDLPFilter::pDictionaryIds), int64_t*>);
static_assert(std::is_same_v<decltype(tagQxSDLPFilter::pDictionaryCounts), uint32_t*>);

TEST(ServicesContract, StringOperations)
{
    // An empty string still has readable data, so callers may pass it on as C text without a null
    // check.
    cString s;
    EXPECT_EQ(s.length, 0);
    EXPECT_STREQ(s.data, "");
    cString fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull.length, 0);
    EXPECT_EQ(Text(cString(std::string("ab\0cd", 5))), "ab") << "a standard string up to its first NUL";

    // With a length given, the NUL is kept as content, unlike the construction from a standard
    // string above.
    s.Assign("a\0b", 3);
    EXPECT_EQ(s.length, 3);
    EXPECT_EQ(s.data[3], '\0');
    EXPECT_EQ(Text(s), std::string("a\0b", 3));
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.length, 0);

    // Appending a null pointer adds nothing and leaves the text usable for the next append.
    s = "x";
    s += 'y';
    s += static_cast<const char*>(nullptr);
    s += "z";
    s += cString("w");
    EXPECT_EQ(Text(s), "xyzw");
    EXPECT_EQ(Text("<" + cString("q")), "<q");
    // Format replaces the old text. The largest 32-bit value would come out as -1 if it were
    // treated as signed.
    s.Format("%u", 4294967295u);
    EXPECT_EQ(Text(s), "4294967295");

    // The second argument is where the search starts: from 2, the match at 1 is passed over and
    // the one at 4 is found.
    const cString t("abcabc");
    EXPECT_EQ(t.Find("bc", 0), 1);
    EXPECT_EQ(t.Find("bc", 2), 4);
    EXPECT_EQ(t.Find(cString("zz"), 0), -1);
    // A count of -1 means the rest, a count that is too large is cut at the end, and a start equal
    // to the length gives an empty string.
    EXPECT_EQ(Text(t.Mid(2, -1)), "cabc");
    EXPECT_EQ(Text(t.Mid(4, 100)), "bc");
    EXPECT_EQ(Text(t.Mid(6, 1)), "");
    // Backward searches take -1 as the end of the string. From 2, the search passes the c there
    // and stops at the b at 1.
    EXPECT_EQ(t.ReverseFind('a', -1), 3);
    EXPECT_EQ(t.ReverseFind('z', -1), -1);
    EXPECT_EQ(t.ReverseFindOneOf("ab", -1), 4);
    EXPECT_EQ(t.ReverseFindOneOf("ab", 2), 1);
    EXPECT_EQ(t.ReverseFindOneOf("z", -1), -1);

    // A count of 0 removes nothing and -1 removes the rest, so the two must not be confused.
    cString d("abcdef");
    d.Delete(1, 0);
    EXPECT_EQ(Text(d), "abcdef");
    d.Delete(1, 2);
    EXPECT_EQ(Text(d), "adef");
    d.Delete(2, -1);
    EXPECT_EQ(Text(d), "ad");

    // TrimRight drops whitespace along with the given characters, which is how it reaches the x
    // before the tab. Passing false to Trim turns that off: the leading x's go and the spaces
    // behind them stay.
    cString trim("xx  Ab Cx\t\r\n");
    trim.TrimRight("x");
    EXPECT_EQ(Text(trim), "xx  Ab C");
    trim.Trim("x", false);
    EXPECT_EQ(Text(trim), "  Ab C");
    trim.TrimLeft();
    EXPECT_EQ(Text(trim.MakeLower()), "ab c");
}

// The search goes on behind the inserted text. For the first row the text is aaaa with the search
// at 2, then aaaaa with the search at 4, then six letters and the end. An empty search string
// leaves the text alone.
TEST(ServicesContract, ReplaceAllResumesAfterTheInsertion)
{
    struct Case {
        const char* text;
        const char* search;
        const char* with;
        const char* result;
    };
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},  // searching again from the start would never end
        {"%CRLF%%CRLF%", "%CRLF%", "\n", "\n\n"},
        {"abab", "ab", "b", "bb"},
        {"xyz", "", "q", "xyz"},
        {"xyz", "y", "", "xz"},
        {"a %x% b %x%", "%x%", "1", "a 1 b 1"},
        {"%x%", "%x%", "%x%", "%x%"},
        {"%x%%x%", "%x%", "[%x%]", "[%x%][%x%]"},
        {"abc", "", "z", "abc"},
        {"abc", "d", "z", "abc"},
        {"abc", "b", "", "ac"},
        {"", "a", "b", ""},
    };
    for (const Case& c : cases) {
        // The replacement works in place, so each row needs its own copy.
        cString text(c.text);
        ReplaceAllInString(text, cString(c.search), cString(c.with));
        EXPECT_EQ(Text(text), c.result) << c.text << " / " << c.search;
    }
}

TEST(ServicesContract, ErrorCodesAndSourceFile)
{
    // The code sits in the low 16 bits under 0x81D1: 4873 is 0x1309 and gives 0x81D11309. The cast
    // is there because the top bit is set, which would make a signed value negative.
    EXPECT_EQ(static_cast<uint32_t>(CQxError(5, "a.cpp", 1).GetErrorCode()), 0x81D10005u);
    EXPECT_EQ(static_cast<uint32_t>(CQxError(4873, "a.cpp", 1).GetErrorCode()), 0x81D11309u);
    EXPECT_EQ(static_cast<uint32_t>(CQxError(0x1307, "a.cpp", 1).GetErrorCode()), 0x81D11307u);
    EXPECT_EQ(CQxError(5, "a.cpp", 42).GetLine(), 42);

    struct Case {
        const char* path;
        // As a standard string, this makes the comparison with GetFile go by text and not by
        // address.
        std::string file;
    };
    // Cut at the last separator of either kind, the separator kept.
    const Case cases[] = {
        {"src\\win\\x.cpp", "\\x.cpp"},
        {"/home/b/api/y.cpp", "/y.cpp"},
        {"a/b\\c/z.cpp", "/z.cpp"},
        {"plain.cpp", "plain.cpp"},
        {nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CQxError(5, c.path, 1).GetFile(), c.file) << (c.path ? c.path : "(null)");
    // The name has 105 characters with its separator, and 63 of them are kept.
    const std::string longName = "/" + std::string(100, 'n') + ".cpp";
    EXPECT_EQ(std::strlen(CQxError(5, longName.c_str(), 1).GetFile()), 63u);
}

// The temporary path is shared by the whole process. The fixture saves it before pointing it at a
// scratch folder and puts it back afterwards, so later tests do not write into that folder.
class ServicesFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = qxtest_ScratchDir("services_contract");
        saved = Text(CFileHandler::s_tempPath());
        // The path needs its closing slash, because the file names are joined straight onto it.
        CFileHandler::SetTempPath((dir + "/").c_str());
    }
    void TearDown() override { CFileHandler::SetTempPath(saved.c_str()); }

    std::string dir;
    std::string saved;
};

// Write and Close are held by the file handler's own tests.
TEST_F(ServicesFiles, ReadCountsWholeItems)
{
    const std::string path = dir + "/w.bin";
    WriteFile(path, "abcdefgh");
    FILE* f = CFileHandler::OpenFile(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char back[16] = {};
    // Eight bytes hold two whole items of three. The two bytes left over are not counted, and the
    // 15 requested fit the buffer.
    EXPECT_EQ(CFileHandler::Read(back, 3, 5, f), 2u);
    EXPECT_EQ(CFileHandler::Close(f), 0);
    // A failed open answers null here, whereas the read buffer throws.
    EXPECT_EQ(CFileHandler::OpenFile((dir + "/none/x").c_str(), "rb"), nullptr);
}

TEST_F(ServicesFiles, TemporaryNames)
{
    // The first number is padded to four hex digits and the second to five, in lower case.
    const cString name = CFileHandler::MakeTempFileName("qxt", 0x12, 0xABCDE, 0);
    const std::string text = Text(name);
    const std::string prefix = dir + "/qxt-0012-abcde-";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    ASSERT_GT(text.size(), prefix.size() + 4);
    EXPECT_EQ(text.substr(text.size() - 4), ".tmp");
    // From the end of the prefix, the first character that is not a hex digit must be the dot of
    // the extension. The size check above guarantees at least one digit before it.
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef", prefix.size()), text.size() - 4) << text;
    struct stat st;
    EXPECT_NE(stat(text.c_str(), &st), 0) << "only a name";

    const std::string unique = Text(CFileHandler::GetUniqueTempFile("qxu"));
    ASSERT_EQ(unique.rfind(dir + "/qxu", 0), 0u) << unique;
    // This call also creates the file, empty, which reserves the name. The next call must
    // therefore give another one.
    ASSERT_EQ(stat(unique.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_NE(unique, Text(CFileHandler::GetUniqueTempFile("qxu")));
}

TEST_F(ServicesFiles, ReadersAndMedia)
{
    // The inner handler checks the message and throws again, so the outer check still sees the
    // exception and its type.
    EXPECT_THROW(
        {
            try {
                CFileReadBuffer missing((dir + "/missing").c_str());
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Open file error.");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_THROW(CFileReadBuffer(nullptr), std::runtime_error);

    // A UTF-8 name is opened with its bytes as they are.
    const std::string path = dir + "/\xE6\x97\xA5\xE6\x9C\xAC.txt";
    // The explicit length of 7 keeps the NUL, which would otherwise end the text after three
    // bytes.
    WriteFile(path, std::string("one\0two", 7));
    CFileReadBuffer reader(path.c_str());
    EXPECT_EQ(reader.Size(), 7u);
    cString out;
    // Asking for more than the file holds is no error: the count says how much came.
    EXPECT_EQ(reader.Read(out, 100), 7u);
    EXPECT_EQ(Text(out), std::string("one\0two", 7));

    CFileMedia file(path.c_str());
    EXPECT_EQ(file.GetType(), 2u);
    EXPECT_EQ(file.GetSize(), 7u);
    // A file medium hands out its path as data, not the contents, so callers have to look at the
    // type before using the pointer.
    EXPECT_STREQ(static_cast<const char*>(file.GetData()), path.c_str());
    // A missing file gives size 0 and no exception, so the size alone does not tell it from an
    // empty one.
    CFileMedia none((dir + "/none").c_str());
    EXPECT_EQ(none.GetSize(), 0u);

    const char block[] = "memory";
    CMemoryMedia memory(block, 6);
    EXPECT_EQ(memory.GetType(), 1u);
    // The medium returns the caller's own address, so the block must stay alive as long as the
    // medium is used.
    EXPECT_EQ(memory.GetData(), static_cast<const void*>(block));
    EXPECT_EQ(memory.GetSize(), 6u);

    // An owning holder removes the file of a file medium.
    { CMediaHolder holder(new CFileMedia(path.c_str()), true); }
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST(ServicesContract, TextChecksAndDecoders)
{
    struct Utf8 {
        const char* text;
        bool utf8;
    };
    // An escape byte passes, so Japanese text with escape sequences is not turned away, while
    // another control byte, a cut sequence and a byte that cannot occur in UTF-8 fail.
    const Utf8 utf8[] = {{"plain ascii\t\r\n", true}, {"caf\xC3\xA9", true}, {"\x1B$B", true},
                         {"bad \xC3", false},         {"nul\x01", false},    {"\xFF", false}};
    for (const Utf8& c : utf8)
        EXPECT_EQ(IsUtf8Text(c.text), c.utf8) << c.text;

    struct Japanese {
        const char* text;
        JapaneseCode code;
    };
    const Japanese japanese[] = {{"hello", JAPANESE_NONE},
                                 {"\x1B$B$3$s\x1B(B", JAPANESE_JIS},
                                 {"=?ISO-2022-JP?B?GyRCJDMkcxsoQg==?=", JAPANESE_MIME}};
    for (const Japanese& c : japanese)
        EXPECT_EQ(DetectJapaneseCode(c.text), c.code) << c.text;

    uint32_t length = 0;
    // Without the line break and the star, seven characters remain and give five bytes, although
    // the closing padding is absent. The result comes from malloc, so it is released with free.
    uint8_t* decoded = Base64Decode("aGVs\r\nbG8*", 10, &length);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), length), "hello") << "characters outside are skipped";
    std::free(decoded);

    // The starting 9 is not the expected class, so the 2 below must have been written by the call.
    uint32_t conversionClass = 9, width = 9;
    EXPECT_FALSE(CUtf8Converter::IsMultiByteCharset("no-such-charset", &conversionClass, &width));
    EXPECT_TRUE(CUtf8Converter::IsMultiByteCharset("Shift_JIS", &conversionClass, &width));
    EXPECT_EQ(conversionClass, 2u);
}

// A null section is an ordinary input for these functions: those with a result answer null or -1,
// and the two without one simply return.
TEST(ServicesContract, ScanSectionOutcomes)
{
    EXPECT_EQ(createScanSection(nullptr), nullptr);
    int outcomes[4] = {};
    EXPECT_EQ(getScanOutcomes(nullptr, outcomes, 4), -1);
    EXPECT_EQ(resetScanResults(nullptr), -1);
    resetMatchInfoLists(nullptr);
    freeScanSection(nullptr);
}

TEST_F(ServicesFiles, MetaFileRoundTrip)
{
    const std::string path = dir + "/a.meta";
    ASSERT_EQ(DFA_WriteMetaFile(path.c_str()), 1);
    int32_t fields[9] = {};
    EXPECT_EQ(DFA_ReadMetaFile(path.c_str(), fields), 1);
    EXPECT_GE(fields[5], 100) << "years since 1900";
    EXPECT_EQ(fields[8], 0);
    // Eight fields are 32 bytes and nine need 36. The short file replaces the good one, and the
    // reader answers 0 for it just as for a missing file.
    WriteFile(path, std::string(8 * 4, '\0'));
    EXPECT_EQ(DFA_ReadMetaFile(path.c_str(), fields), 0) << "fewer than nine fields";
    EXPECT_EQ(DFA_ReadMetaFile((dir + "/none.meta").c_str(), fields), 0);
}

TEST(ServicesContract, HeaderListsFillTenSlotsAndChain)
{
    tagQxSStr2PairLink* list = allocStr2PairLink();
    ASSERT_NE(list, nullptr);
    // Ten pairs fill the first link and the eleventh opens a second. The tab splits each line into
    // name and value.
    for (int i = 0; i < 11; ++i)
        ASSERT_TRUE(addStr2Pair(list, ("x-h" + std::to_string(i) + "\tv").c_str(), ""));
    EXPECT_STREQ(list->name[9], "x-h9");
    EXPECT_STREQ(list->value[0], "v");
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->name[0], "x-h10");
    // Unused slots hold null, so a reader can stop at the first empty name.
    EXPECT_EQ(list->next->name[1], nullptr);
    freeStr2PairLink(list);
}

}  // namespace
