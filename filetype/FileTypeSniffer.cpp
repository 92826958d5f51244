/*
 * Recognises a file type by comparing bytes with fixed signatures and reports a class plus a code.
 * SniffPath and SniffMedia end in RunChain, which tries one test after another until the first
 * hit, or runs the rights test alone when the caller's type asks for it, and then translates the
 * sniff code into a file type code. ScanCadSignatures is a separate route that searches the full
 * content window by window. The type field of the result is input as well as output for the first
 * two, so it must be set anew before each call.
 */
#include "filetype/FileTypeSniffer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// One sniff code's row. fileTypeCode is -1 where no engine code exists, and a null codeName keeps
// the row out of the reverse lookup in GetFileTypeCodeName.
struct SniffCodeRow {
    const char* name;
    int32_t fileTypeCode;
    const char* codeName;
};

// Indexed by sniff code - 10000.
constexpr SniffCodeRow kSniffCodes[] = {
    {"QJ_KV_FILE_TYPE_UNKNOWN", 0, nullptr},
    {"QJ_KV_FILE_TYPE_PGP", 74, "QJ_FILE_TYPE_PGP"},
    {"QJ_KV_FILE_TYPE_XML", 82, "QJ_FILE_TYPE_XML"},
    {"QJ_KV_FILE_TYPE_MS_RTF", 12, "QJ_FILE_TYPE_MS_RTF"},
    {"QJ_KV_FILE_TYPE_PDF", 61, "QJ_FILE_TYPE_PDF"},
    {"QJ_KV_FILE_TYPE_WP", 19, "QJ_FILE_TYPE_WORDPERFECT"},
    {"QJ_KV_FILE_TYPE_EPS", 6, "QJ_FILE_TYPE_EPSF"},
    {"QJ_KV_FILE_TYPE_PS", 16, "QJ_FILE_TYPE_POSTSCRIPT"},
    {"QJ_KV_FILE_TYPE_MS_PST", 92, "QJ_FILE_TYPE_MS_OUTLOOKPST"},
    {"QJ_KV_FILE_TYPE_BINARY", 103, "QJ_FILE_TYPE_BINARY"},
    {"QJ_KV_FILE_TYPE_MS_WRITE", 104, "QJ_FILE_TYPE_MS_WRITE"},
    {"QJ_KV_FILE_TYPE_MS_DBX", 105, "QJ_FILE_TYPE_MS_DBX"},
    {"QJ_KV_FILE_TYPE_MS_OLE", 111, "QJ_FILE_TYPE_OLE"},
    {"QJ_KV_FILE_TYPE_MS_WORD", 13, "QJ_FILE_TYPE_MS_WORD"},
    {"QJ_KV_FILE_TYPE_7Z", 106, "QJ_FILE_TYPE_7Z"},
    {"QJ_KV_FILE_TYPE_ARJ", 107, "QJ_FILE_TYPE_ARJ"},
    {"QJ_KV_FILE_TYPE_BZ2", 108, "QJ_FILE_TYPE_BZ2"},
    {"QJ_KV_FILE_TYPE_CPIO", 51, "QJ_FILE_TYPE_CPIO"},
    {"QJ_KV_FILE_TYPE_GZ", 59, "QJ_FILE_TYPE_GZ"},
    {"QJ_KV_FILE_TYPE_JAR", -1, nullptr},
    {"QJ_KV_FILE_TYPE_RAR", 96, "QJ_FILE_TYPE_RAR"},
    {"QJ_KV_FILE_TYPE_RPM", 109, "QJ_FILE_TYPE_RPM"},
    {"QJ_KV_FILE_TYPE_TAR", 60, "QJ_FILE_TYPE_TAR"},
    {"QJ_KV_FILE_TYPE_Z", 58, "QJ_FILE_TYPE_COMPRESS"},
    {"QJ_KV_FILE_TYPE_ZIP", 37, "QJ_FILE_TYPE_ZIP"},
    {"QJ_KV_FILE_TYPE_CHM", 110, "QJ_FILE_TYPE_CHM"},
    {"QJ_KV_FILE_TYPE_LZH", 98, "QJ_FILE_TYPE_LZH"},
    {"QJ_KV_FILE_TYPE_ARC_PAK", 39, "QJ_FILE_TYPE_ARC_PAK_ARCHIVE"},
    {"QJ_KV_FILE_TYPE_SOLIDWORKS", 112, "QJ_FILE_TYPE_SOLIDWORKS"},
    {"QJ_KV_FILE_TYPE_UG_PART", 113, "QJ_FILE_TYPE_UG_PART"},
    {"QJ_KV_FILE_TYPE_CATPART", 114, "QJ_FILE_TYPE_CATPART"},
    {"QJ_KV_FILE_TYPE_VISIO", 91, "QJ_FILE_TYPE_MS_VISIO"},
    {"QJ_KV_FILE_TYPE_AUTOCAD_DWG", 75, "QJ_FILE_TYPE_AUTODESK_DWG"},
    {"QJ_KV_FILE_TYPE_AUTOCAD_DXF", 44, "QJ_FILE_TYPE_AUTOCAD"},
    {"QJ_KV_FILE_TYPE_PROE", 129, "QJ_FILE_TYPE_PROE"},
    {"QJ_KV_FILE_TYPE_ROMAX", 130, "QJ_FILE_TYPE_ROMAX"},
    {"QJ_KV_FILE_TYPE_DOCUWORKS", 115, "QJ_FILE_TYPE_DOCUWORKS"},
    {"QJ_KV_FILE_TYPE_KIRI", 117, "QJ_FILE_TYPE_KIRI"},
    {"QJ_KV_FILE_TYPE_SAS", 120, "QJ_FILE_TYPE_SAS"},
    {"QJ_KV_FILE_TYPE_DICOM", 126, "QJ_FILE_TYPE_DICOM"},
    {"QJ_KV_FILE_TYPE_GDS", 127, "QJ_FILE_TYPE_GDS"},
    {"QJ_KV_FILE_TYPE_DBF", 45, "QJ_FILE_TYPE_DBASE"},
    {"", -1, nullptr},
    {"QJ_KV_FILE_TYPE_ATTR", 132, "QJ_FILE_TYPE_ATTR"},
    {"QJ_KV_FILE_TYPE_SGFX", 133, "QJ_FILE_TYPE_SGFX"},
    {"QJ_KV_FILE_TYPE_SSHT", 134, "QJ_FILE_TYPE_SSHT"},
    {"QJ_KV_FILE_TYPE_CDB", 135, "QJ_FILE_TYPE_CDB"},
};
// Pins the row count to the codes 10000 to 10046. It does not check the order: a row inserted in
// the middle while another is dropped would pass and shift the meaning of the codes between them.
static_assert(std::size(kSniffCodes) == 47);

// The rights-protection test's file type code; it has no translation.
constexpr uint32_t kRightsProtected = 81;

using Bytes = std::string_view;

// Borrowed view of the bytes under test; it neither owns nor frees them. Tests that index p
// directly must check n first, while At does its own bounds check.
struct Data {
    const uint8_t* p;
    uint32_t n;
    bool At(uint32_t offset, Bytes sig) const
    {
        // offset <= n is tested before the subtraction, which would otherwise wrap. With n = 5, a
        // 3-byte signature at offset 2 passes (3 <= 3) and at offset 3 fails (3 <= 2).
        return offset <= n && sig.size() <= n - offset && std::memcmp(p + offset, sig.data(), sig.size()) == 0;
    }
    // Searches the complete view, so the outcome depends on how much was loaded: the head alone
    // for a file, the full block for memory input.
    bool Anywhere(Bytes sig) const
    {
        return ContainsBytes(p, static_cast<int32_t>(n), reinterpret_cast<const uint8_t*>(sig.data()),
                             static_cast<int32_t>(sig.size()));
    }
};

// One fixed signature: found when the bytes stand at the offset.
struct Signature {
    uint32_t offset;
    Bytes bytes;
    uint32_t code;
};

using namespace std::string_view_literals;

// Searched from the top, first match wins. The one-byte signature is the weakest and therefore
// stands last; higher up it would hide "-lh" at 2 or "ustar" at 257 in data that starts with the
// same byte. "ustar" ends at byte 262, inside the 298-byte head.
constexpr Signature kArchiveSignatures[] = {
    {0, "7z"sv, 10014},
    {0, "\x60\xEA"sv, 10015},
    {0, "BZh"sv, 10016},
    {0, "07070"sv, 10017},
    {0, "\x1F\x8B\x08"sv, 10018},
    {0, "JARCS"sv, 10019},
    {0, "Rar!"sv, 10020},
    {0, "\xED\xAB\xEE\xDB"sv, 10021},
    {0, "PK\x03\x04"sv, 10024},
    {0, "\x1F\x9D"sv, 10023},
    {0, "ITSF\x03"sv, 10025},
    {2, "-lh"sv, 10026},
    {257, "ustar"sv, 10022},
    {0, "\x1A"sv, 10027},
};

// Every test of the chain starts with this, so a miss leaves class 0 and the unknown code, which
// translates to 0. It also wipes the caller's type, so IsRightsCandidate has to be asked before
// any test runs.
void Clear(SniffResult* result)
{
    result->fileClass = 0;
    result->type = kSniffUnknown;
}

// Returns true so that a test can record its hit and report it in one statement.
bool Found(SniffResult* result, uint32_t fileClass, uint32_t code)
{
    result->fileClass = fileClass;
    result->type = code;
    return true;
}

bool ArchiveTest(const Data& d, SniffResult* r)
{
    Clear(r);
    for (const Signature& s : kArchiveSignatures)
        if (d.At(s.offset, s.bytes))
            return Found(r, 3, s.code);
    return false;
}

bool DrawingTest(const Data& d, SniffResult* r)
{
    Clear(r);
    // The length is spelled out because a view made from a bare char pointer ends at the first
    // NUL. That would leave an empty signature, which At accepts wherever the offset lies inside
    // the data.
    const Bytes zeros6("\0\0\0\0\0\0", 6);
    for (Bytes version : {"AC1012"sv, "AC1014"sv, "AC1015"sv}) {
        if (d.At(0, version) && d.At(6, zeros6) && d.At(12, "\x01"sv)) {
            if (d.Anywhere("\x95\xA0\x4E\x28\x99\x82\x1A\xE5\x5E\x41\xE0\x5F\x9D\x3A\x4D"sv))
                return Found(r, 6, 10032);
            // The version strings exclude one another, so once one has matched no later one can,
            // and the test gives up here.
            return false;
        }
    }
    for (Bytes version : {"AC1018"sv, "AC1021"sv}) {
        if (d.At(0, version) && d.At(6, Bytes("\0\0\0\0\0", 5))) {
            // More than 43 bytes makes p[12] readable and also covers the four bytes at 40 to 43.
            if (d.n > 43 && (d.p[12] == 0 || d.p[12] == 1 || d.p[12] == 3) && d.At(40, Bytes("\x80\0\0\0", 4)))
                return Found(r, 6, 10032);
            return false;
        }
    }
    return false;
}

// Compares only the ASCII letters and digits of the data with the expected text and skips all
// other bytes, so spacing and line ends do not matter. "  0\r\nSECTION\r\n  2\r\nHEADER" matches;
// the first differing letter or digit ends the test.
bool ExchangeTest(const Data& d, SniffResult* r)
{
    Clear(r);
    constexpr Bytes expected = "0SECTION2HEADER"sv;
    size_t matched = 0;
    for (uint32_t i = 0; i < d.n; ++i) {
        const uint8_t c = d.p[i];
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum)
            continue;
        if (c != static_cast<uint8_t>(expected[matched]))
            return false;
        // Returning at the full length keeps matched a valid index into expected on the next
        // round.
        if (++matched == expected.size())
            return Found(r, 6, 10033);
    }
    return false;
}

bool DbaseTest(const Data& d, SniffResult* r)
{
    Clear(r);
    // The checks below index up to byte 31 without At, so 32 bytes are the least they need.
    if (d.n < 32)
        return false;
    const uint8_t first = d.p[0];
    if (first != 0x03 && first != 0x30 && first != 0x31 && first != 0x32)
        return false;
    for (int i = 12; i <= 27; ++i)
        if (d.p[i] != 0)
            return false;
    // Read as signed, 0x80 and above become negative, so just 0 to 7 pass. Byte 29 is not looked
    // at.
    const auto b28 = static_cast<int8_t>(d.p[28]);
    if (b28 < 0 || b28 > 7 || d.p[30] != 0 || d.p[31] != 0)
        return false;
    return Found(r, 1, 10041);
}

// Matches several pieces at fixed offsets. The size floors of 50 and 60 bytes go beyond what At
// needs, so a shorter block is refused even if all its pieces match. Two of the layouts share
// sheetHead and differ in what follows; the one with the longer text is tried first.
bool FixedLayoutTests(const Data& d, SniffResult* r)
{
    Clear(r);
    const Bytes sheetHead("\x20\x11\x03\x14\0\0", 6);
    if (d.n >= 50 && d.At(0, "A 5 u mgc_sheet "sv) && d.At(28, ".03.c0.09."sv))
        return Found(r, 1, 10043);
    if (d.n >= 50 && d.At(0, sheetHead) && d.At(32, "Bed_stream\x11\x08\x11\x06\x11\x04"sv))
        return Found(r, 1, 10044);
    if (d.n >= 50 && d.At(0, sheetHead) && d.At(13, Bytes("\x14\0\0\0\0\x14\0\0", 8)) &&
        d.At(23, Bytes("\x14\0\0", 3)))
        return Found(r, 1, 10045);
    if (d.n >= 60 && d.At(0, "unix"sv) && d.At(16, Bytes("\x39\0\0\0\0\0", 6)) &&
        d.At(48, Bytes("\x7A\x65\0\0\0\0\0", 7)))
        return Found(r, 1, 10046);
    return false;
}

// Starts with the same eight bytes that DocumentTest checks on their own for 10012, so this longer
// header has to be compared before them.
constexpr char kVisioHeader[80] = {
    '\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    '\x3E', 0, '\x03', 0, '\xFE', '\xFF', '\x09', 0, '\x06', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, '\x10', 0, 0, 5, 0, 0, 0, 1, 0, 0, 0,
    '\xFE', '\xFF', '\xFF', '\xFF', 0, 0, 0, 0, 3, 0, 0, 0};

// The order carries meaning, with narrow signatures ahead of the wider ones that contain them: the
// 80-byte header before its first eight bytes, those before their first four found anywhere,
// "%!PS-Adobe-3.0 EPSF" before "%!". The "WPC" search looks beyond the start; placed higher, it
// would claim an RTF or PDF whose head merely contains those letters. With no match the cleared
// result stands.
void DocumentTest(const Data& d, SniffResult* r)
{
    Clear(r);
    if (d.At(0, Bytes(kVisioHeader, sizeof kVisioHeader)))
        Found(r, 6, 10031);
    else if (d.At(0, "#UGC:2"sv))
        Found(r, 6, 10034);
    else if (d.At(0, "b7350c7c-88cd-439d-94fa-244db8a4"sv))
        Found(r, 6, 10035);
    else if (d.At(0, "V5_CFV2"sv) || d.At(0, "V5_CFV1"sv))
        Found(r, 6, 10030);
    else if (d.At(0, "-----BEGIN PGP MESSAGE-----"sv) || d.At(0, "\xA8\x03PGP\xC1"sv))
        Found(r, 6, 10001);
    else if (d.At(0, "<?xml"sv))
        Found(r, 1, 10002);
    else if (d.At(0, "{\\rtf"sv))
        Found(r, 1, 10003);
    else if (d.At(0, "%PDF-1"sv))
        Found(r, 1, 10004);
    else if (d.Anywhere("WPC"sv) || d.At(0, "\xCB\x0A\x01"sv))
        Found(r, 1, 10005);
    else if (d.At(0, "%!PS-Adobe-3.0 EPSF"sv))
        Found(r, 1, 10006);
    else if (d.At(0, "%!"sv))
        Found(r, 1, 10007);
    else if (d.At(0, "!BDN"sv))
        Found(r, 1, 10008);
    else if (d.At(0, "MZ"sv))
        Found(r, 6, 10009);
    else if (d.At(0, "\x31\xBE"sv))
        Found(r, 1, 10010);
    else if (d.At(0, "\xCF\xAD\x12\xFE"sv))
        Found(r, 1, 10011);
    else if (d.At(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv))
        Found(r, 6, 10012);
    else if (d.Anywhere("\xD0\xCF\x11\xE0"sv) || d.At(0, "\xDB\xA5"sv))
        Found(r, 6, 10013);
    else if (d.At(0, "\x60\x0E\x82\x01"sv))
        Found(r, 6, 10036);
    else if (d.At(0, Bytes("\0\x41\0\0\0\0\0\0", 8)))
        Found(r, 6, 10037);
    else if (d.At(0, Bytes("\0\0\0\0\0\0\0\0\0\0\0\0\xC2\xEA\x81\x60\xB3\x14\x11\xCF\xBD\x92\x08\0\x09\xC7\x31\x8C"
                           "\x18\x1F\x10\x11\x22\x22",
                           34)))
        Found(r, 6, 10038);
    else if (d.At(128, "DICM"sv))
        Found(r, 6, 10039);
    else if (d.At(0, Bytes("\0\x06\0\x02", 4)) || d.At(0, "%SEMI-OASIS\r\n"sv))
        Found(r, 6, 10040);
}

// Widens ASCII by putting a zero after each character. out must hold twice the text's size, and
// the returned view points into it, so it is good only until that buffer is written again.
std::string_view Utf16Le(std::string_view ascii, char* out)
{
    for (size_t i = 0; i < ascii.size(); ++i) {
        out[2 * i] = ascii[i];
        out[2 * i + 1] = 0;
    }
    return {out, 2 * ascii.size()};
}

void RightsProtectionTest(const Data& d, SniffResult* r)
{
    Clear(r);
    // 2256 is the end of the last piece compared, two bytes at 2254.
    if (d.n < 2256)
        return;
    // The longest name has 30 characters and takes 60 bytes. One buffer serves all names because
    // each At finishes comparing before the next Utf16Le call overwrites it.
    char wide[64];
    const bool dataSpaces = d.At(2048, Bytes("\x3C\0\0\0", 4)) &&
                            d.At(2052, Utf16Le("Microsoft.Container.DataSpaces", wide));
    if (!dataSpaces)
        return;
    // The pieces join without gaps: 10 bytes from 2192 reach 2202, 20 bytes of name reach 2222, 8
    // more reach 2230, 24 bytes of name reach 2254. A changed length moves every offset after it.
    if (d.At(2192, Bytes("\0\0\0\0\x16\0\0\0\x09\0", 10)) && d.At(2202, Utf16Le("DRMContent", wide)) &&
        d.At(2222, Bytes("\0\0\x1A\0\0\0\x09\0", 8)) && d.At(2230, Utf16Le("DRMDataSpace", wide)) &&
        d.At(2254, Bytes("\0\0", 2)))
        Found(r, 5, kRightsProtected);
}

// Takes the caller's file type codes, not sniff codes. SniffFile asks it to choose the head size
// and RunChain to choose the test, so both see the same answer only while the type is untouched in
// between.
bool IsRightsCandidate(uint32_t type)
{
    return type == 87 || type == 22 || type == 13;
}

// May run only once per detection. A code already translated, such as 61, lies below 10000 and
// would become -1, stored as 0xFFFFFFFF. The rights code 81 takes that way too, so class 5 is what
// marks such a document.
void Translate(SniffResult* result)
{
    result->type = static_cast<uint32_t>(MapSniffTypeToEngineType(result->type));
}

uint8_t Fold(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
}

// Boyer-Moore over the last two pattern bytes; folding is done as bytes are
// read, so no copy of the pattern is made.
bool FindPattern(const uint8_t* text, uint32_t textLength, const uint8_t* pattern, uint32_t m, bool fold,
                 uint32_t* offset)
{
    // Short patterns are refused because the loops below work with the last two pattern bytes and
    // a separate first one. This also keeps m - 1 and m - 2 from wrapping.
    if (m < 3 || m > textLength)
        return false;
    auto p = [&](uint32_t i) { return fold ? Fold(pattern[i]) : pattern[i]; };
    auto at = [&](uint32_t i) { return fold ? Fold(text[i]) : text[i]; };
    // Shift tables for the text bytes under the last pattern byte (first) and the one before it
    // (second). A byte missing from the pattern allows the largest shift.
    uint32_t first[256], second[256];
    for (int c = 0; c < 256; ++c) {
        first[c] = m;
        second[c] = m - 1;
    }
    // Later positions overwrite earlier ones, so the rightmost occurrence wins and the shift stays
    // small enough. For "abcd", first becomes a=3, b=2 and then c=1 below, while second holds a=2,
    // b=1 and 3 for all others.
    for (uint32_t i = 0; i + 2 < m; ++i) {
        first[p(i)] = m - 1 - i;
        second[p(i)] = m - 2 - i;
    }
    first[p(m - 2)] = 1;
    const uint8_t last = p(m - 1), beforeLast = p(m - 2), head = p(0);
    // pos is the text index under the last pattern byte. It has 64 bits so that adding a shift
    // near the top of the 32-bit range cannot wrap and restart the search.
    for (uint64_t pos = m - 1; pos < textLength;) {
        const uint8_t c1 = at(static_cast<uint32_t>(pos));
        const uint8_t c2 = at(static_cast<uint32_t>(pos - 1));
        const uint32_t start = static_cast<uint32_t>(pos - m + 1);
        // Three cheap comparisons filter out most positions before the inner loop checks the bytes
        // between.
        if (c1 == last && c2 == beforeLast && at(start) == head) {
            uint32_t i = 1;
            while (i + 1 < m && at(start + i) == p(i))
                ++i;
            if (i + 1 >= m) {
                *offset = start;
                return true;
            }
        }
        // Neither shift can jump over a match, so the larger is taken, and both are at least 1, so
        // the loop ends. "abcd" in "xxbcabcd" goes from 3 to 4 to 7 and is found at offset 4.
        pos += first[c1] > second[c2] ? first[c1] : second[c2];
    }
    return false;
}

bool Contains(const uint8_t* window, uint32_t length, Bytes sig)
{
    uint32_t offset = 0;
    return FindPattern(window, length, reinterpret_cast<const uint8_t*>(sig.data()), static_cast<uint32_t>(sig.size()),
                       false, &offset);
}

// Views into buffers on the stack of ScanCadSignatures, so they must not outlive that call.
struct CadSignatures {
    Bytes solidInfo;  // UTF-16LE
    Bytes ugPart;     // UTF-16LE
};

// The signatures in their order of precedence within one window.
bool CadWindowTest(const uint8_t* window, uint32_t length, const CadSignatures& sigs, SniffResult* r)
{
    if (Contains(window, length, sigs.solidInfo))
        return Found(r, 6, 10028);
    if (Contains(window, length, sigs.ugPart))
        return Found(r, 6, 10029);
    // Both words must stand in the same window; neither counts alone.
    if (Contains(window, length, "IGES"sv) && Contains(window, length, "SolidWorks"sv))
        return Found(r, 6, 10028);
    return false;
}

// Linux paths are bytes: every path is opened as it is.
FILE* OpenForRead(const char* path)
{
    return std::fopen(path, "rb");
}

}  // namespace

void CadScanConfig::Init(CadScanConfig& config, int kilobytes)
{
    // Zero or a negative size selects 64 KiB; 128 gives 131072 bytes.
    config.chunkSize = kilobytes > 0 ? static_cast<uint32_t>(kilobytes) * 1024u : 64u * 1024u;
    config.overlap = 4096;
}

void CadScanConfig::Clear(CadScanConfig& config)
{
    config.chunkSize = 0;
    config.overlap = 0;
}

int32_t MapSniffTypeToEngineType(uint32_t sniffCode)
{
    // The lower bound is checked first because the subtraction is unsigned. 10004 gives 61, 10019
    // gives -1 from its row, and anything outside the table gives -1 as well.
    if (sniffCode < kSniffUnknown || sniffCode - kSniffUnknown >= std::size(kSniffCodes))
        return -1;
    return kSniffCodes[sniffCode - kSniffUnknown].fileTypeCode;
}

const char* GetSniffTypeName(uint32_t code)
{
    // An empty name does not prove the code is out of range, since the row for 10042 has an empty
    // name too.
    if (code < kSniffUnknown || code - kSniffUnknown >= std::size(kSniffCodes))
        return "";
    return kSniffCodes[code - kSniffUnknown].name;
}

const char* GetFileTypeCodeName(int32_t code)
{
    // Rows without a code name are skipped, so 0 and -1 yield an empty string.
    for (const SniffCodeRow& row : kSniffCodes)
        if (row.codeName && row.fileTypeCode == code)
            return row.codeName;
    return "";
}

const char* FileTypeSniffer::TypeName(uint32_t code, int)
{
    return GetSniffTypeName(code);
}

FileTypeSniffer* SnifferAlloc()
{
    // Gives null when memory runs out instead of throwing. The new object is not ready until Init
    // is called.
    return new (std::nothrow) FileTypeSniffer();
}

void SnifferFree(FileTypeSniffer* sniffer)
{
    delete sniffer;
}

bool ContainsBytes(const uint8_t* data, int32_t length, const uint8_t* pattern, int32_t patternLength)
{
    // Turns negative lengths away before the casts below would make them huge.
    if (!data || !pattern || length <= 0 || patternLength <= 0 || patternLength > length)
        return false;
    return memmem(data, static_cast<size_t>(length), pattern, static_cast<size_t>(patternLength)) != nullptr;
}

int32_t InitSearchPattern(const uint8_t* bytes, uint32_t length, uint8_t exact, SearchPattern* out)
{
    out->exact = exact;
    out->length = length;
    // malloc(0) may return null, which would look like a failure, so an empty pattern gets one
    // byte.
    out->bytes = static_cast<uint8_t*>(std::malloc(length ? length : 1));
    if (!out->bytes) {
        out->length = 0;
        return -4;
    }
    if (length)
        std::memcpy(out->bytes, bytes, length);
    return 0;
}

int32_t BoyerMooreSearch(const uint8_t* text, uint32_t textLength, const SearchPattern* pattern, SearchResult* out)
{
    out->status = -1;
    out->offset = 0;
    // FindPattern writes the offset only on a hit, so a miss keeps the 0 set above.
    if (FindPattern(text, textLength, pattern->bytes, pattern->length, pattern->exact == 0, &out->offset))
        out->status = 0;
    return 0;
}

int32_t ReadFileHead(const char* path, uint8_t** buffer, uint32_t* length, uint32_t count)
{
    *buffer = nullptr;
    *length = 0;
    if (!path || !*path)
        return -1;
    // The count is widened before adding 1, and the extra zeroed byte leaves a NUL behind the
    // data.
    auto* head = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count) + 1, 1));
    if (!head)
        return -4;
    FILE* file = OpenForRead(path);
    if (!file) {
        std::free(head);
        return -5;
    }
    const size_t got = std::fread(head, 1, count, file);
    // A short read is normal for a small file and fails only with the error flag set, which must
    // be read before fclose. An empty file succeeds with length 0 and still hands over a buffer to
    // free.
    const bool failed = got < count && std::ferror(file);
    std::fclose(file);
    if (failed) {
        std::free(head);
        return -5;
    }
    *buffer = head;
    *length = static_cast<uint32_t>(got);
    return 0;
}

// Expects the caller's code in the type field and leaves a translated one. Each test that misses
// lets the next one run; DocumentTest comes last and its outcome stands.
void FileTypeSniffer::RunChain(SniffResult* result, const uint8_t* head, uint32_t length) const
{
    const Data d{head, length};
    if (IsRightsCandidate(result->type))
        RightsProtectionTest(d, result);
    else if (!ArchiveTest(d, result) && !DrawingTest(d, result) && !ExchangeTest(d, result) &&
             !DbaseTest(d, result) && !FixedLayoutTests(d, result))
        DocumentTest(d, result);
    Translate(result);
}

int32_t FileTypeSniffer::SniffFile(SniffResult* result, const char* path) const
{
    // The rights test is the only one that runs for its callers, and it reads further.
    const uint32_t count = IsRightsCandidate(result->type) ? kSniffRightsHeadSize : kSniffHeadSize;
    uint8_t* head = nullptr;
    uint32_t length = 0;
    const int32_t rc = ReadFileHead(path, &head, &length, count);
    if (rc != 0) {
        // The type is translated on failure too, so a caller's 13 comes back as 0xFFFFFFFF while
        // the class keeps its old value.
        Translate(result);
        return rc;
    }
    RunChain(result, head, length);
    std::free(head);
    return 0;
}

int32_t FileTypeSniffer::SniffPath(SniffResult* result, const char* path, uint32_t) const
{
    // Refused calls leave the result untouched, unlike a failed read in SniffFile.
    if (!IsReady() || !result || !path || !*path)
        return -1;
    return SniffFile(result, path);
}

int32_t FileTypeSniffer::SniffMedia(SniffResult* result, const uint8_t* data, uint32_t mediaType, uint32_t size) const
{
    if (!IsReady() || !result || !data)
        return -1;
    // Any media type but 2 means data is a block of size bytes, tested in place and in full.
    if (mediaType != 2) {
        RunChain(result, data, size);
        return 0;
    }
    return SniffFile(result, reinterpret_cast<const char*>(data));
}

int32_t FileTypeSniffer::ScanCadSignatures(SniffResult* result, const uint8_t* data, uint32_t, uint32_t size) const
{
    if (!result || !data)
        return -1;
    // Windows of chunk + overlap bytes, one a chunk after the other, so that a
    // signature across a chunk's end stands whole in the next window.
    constexpr uint32_t chunk = 256u * 1024u, overlap = 4096u;
    char wide[64];
    char wide2[16];
    const CadSignatures sigs{Utf16Le("SolidWorksInformation", wide), Utf16Le("UG_PART", wide2)};
    if (size != 0) {
        // A block is searched where it lies.
        Clear(result);
        // start has 64 bits so the sums cannot wrap. A block of 307200 bytes is searched as 0 to
        // 266240 and then 262144 to 307200.
        for (uint64_t start = 0;; start += chunk) {
            const uint64_t end = start + chunk + overlap < size ? start + chunk + overlap : size;
            if (CadWindowTest(data + start, static_cast<uint32_t>(end - start), sigs, result) || end == size)
                break;
        }
        Translate(result);
        return 0;
    }
    auto* buffer = static_cast<uint8_t*>(std::malloc(chunk + overlap));
    if (!buffer)
        return -4;
    Clear(result);
    FILE* file = OpenForRead(reinterpret_cast<const char*>(data));
    if (!file) {
        std::free(buffer);
        return -5;
    }
    int32_t rc = 0;
    uint32_t kept = 0;  // bytes carried over at the front
    for (;;) {
        // The first read fills the buffer; later ones leave room for the overlap already at its
        // front, so kept + want equals the buffer's size.
        const uint32_t want = kept ? chunk : chunk + overlap;
        const auto got = static_cast<uint32_t>(std::fread(buffer + kept, 1, want, file));
        if (got < want && std::ferror(file)) {
            rc = -5;
            break;
        }
        // Nothing new arrived, and the bytes kept at the front were already searched with the
        // window before.
        if (got == 0)
            break;
        const uint32_t filled = kept + got;
        if (CadWindowTest(buffer, filled, sigs, result) || got < want)
            break;
        // The buffer is full here, so its last 4096 bytes become the start of the next window. The
        // longest signature takes 42 bytes, far less than the overlap.
        std::memmove(buffer, buffer + filled - overlap, overlap);
        kept = overlap;
    }
    std::fclose(file);
    std::free(buffer);
    Translate(result);
    return rc;
}
