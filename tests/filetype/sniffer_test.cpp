/*
 * Feeds the sniffer built byte strings, written files and archives made by real tools, and checks
 * the type and class it puts in a SniffResult. Data goes in as memory, media type 1, or as a path,
 * media type 2, and the internal code found is translated to a file type code, or -1 where there
 * is none. SniffMedia and SniffPath need Init first, while ScanCadSignatures runs without it. The
 * type already in the record is an input too, as it selects which checks run. The pattern search
 * and the file-head reader are tested on their own.
 */
#include "filetype/FileTypeSniffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/ole2_writer.h"
#include "support/qx_tool.h"
#include "support/scratch_dir.h"
#include "support/test_archives.h"

using namespace std::string_literals;

namespace {

// A sniffer past its Init call, since without that SniffMedia and SniffPath return -1.
class Ready {
public:
    Ready() { sniffer.Init(); }
    FileTypeSniffer sniffer;
};

// Memory chain with the caller's type 0; returns the translated type.
SniffResult SniffBytes(const std::string& bytes, uint32_t callerType = 0)
{
    Ready r;
    // The record lists the class first and the type second; the caller's type goes in here and is
    // overwritten by the result.
    SniffResult result{0, callerType};
    EXPECT_EQ(r.sniffer.SniffMedia(&result, reinterpret_cast<const uint8_t*>(bytes.data()), 1,
                                   static_cast<uint32_t>(bytes.size())),
              0);
    return result;
}

// Little-endian UTF-16 made by putting a zero byte after each character, which is right for ASCII
// only.
std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Pads head with NULs to size, then overwrites tail.size() bytes from at, so the length stays size
// as long as the tail fits. Sized("", 262, 257, "ustar") fills bytes 257 to 261, making the last
// letter the last byte.
std::string Sized(std::string head, size_t size, size_t at = 0, const std::string& tail = "")
{
    head.resize(size, '\0');
    if (!tail.empty())
        head.replace(at, tail.size(), tail);
    return head;
}

struct SignatureCase {
    // Becomes part of the test name, so it has to be unique and alphanumeric.
    const char* name;
    std::string bytes;  // the minimum that is recognised
    // -1 means recognised but without a file type code, as for Jar.
    int32_t code;       // file type code at that length
    // Mostly 0, but a shorter signature may still match: Visio falls back to 111, Eps to 16 and
    // Ole to 13.
    int32_t shortCode;  // one byte shorter
    uint32_t fileClass;
};

std::vector<SignatureCase> SignatureCases()
{
    const std::string dwgSentinel = "\x95\xA0\x4E\x28\x99\x82\x1A\xE5\x5E\x41\xE0\x5F\x9D\x3A\x4D"s;
    const std::string ole8 = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s;
    // An 80-byte compound-file header: 8 + 16 + 10 + 10 + 36. The s suffix keeps the embedded zero
    // bytes; a plain literal converted to a string would end at the first of them.
    std::string visio = ole8 + std::string(16, '\0') +
                        "\x3E\0\x03\0\xFE\xFF\x09\0\x06\0"s + std::string(10, '\0') +
                        "\x01\0\0\0\x02\0\0\0\0\0\0\0\0\x10\0\0\x05\0\0\0\x01\0\0\0\xFE\xFF\xFF\xFF\0\0\0\0\x03\0\0\0"s;
    std::string dbf(32, '\0');
    dbf[0] = 0x03;
    dbf[28] = 7;
    // In this string and the next two the markers end by byte 47 of 50, so dropping the last byte
    // removes padding and tests the length limit itself. The cdb string does the same with 60.
    std::string attr = Sized("A 5 u mgc_sheet ", 50, 28, ".03.c0.09.");
    std::string sgfx = Sized("\x20\x11\x03\x14\0\0"s, 50, 32, "Bed_stream\x11\x08\x11\x06\x11\x04");
    std::string ssht = Sized("\x20\x11\x03\x14\0\0"s, 50, 13, "\x14\0\0\0\0\x14\0\0"s);
    ssht.replace(23, 3, "\x14\0\0"s);
    std::string cdb = Sized("unix", 60, 16, "\x39\0\0\0\0\0"s);
    cdb.replace(48, 7, "\x7A\x65\0\0\0\0\0"s);
    std::string dwg2018 = Sized("AC1018", 44, 40, "\x80\0\0\0"s);
    dwg2018[12] = 3;
    return {
        {"SevenZip", "7z", 106, 0, 3},
        {"Arj", "\x60\xEA", 107, 0, 3},
        {"Bzip2", "BZh", 108, 0, 3},
        {"Cpio", "07070", 51, 0, 3},
        {"Gzip", "\x1F\x8B\x08", 59, 0, 3},
        {"Jar", "JARCS", -1, 0, 3},
        {"Rar", "Rar!", 96, 0, 3},
        {"Rpm", "\xED\xAB\xEE\xDB", 109, 0, 3},
        {"Zip", "PK\x03\x04", 37, 0, 3},
        {"Compress", "\x1F\x9D", 58, 0, 3},
        {"Chm", "ITSF\x03", 110, 0, 3},
        {"Lzh", "xx-lh", 98, 0, 3},
        {"Tar", Sized("", 262, 257, "ustar"), 60, 0, 3},
        {"ArcPak", "\x1A", 39, 0, 3},
        {"Dwg2000", "AC1015" + std::string(6, '\0') + "\x01" + dwgSentinel, 75, 0, 6},
        {"Dwg2004", dwg2018, 75, 0, 6},
        {"Dxf", "  0\r\nSECTION\r\n  2\r\nHEADER", 44, 0, 6},
        {"Dbase", dbf, 45, 0, 1},
        {"Attr", attr, 132, 0, 1},
        {"Sgfx", sgfx, 133, 0, 1},
        {"Ssht", ssht, 134, 0, 1},
        {"Cdb", cdb, 135, 0, 1},
        {"Visio", visio, 91, 111, 6},
        {"UgPart", "#UGC:2", 129, 0, 6},
        {"Romax", "b7350c7c-88cd-439d-94fa-244db8a4", 130, 0, 6},
        {"Catpart", "V5_CFV1", 114, 0, 6},
        {"PgpArmour", "-----BEGIN PGP MESSAGE-----", 74, 0, 6},
        {"PgpBinary", "\xA8\x03PGP\xC1", 74, 0, 6},
        {"Xml", "<?xml", 82, 0, 1},
        {"Rtf", "{\\rtf", 12, 0, 1},
        {"Pdf", "%PDF-1", 61, 0, 1},
        {"WordPerfectAnywhere", "..WPC", 19, 0, 1},
        {"WordPerfectHead", "\xCB\x0A\x01", 19, 0, 1},
        {"Eps", "%!PS-Adobe-3.0 EPSF", 6, 16, 1},
        {"PostScript", "%!", 16, 0, 1},
        {"Pst", "!BDN", 92, 0, 1},
        {"Binary", "MZ", 103, 0, 6},
        {"MsWrite", "\x31\xBE", 104, 0, 1},
        {"Dbx", "\xCF\xAD\x12\xFE", 105, 0, 1},
        {"Ole", ole8, 111, 13, 6},
        {"WordAnywhere", "..\xD0\xCF\x11\xE0", 13, 0, 6},
        {"WordHead", "\xDB\xA5", 13, 0, 6},
        {"Docuworks", "\x60\x0E\x82\x01", 115, 0, 6},
        {"Kiri", "\0\x41\0\0\0\0\0\0"s, 117, 0, 6},
        {"Sas", std::string(12, '\0') + "\xC2\xEA\x81\x60\xB3\x14\x11\xCF\xBD\x92\x08\0\x09\xC7\x31\x8C\x18\x1F\x10\x11\x22\x22"s,
         120, 0, 6},
        {"Dicom", Sized("", 132, 128, "DICM"), 126, 0, 6},
        {"GdsStream", "\0\x06\0\x02"s, 127, 0, 6},
        {"GdsOasis", "%SEMI-OASIS\r\n", 127, 0, 6},
    };
}

class SnifferSignature : public ::testing::TestWithParam<SignatureCase> {};

// Each row is run whole and with its last byte cut off, so a signature accepted too early fails as
// surely as one missed.
TEST_P(SnifferSignature, FoundAtItsLengthAndNotOneByteShort)
{
    const SignatureCase& c = GetParam();
    SniffResult found = SniffBytes(c.bytes);
    EXPECT_EQ(static_cast<int32_t>(found.type), c.code);
    EXPECT_EQ(found.fileClass, c.fileClass);
    SniffResult shorter = SniffBytes(c.bytes.substr(0, c.bytes.size() - 1));
    EXPECT_EQ(static_cast<int32_t>(shorter.type), c.shortCode);
}

INSTANTIATE_TEST_SUITE_P(Rows, SnifferSignature, ::testing::ValuesIn(SignatureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sniffer, TranslationAndNameTables)
{
    int mapped = 0, withoutCode = 0;
    // The range has 47 codes: 44 map to a file type, 2 give -1, and the remaining one gives 0 and
    // is counted by neither branch.
    for (uint32_t code = 10000; code <= 10046; ++code) {
        const int32_t fileType = MapSniffTypeToEngineType(code);
        if (fileType < 0)
            ++withoutCode;
        else if (fileType > 0) {
            ++mapped;
            EXPECT_STRNE(GetFileTypeCodeName(fileType), "") << code;
        }
    }
    EXPECT_EQ(mapped, 44);
    EXPECT_EQ(withoutCode, 2);
    EXPECT_EQ(MapSniffTypeToEngineType(9999), -1);
    EXPECT_EQ(MapSniffTypeToEngineType(10047), -1);
    EXPECT_STREQ(GetSniffTypeName(10042), "");
    EXPECT_STREQ(GetSniffTypeName(10047), "");
    EXPECT_STREQ(GetSniffTypeName(10032), "QJ_KV_FILE_TYPE_AUTOCAD_DWG");
    EXPECT_STREQ(FileTypeSniffer::TypeName(10024, 7), "QJ_KV_FILE_TYPE_ZIP");
    EXPECT_STREQ(GetFileTypeCodeName(44), "QJ_FILE_TYPE_AUTOCAD");
    EXPECT_STREQ(GetFileTypeCodeName(0), "");
    EXPECT_STREQ(GetFileTypeCodeName(81), "");
}

TEST(Sniffer, NotReadyRefusesAndLeavesTheRecord)
{
    FileTypeSniffer sniffer;
    SniffResult result{4, 87};
    const std::string data = "PK\x03\x04";
    EXPECT_EQ(sniffer.SniffMedia(&result, reinterpret_cast<const uint8_t*>(data.data()), 1, 4), -1);
    EXPECT_EQ(sniffer.SniffPath(&result, "/nonexistent", 2), -1);
    EXPECT_EQ(result.fileClass, 4u);
    EXPECT_EQ(result.type, 87u);
    sniffer.Init();
    EXPECT_EQ(sniffer.SniffPath(&result, "", 2), -1);
    sniffer.Uninit();
    // The CAD search does not look at the flag.
    std::string cad = "xxIGES..SolidWorks";
    EXPECT_EQ(sniffer.ScanCadSignatures(&result, reinterpret_cast<const uint8_t*>(cad.data()), 1,
                                        static_cast<uint32_t>(cad.size())),
              0);
    EXPECT_EQ(result.type, 112u);
}

TEST(Sniffer, TarNeedsItsMagicInTheDataButAFileHeadReachesIt)
{
    const std::string dir = qxtest_ScratchDir("sniff_tar");
    // The magic belongs at bytes 257 to 261. With 261 bytes it lacks its last letter and the data
    // isn't a tar; appending r completes it.
    std::string tar(261, 'a');
    tar.replace(257, 4, "usta");
    tar += "r";  // 262 bytes: the magic complete
    EXPECT_EQ(SniffBytes(tar.substr(0, 261)).type, 0u);
    const std::string path = dir + "/short.tar";
    qxtest_WriteFile(path, tar);
    Ready r;
    SniffResult result{0, 0};
    ASSERT_EQ(r.sniffer.SniffPath(&result, path.c_str(), 2), 0);
    EXPECT_EQ(result.type, 60u);
    EXPECT_EQ(result.fileClass, 3u);
    // A missing file: -5, and the caller's type is translated.
    SniffResult missing{0, 37};
    EXPECT_EQ(r.sniffer.SniffPath(&missing, (dir + "/none").c_str(), 2), -5);
    EXPECT_EQ(static_cast<int32_t>(missing.type), -1);
    // SniffMedia with media type 2 reads the path in the data.
    SniffResult byMedia{0, 0};
    ASSERT_EQ(r.sniffer.SniffMedia(&byMedia, reinterpret_cast<const uint8_t*>(path.c_str()), 2, 0), 0);
    EXPECT_EQ(byMedia.type, 60u);
}

TEST(Sniffer, DxfWithACommentGroupIsRejected)
{
    // The same drawing start is accepted in the next check; the comment group 999 in front is what
    // makes the difference.
    EXPECT_EQ(SniffBytes("999\r\nmade by hand\r\n  0\r\nSECTION\r\n  2\r\nHEADER\r\n").type, 0u);
    EXPECT_EQ(SniffBytes("  0\r\nSECTION\r\n  2\r\nHEADER\r\n  9\r\n").type, 44u);
    EXPECT_EQ(SniffBytes("%!PS-Adobe-2.0\n").type, 16u);
    EXPECT_EQ(SniffBytes("%!PS-Adobe-3.0 EPSF-3.0\n").type, 6u);
}

// Lays out the byte pattern the rights check looks for, at fixed places in 2400 bytes; with intact
// false one letter is damaged and the rest stays the same.
std::string RightsProtected(bool intact)
{
    std::string data(2400, '\0');
    // 0x3C is 60, the byte length of the 30-character name once it is in UTF-16.
    data.replace(2048, 4, "\x3C\0\0\0"s);
    data.replace(2052, 60, Utf16("Microsoft.Container.DataSpaces"));
    const std::string tail = "\0\0\0\0\x16\0\0\0\x09\0"s + Utf16("DRMContent") + "\0\0\x1A\0\0\0\x09\0"s +
                             Utf16("DRMDataSpace") + "\0\0"s;
    // The tail is 10 + 20 + 8 + 24 + 2 = 64 bytes and its last byte is 2255, which is why 2256
    // bytes are the minimum tested below.
    data.replace(2192, tail.size(), tail);
    // 2192 + 38 is the first byte of DRMDataSpace, so its D becomes an X.
    if (!intact)
        data[2230] = 'X';
    return data;
}

TEST(Sniffer, RightsProtectionOnlyForOfficeCallerTypes)
{
    // For these three caller types the rights check runs, and a hit gives class 5 with no file
    // type code.
    for (uint32_t caller : {87u, 22u, 13u}) {
        SniffResult r = SniffBytes(RightsProtected(true), caller);
        EXPECT_EQ(r.fileClass, 5u) << caller;
        EXPECT_EQ(static_cast<int32_t>(r.type), -1) << caller;
        SniffResult damaged = SniffBytes(RightsProtected(false), caller);
        EXPECT_EQ(damaged.fileClass, 0u) << caller;
    }
    // The archive test does not run for those callers.
    EXPECT_EQ(SniffBytes("PK\x03\x04", 87).type, 0u);
    EXPECT_EQ(SniffBytes(RightsProtected(true), 0).fileClass, 0u);
    // At least 2256 bytes are needed.
    EXPECT_EQ(SniffBytes(RightsProtected(true).substr(0, 2255), 22).fileClass, 0u);

    const std::string dir = qxtest_ScratchDir("sniff_rights");
    qxtest_WriteFile(dir + "/doc", RightsProtected(true));
    Ready ready;
    SniffResult byPath{0, 13};
    ASSERT_EQ(ready.sniffer.SniffPath(&byPath, (dir + "/doc").c_str(), 2), 0);
    EXPECT_EQ(byPath.fileClass, 5u);
}

std::string CadSignatureAt(size_t size, size_t at, const std::string& sig)
{
    std::string data(size, 'x');
    data.replace(at, sig.size(), sig);
    return data;
}

struct CadCase {
    const char* name;
    size_t at;
};

class SnifferCad : public ::testing::TestWithParam<CadCase> {};

TEST_P(SnifferCad, FoundInMemoryAndInAFile)
{
    // The signature takes 42 bytes, two for each of its 21 letters, and is the only one in the
    // data, so missing it at a chunk border leaves the type at 0.
    const std::string data = CadSignatureAt(600000, GetParam().at, Utf16("SolidWorksInformation"));
    FileTypeSniffer sniffer;
    SniffResult r{};
    ASSERT_EQ(sniffer.ScanCadSignatures(&r, reinterpret_cast<const uint8_t*>(data.data()), 1,
                                        static_cast<uint32_t>(data.size())),
              0);
    EXPECT_EQ(r.type, 112u);
    EXPECT_EQ(r.fileClass, 6u);
    const std::string dir = qxtest_ScratchDir("sniff_cad");
    qxtest_WriteFile(dir + "/part", data);
    SniffResult f{};
    ASSERT_EQ(sniffer.ScanCadSignatures(&f, reinterpret_cast<const uint8_t*>((dir + "/part").c_str()), 2, 0), 0);
    EXPECT_EQ(f.type, 112u);
}

// The middle three offsets start 10 bytes before 262144, 266240 and 528384, so the 42 bytes lie
// across each border and a search that treats chunks separately would miss them. The last one,
// 599958, ends exactly at the end of the data.
INSTANTIATE_TEST_SUITE_P(Offsets, SnifferCad,
                         ::testing::Values(CadCase{"Start", 0}, CadCase{"BeforeFirstChunkEnd", 262144 - 10},
                                           CadCase{"StraddlesFirstFill", 266230},
                                           CadCase{"StraddlesSecondFill", 266240 + 262144 - 10},
                                           CadCase{"AtTheEnd", 600000 - 42}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sniffer, CadVariants)
{
    FileTypeSniffer sniffer;
    auto scan = [&](const std::string& data) {
        SniffResult r{9, 9};
        EXPECT_EQ(sniffer.ScanCadSignatures(&r, reinterpret_cast<const uint8_t*>(data.data()), 1,
                                            static_cast<uint32_t>(data.size())),
                  0);
        return r.type;
    };
    EXPECT_EQ(scan("ab" + Utf16("UG_PART")), 113u);
    // IGES alone isn't enough; it takes SolidWorks along with it to give 112.
    EXPECT_EQ(scan("abIGES and more"), 0u);
    EXPECT_EQ(scan("abIGES by SolidWorks"), 112u);
    EXPECT_EQ(scan("nothing here"), 0u);
    SniffResult r{};
    EXPECT_EQ(sniffer.ScanCadSignatures(&r, reinterpret_cast<const uint8_t*>("/nonexistent/cad"), 2, 0), -5);
}

// The slow reference for the case-blind search: it tries the starts in order and returns the first
// match as text, or "none". Just A to Z are folded, so bytes such as 0xC3 compare as they are.
std::string NaiveFolded(const std::string& text, const std::string& pattern)
{
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    // Adding on the left avoids text.size() - pattern.size(), which would wrap when the pattern is
    // longer.
    for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < pattern.size() && fold(text[i + j]) == fold(pattern[j]))
            ++j;
        if (j == pattern.size())
            return std::to_string(i);
    }
    return "none";
}

TEST(Sniffer, BoyerMooreEqualsMemmemAndANaiveFoldedSearch)
{
    std::mt19937 random(31);
    // Few letters in both cases make partial and repeated matches frequent; 0xC3 is a byte that is
    // negative as a signed char.
    const std::string alphabet = "abAB\x01\xC3Zz";
    for (int round = 0; round < 10000; ++round) {
        const size_t textLength = random() % 200;
        const size_t patternLength = 3 + random() % 6;
        std::string text, pattern;
        for (size_t i = 0; i < textLength; ++i)
            text += alphabet[random() % alphabet.size()];
        // The length test comes first: with a text one byte shorter than the pattern the divisor
        // below would be 0. About half of the long enough texts get a pattern cut from themselves,
        // so hits are common.
        if (textLength >= patternLength && random() % 2) {
            pattern = text.substr(random() % (textLength - patternLength + 1), patternLength);
            // Some lower-case letters are raised, so a pattern may match folded but not exactly.
            for (char& c : pattern)
                if (random() % 3 == 0 && c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 32);
        } else {
            for (size_t i = 0; i < patternLength; ++i)
                pattern += alphabet[random() % alphabet.size()];
        }
        for (uint8_t exact : {1, 0}) {
            SearchPattern p;
            ASSERT_EQ(InitSearchPattern(reinterpret_cast<const uint8_t*>(pattern.data()),
                                        static_cast<uint32_t>(pattern.size()), exact, &p),
                      0);
            SearchResult found{};
            ASSERT_EQ(BoyerMooreSearch(reinterpret_cast<const uint8_t*>(text.data()),
                                       static_cast<uint32_t>(text.size()), &p, &found),
                      0);
            // InitSearchPattern hands over allocated bytes; they are freed before the comparison,
            // because a failed ASSERT leaves the test at once.
            std::free(p.bytes);
            std::string expected;
            if (exact) {
                // memmem returns the first occurrence, so the search must report the first one
                // too.
                const void* hit = memmem(text.data(), text.size(), pattern.data(), pattern.size());
                expected = hit ? std::to_string(static_cast<const char*>(hit) - text.data()) : "none";
            } else {
                expected = NaiveFolded(text, pattern);
            }
            const std::string got = found.status == 0 ? std::to_string(found.offset) : "none";
            ASSERT_EQ(got, expected) << "round " << round << " exact " << int(exact);
        }
    }
    // Under three bytes nothing is found.
    SearchPattern two;
    // A two-byte pattern is accepted, and the search returns 0; the miss shows in status alone.
    ASSERT_EQ(InitSearchPattern(reinterpret_cast<const uint8_t*>("ab"), 2, 1, &two), 0);
    SearchResult found{};
    EXPECT_EQ(BoyerMooreSearch(reinterpret_cast<const uint8_t*>("xxabxx"), 6, &two, &found), 0);
    EXPECT_EQ(found.status, -1);
    std::free(two.bytes);
}

TEST(Sniffer, ReadFileHead)
{
    const std::string dir = qxtest_ScratchDir("sniff_head");
    qxtest_WriteFile(dir + "/f", "hello");
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    // 298 is an upper limit: a shorter file succeeds and length tells how much was read.
    ASSERT_EQ(ReadFileHead((dir + "/f").c_str(), &buffer, &length, 298), 0);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "hello");
    EXPECT_EQ(buffer[298], 0);
    std::free(buffer);
    // A null path gives -1, while a file that doesn't exist gives -5.
    EXPECT_EQ(ReadFileHead(nullptr, &buffer, &length, 298), -1);
    EXPECT_EQ(ReadFileHead((dir + "/none").c_str(), &buffer, &length, 298), -5);
    EXPECT_EQ(ReadFileHead(dir.c_str(), &buffer, &length, 298), -5);  // a folder reads with an error
}

struct ToolCase {
    const char* name;
    const char* kind;  // qxtest_MakeArchive kind
    int32_t code;
};

class SnifferTools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(SnifferTools, ArchivesMadeByDebianToolsGetTheKindFileSays)
{
    const ToolCase& c = GetParam();
    if (!qxtest_HaveTool("file") || !qxtest_HaveTool("python3"))
        GTEST_SKIP() << "file or python3 missing";
    const std::string dir = qxtest_ScratchDir("sniff_tools");
    const std::string path = dir + "/archive." + c.kind;
    ASSERT_TRUE(qxtest_MakeArchive(c.kind, path, {{"a.txt", "some text\n"}, {"b.txt", "more text\n"}}));
    Ready r;
    SniffResult result{0, 0};
    ASSERT_EQ(r.sniffer.SniffPath(&result, path.c_str(), 2), 0);
    EXPECT_EQ(static_cast<int32_t>(result.type), c.code);
    EXPECT_EQ(result.fileClass, 3u);
    const std::string mime = qxtest_Run("file -b --mime-type " + qxtest_Quote(path));
    // Any other code means zip here, 37 being the sole one left in the list of cases.
    const char* expected = c.code == 106   ? "application/x-7z-compressed"
                           : c.code == 108 ? "application/x-bzip2"
                           : c.code == 51  ? "application/x-cpio"
                           : c.code == 59  ? "application/gzip"
                           : c.code == 60  ? "application/x-tar"
                                           : "application/zip";
    EXPECT_EQ(mime, std::string(expected) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SnifferTools,
                         ::testing::Values(ToolCase{"SevenZip", "7z", 106}, ToolCase{"Bzip2", "bz2", 108},
                                           ToolCase{"Cpio", "cpio", 51}, ToolCase{"Gzip", "gz", 59},
                                           ToolCase{"Tar", "tar", 60}, ToolCase{"Zip", "zip", 37}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sniffer, AnOle2FileWrittenByLibgsfIsTheCompoundFileThatFileSays)
{
    if (!qxtest_HaveTool("file"))
        GTEST_SKIP() << "file is not installed";
    const std::string dir = qxtest_ScratchDir("sniff_gsf");
    const std::string path = dir + "/store.ole";
    // The second stream is longer than 4096 bytes, the usual limit for small streams, so the
    // container holds both kinds of stream.
    ASSERT_TRUE(qxtest_MakeOle(path, {{"Contents", "some text\n"}, {"More", std::string(5000, 'x')}}));
    EXPECT_EQ(qxtest_Run("file -b --mime-type " + qxtest_Quote(path)), "application/x-ole-storage\n");
    Ready r;
    SniffResult byPath{0, 0};
    ASSERT_EQ(r.sniffer.SniffPath(&byPath, path.c_str(), 2), 0);
    // 111 is the general compound file; neither the Visio row's 91 nor the 13 of the shorter
    // signature may win.
    EXPECT_EQ(static_cast<int32_t>(byPath.type), 111);
    EXPECT_EQ(byPath.fileClass, 6u);
    const SniffResult inMemory = SniffBytes(qxtest_ReadFile(path));
    EXPECT_EQ(static_cast<int32_t>(inMemory.type), 111);
    EXPECT_EQ(inMemory.fileClass, 6u);
}

}  // namespace
