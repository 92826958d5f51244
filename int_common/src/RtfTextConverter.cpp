#include "int_common/src/RtfTextConverter.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>

#include "int_common/src/CharsetAlias.h"

// Steps back only when c is the byte just read, so pushing back the -1 of the end changes nothing
// and the buffer is never written to.
int CBufferedReader::ungetc(int c)
{
    if (begin && current > begin && c == static_cast<unsigned char>(current[-1])) {
        --current;
        return c;
    }
    return -1;
}

// Owns the FILE it was given, which lets ConvertFile return early without closing the input
// itself.
CFileReader::~CFileReader()
{
    if (file)
        std::fclose(file);
}

namespace {

using CW = CRtfTextConverter;

// Content under kDestSkip is still parsed, so its braces keep balancing; it is just not emitted.
enum : uint32_t { kDestNormal = 0, kDestSkip = 1 };
// Binary takes bytes raw, braces and line ends included; hex expects the two digits after \'.
enum : uint32_t { kInputNormal = 0, kInputBinary = 1, kInputHex = 2 };

bool isLetter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// Each row holds the keyword, default, always-default flag, kind and value. A property takes the
// default when no parameter came or the flag is 1: \b sets 1, \b0 sets 0, \qc gives 2. For
// kKindChar the value is the character emitted. Adding a row means raising the size here and in
// sortedControlWords, and its keyword must be unique.
const CRtfTextConverter::ControlWord CRtfTextConverter::kControlWords[78] = {
    {"b", 1, 0, kKindProp, kPropBold},
    {"u", 1, 0, kKindProp, kPropUnderline},
    {"i", 1, 0, kKindProp, kPropItalic},
    {"li", 0, 0, kKindProp, kPropLeftIndent},
    {"ri", 0, 0, kKindProp, kPropRightIndent},
    {"fi", 0, 0, kKindProp, kPropFirstIndent},
    {"cols", 1, 0, kKindProp, kPropColumns},
    {"sbknone", 0, 1, kKindProp, kPropBreakKind},
    {"sbkcol", 1, 1, kKindProp, kPropBreakKind},
    {"sbkeven", 2, 1, kKindProp, kPropBreakKind},
    {"sbkodd", 3, 1, kKindProp, kPropBreakKind},
    {"sbkpage", 4, 1, kKindProp, kPropBreakKind},
    {"pgnx", 0, 0, kKindProp, kPropPageNumberX},
    {"pgny", 0, 0, kKindProp, kPropPageNumberY},
    {"pgndec", 0, 1, kKindProp, kPropPageNumberFormat},
    {"pgnucrm", 1, 1, kKindProp, kPropPageNumberFormat},
    {"pgnlcrm", 2, 1, kKindProp, kPropPageNumberFormat},
    {"pgnucltr", 3, 1, kKindProp, kPropPageNumberFormat},
    {"pgnlcltr", 4, 1, kKindProp, kPropPageNumberFormat},
    {"qc", 2, 1, kKindProp, kPropJustification},
    {"ql", 0, 1, kKindProp, kPropJustification},
    {"qr", 1, 1, kKindProp, kPropJustification},
    {"qj", 3, 1, kKindProp, kPropJustification},
    {"paperw", 12240, 0, kKindProp, kPropPaperWidth},
    {"paperh", 15480, 0, kKindProp, kPropPaperHeight},
    {"margl", 1800, 0, kKindProp, kPropMarginLeft},
    {"margr", 1800, 0, kKindProp, kPropMarginRight},
    {"margt", 1440, 0, kKindProp, kPropMarginTop},
    {"margb", 1440, 0, kKindProp, kPropMarginBottom},
    {"pgnstart", 1, 1, kKindProp, kPropFirstPage},
    {"facingp", 1, 1, kKindProp, kPropFacingPages},
    {"landscape", 1, 1, kKindProp, kPropLandscape},
    {"par", 0, 0, kKindChar, '\n'},
    {"\n", 0, 0, kKindChar, '\n'},
    {"\r", 0, 0, kKindChar, '\n'},
    {"tab", 0, 0, kKindChar, '\t'},
    {"ldblquote", 0, 0, kKindChar, '"'},
    {"rdblquote", 0, 0, kKindChar, '"'},
    {"line", 0, 0, kKindChar, '\n'},
    {"bin", 0, 0, kKindSpecial, kSpecialBin},
    {"*", 0, 0, kKindSpecial, kSpecialSkip},
    {"'", 0, 0, kKindSpecial, kSpecialHex},
    {"author", 0, 0, kKindDest, 0},
    {"buptim", 0, 0, kKindDest, 0},
    {"colortbl", 0, 0, kKindDest, 0},
    {"comment", 0, 0, kKindDest, 0},
    {"creatim", 0, 0, kKindDest, 0},
    {"doccomm", 0, 0, kKindDest, 0},
    {"fonttbl", 0, 0, kKindDest, 0},
    {"footer", 0, 0, kKindDest, 0},
    {"footerf", 0, 0, kKindDest, 0},
    {"footerl", 0, 0, kKindDest, 0},
    {"footerr", 0, 0, kKindDest, 0},
    {"footnote", 0, 0, kKindDest, 0},
    {"ftncn", 0, 0, kKindDest, 0},
    {"ftnsep", 0, 0, kKindDest, 0},
    {"ftnsepc", 0, 0, kKindDest, 0},
    {"header", 0, 0, kKindDest, 0},
    {"headerf", 0, 0, kKindDest, 0},
    {"headerl", 0, 0, kKindDest, 0},
    {"headerr", 0, 0, kKindDest, 0},
    {"info", 0, 0, kKindDest, 0},
    {"keywords", 0, 0, kKindDest, 0},
    {"operator", 0, 0, kKindDest, 0},
    {"pict", 0, 0, kKindDest, 0},
    {"printim", 0, 0, kKindDest, 0},
    {"private1", 0, 0, kKindDest, 0},
    {"revtim", 0, 0, kKindDest, 0},
    {"rxe", 0, 0, kKindDest, 0},
    {"stylesheet", 0, 0, kKindDest, 0},
    {"subject", 0, 0, kKindDest, 0},
    {"tc", 0, 0, kKindDest, 0},
    {"title", 0, 0, kKindDest, 0},
    {"txe", 0, 0, kKindDest, 0},
    {"xe", 0, 0, kKindDest, 0},
    {"{", 0, 0, kKindChar, '{'},
    {"}", 0, 0, kKindChar, '}'},
    {"\\", 0, 0, kKindChar, '\\'},
};

// Maps the number given by \fcharset to a converter name. RunCharset resolves 0 and 1 through the
// code page before it gets to this table.
const CRtfTextConverter::FontCharset CRtfTextConverter::kFontCharsets[18] = {
    {0, "ANSI", "US-ASCII"},
    {1, "Default", "US-ASCII"},
    {2, "Symbol", "US-ASCII"},
    {128, "Shift Jis", "Shift_JIS"},
    {129, "Hangul", "korean"},
    {130, "Johab", "johab"},
    {134, "GB2312", "GBK"},
    {136, "Big5", "big5"},
    {161, "Greek", "greek"},
    {162, "Turkish", "iso-8859-9"},
    {177, "Hebrew", "iso-8859-8"},
    {178, "Arabic", "iso-8859-6"},
    {179, "Arabic Traditional", "iso-8859-6"},
    {180, "Arabic user", "iso-8859-6"},
    {181, "Hebrew user", "iso-8859-8"},
    {186, "Baltic", "iso-8859-4"},
    {204, "Russian", "windows-1251"},
    {238, "Eastern European", "latin2"},
};

// 1252 is Windows' Latin page: as ISO-8859-1 its 0x80-0x9F would become C1
// controls instead of the euro sign, curly quotes and dashes.
const CRtfTextConverter::CodePage CRtfTextConverter::kCodePages[24] = {
    {367, "US-ASCII"},   {819, "LATIN_1"},     {912, "ibm-912"},     {913, "ibm-913"},   {914, "ibm-914"},
    {915, "ibm-915"},    {1089, "ibm-1089"},   {4909, "ibm-4909"},   {916, "ibm-916"},   {920, "ibm-920"},
    {923, "ibm-923"},    {943, "Shift_JIS"},   {932, "Shift_JIS"},   {33722, "ibm-33722"}, {2022, "ISO_2022"},
    {1370, "ibm-1370"},  {950, "ibm-1373"},    {1386, "ibm-1386"},   {1383, "ibm-1383"}, {970, "ibm-970"},
    {1363, "korean"},    {936, "ibm-1386"},    {1252, "windows-1252"}, {1208, "UTF8"},
};

namespace {

// The control words sorted by keyword, for a binary search; the keywords
// are unique, so this finds what the search in table order finds.
const std::array<const CW::ControlWord*, 78>& sortedControlWords()
{
    // Built once, on the first call; the rows point into the static table, so they stay valid.
    static const auto sorted = [] {
        std::array<const CW::ControlWord*, 78> rows{};
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = &CW::kControlWords[i];
        std::sort(rows.begin(), rows.end(),
                  [](const CW::ControlWord* a, const CW::ControlWord* b) { return std::strcmp(a->keyword, b->keyword) < 0; });
        return rows;
    }();
    return sorted;
}

const CW::ControlWord* findControlWord(const char* keyword)
{
    const auto& rows = sortedControlWords();
    // lower_bound yields the first row not below the keyword, so an unknown word lands on its
    // successor or on the end, and equality still has to be checked.
    auto it = std::lower_bound(rows.begin(), rows.end(), keyword,
                               [](const CW::ControlWord* row, const char* k) { return std::strcmp(row->keyword, k) < 0; });
    return it != rows.end() && std::strcmp((*it)->keyword, keyword) == 0 ? *it : nullptr;
}

// Longest run converted in one piece: its UTF-8 form must fit a u32 count.
constexpr size_t kMaxRun = size_t(1) << 30;

} // namespace

CRtfTextConverter::CRtfTextConverter()
{
    Reset();
}

CRtfTextConverter::~CRtfTextConverter() = default;

// Page 932 gives Shift_JIS; a page without a row falls back to US-ASCII.
const char* CRtfTextConverter::CharsetOfCodePage(int32_t cp)
{
    for (const CodePage& row : kCodePages)
        if (row.codePage == cp)
            return row.charset;
    return "US-ASCII";
}

// Binary search by number, which relies on SortFonts having run. Only an empty table gives -1; an
// absent number yields the row where the search ends: with fonts 0, 2 and 5, asking for 3 moves
// low to the last row and returns the charset of 5.
int32_t CRtfTextConverter::CharsetOfFont(int32_t f) const
{
    if (fonts.empty())
        return -1;
    int32_t low = 0;
    int32_t high = static_cast<int32_t>(fonts.size()) - 1;
    while (low < high) {
        const int32_t middle = (low + high) / 2;
        if (fonts[middle].number == f)
            return fonts[middle].charset;
        if (fonts[middle].number < f)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return fonts[low].charset;
}

void CRtfTextConverter::Reset()
{
    depth = 0;
    destination = kDestNormal;
    input = kInputNormal;
    chr = {};
    para = {};
    sect = {};
    doc = {};
    groups.clear();
    binaryCount = 0;
    longParam = 0;
    skipIfUnknown = 0;
    outFile = nullptr;
    toFile = 0;
    run.clear();
    // 0 stands for no declared page, just as -1 in the charset fields below stands for no chosen
    // font; RunCharset tests for both.
    codePage = 0;
    fontTableSeen = 0;
    inFontTable = 0;
    fonts.clear();
    selectedCharset = -1;
    currentCharset = -1;
    unicodeSkip = 1;
    fallbackLeft = 0;
    dropHexByte = false;
    pendingHigh = 0;
    hexValue = 0;
    hexDigitsLeft = 2;
}

int CRtfTextConverter::ConvertBuffer(const char* data, uint64_t size, cString& text, cString& charset)
{
    CBufferedReader reader(data, size);
    Reset();
    const int result = Parse(reader);
    FreeGroupStack();
    // Filled in only after parsing, because RunCharset reads 0 as no declared page.
    if (codePage == 0)
        codePage = 1252;
    // The string counts in int32_t, so a longer result is cut to 2,147,483,646 bytes.
    text.Assign(output.data(), static_cast<int32_t>(std::min<size_t>(output.size(), INT32_MAX - 1)));
    charset = "UTF8";
    return result;
}

int CRtfTextConverter::ConvertFile(const char* inPath, const char* outPath, cString& charset)
{
    if (!inPath || !outPath)
        return QX_RTF_FILE_OPEN;
    FILE* in = std::fopen(inPath, "rb");
    if (!in)
        return QX_RTF_FILE_OPEN;
    CFileReader reader(in);
    FILE* out = std::fopen(outPath, "wb");
    if (!out)
        return QX_RTF_FILE_OPEN;
    Reset();
    // Set after Reset, which clears both fields. They steer FlushRun and WriteOut to the file
    // instead of output.
    outFile = out;
    toFile = 1;
    const int result = Parse(reader);
    FreeGroupStack();
    std::fclose(out);
    outFile = nullptr;
    toFile = 0;
    if (codePage == 0)
        codePage = 1252;
    charset = "UTF8";
    return result;
}

void CRtfTextConverter::WriteByte(int c, FILE* file)
{
    std::fputc(c, file);
}

// Runs until the outermost group closes, the input ends or a step returns an error; bytes after
// the document's closing brace are left unread. Binary input is tested first because its data may
// contain braces, backslashes and line ends that must not be interpreted.
int CRtfTextConverter::Parse(CReader& reader)
{
    bool seenGroup = false;
    for (;;) {
        const int c = reader.getc();
        if (c < 0)
            return depth < 0 ? QX_RTF_UNBALANCED_CLOSE : depth > 0 ? QX_RTF_OPEN_AT_END : QX_RTF_OK;
        if (depth < 0)
            return QX_RTF_UNBALANCED_CLOSE;
        int result = 0;
        if (input == kInputBinary) {
            result = EmitChar(c);
        } else if (c == '\n' || c == '\r') {
            // Raw line breaks in the source are no text; words such as \par and \line produce
            // those.
            continue;
        } else if (c == '\\') {
            result = ReadControlWord(reader);
        } else if (c == '{') {
            fallbackLeft = 0;
            seenGroup = true;
            result = OpenGroup();
        } else if (c == '}') {
            fallbackLeft = 0;
            result = CloseGroup();
            if (result == 0 && seenGroup && depth == 0)
                return QX_RTF_OK;
        } else if (input == kInputNormal) {
            if (fallbackLeft > 0)
                --fallbackLeft;
            else
                result = EmitChar(c);
        } else if (input == kInputHex) {
            uint32_t digit;
            if (isDigit(c))
                digit = uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = uint32_t(c - 'A' + 10);
            else
                return QX_RTF_BAD_HEX;
            // \'e9 gives 14 * 16 + 9 = 233. The byte only joins the run and is decoded together
            // with its neighbours, so a double-byte character may arrive as two escapes.
            hexValue = hexValue * 16 + digit;
            if (--hexDigitsLeft == 0) {
                if (!dropHexByte)
                    result = EmitChar(static_cast<int>(hexValue & 0xFF));
                dropHexByte = false;
                hexValue = 0;
                hexDigitsLeft = 2;
                input = kInputNormal;
            }
        } else {
            return QX_RTF_BAD_INPUT_STATE;
        }
        if (result != 0)
            return result;
    }
}

int CRtfTextConverter::ReadControlWord(CReader& reader)
{
    char keyword[32];
    int32_t param = 0;
    bool hasParam = false;
    int c = reader.getc();
    if (c < 0)
        return QX_RTF_END_IN_CONTROL;
    // A symbol is a keyword of one character without parameter or delimiter, so a space after it
    // remains text.
    if (!isLetter(c)) {
        keyword[0] = static_cast<char>(c);
        keyword[1] = 0;
    } else {
        int n = 0;
        while (isLetter(c)) {
            // 29 letters are accepted; a thirtieth stops the parse, which keeps the index well
            // inside keyword.
            if (n == 29)
                return QX_RTF_KEYWORD_TOO_LONG;
            keyword[n++] = static_cast<char>(c);
            c = reader.getc();
        }
        keyword[n] = 0;
        bool negative = false;
        if (c == '-') {
            negative = true;
            c = reader.getc();
            if (c < 0)
                return QX_RTF_END_IN_CONTROL;
        }
        // 64 bits, growing no further once past the i32 range, then clamped.
        int64_t value = 0;
        int digits = 0;
        while (isDigit(c)) {
            if (digits == 19)
                return QX_RTF_PARAM_TOO_LONG;
            ++digits;
            // The limit is one above INT32_MAX so that INT32_MIN can still be reached. 99999999999
            // stops growing at 9999999999 and is clamped to 2147483647.
            if (value <= int64_t(INT32_MAX) + 1)
                value = value * 10 + (c - '0');
            c = reader.getc();
        }
        if (digits > 0) {
            hasParam = true;
            if (negative)
                value = -value;
            param = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
            // Kept for \bin, because HandleSpecialControl is not passed the parameter.
            longParam = param;
        }
        // A single space after a control word is its delimiter and is swallowed; a different
        // character goes back for Parse to handle.
        if (c != ' ')
            reader.ungetc(c);
    }

    // A fallback character of \uN: the control word stands for one and is
    // dropped with it.
    if (fallbackLeft > 0) {
        --fallbackLeft;
        // The two digits of \' are still ahead in the input. Hex mode reads them and dropHexByte
        // discards the result; otherwise they would show up as text.
        if (std::strcmp(keyword, "'") == 0) {
            input = kInputHex;
            dropHexByte = true;
        }
        return 0;
    }

    // Handled before the table lookup, so font numbers and charsets are collected even though
    // \fonttbl itself makes its destination skipped.
    if (std::strcmp(keyword, "ansicpg") == 0) {
        if (codePage == 0)
            codePage = param;
    } else if (std::strcmp(keyword, "fonttbl") == 0) {
        // Marks the group whose closing brace ends the table, so the nested groups of single fonts
        // do not end it early.
        if (!groups.empty())
            groups.back().fontTableGroup = 1;
        fontTableSeen = 1;
        inFontTable = 1;
    } else if (std::strcmp(keyword, "f") == 0) {
        if (inFontTable) {
            // The number waits in the innermost group until \fcharset in the same group pairs with
            // it.
            if (!groups.empty())
                groups.back().fontNumber = param;
        } else if (fontTableSeen) {
            selectedCharset = CharsetOfFont(param);
            // The text collected so far belongs to the previous font, so it is converted before
            // currentCharset changes.
            FlushRun();
            currentCharset = selectedCharset;
        }
    } else if (std::strcmp(keyword, "fcharset") == 0) {
        if (inFontTable && !groups.empty() && groups.back().fontNumber >= 0 &&
            fonts.size() < static_cast<size_t>(kMaxFonts))
            fonts.push_back({groups.back().fontNumber, param});
    } else if (std::strncmp(keyword, "cell", 4) == 0) {
        // The test is on the prefix, so \cellx counts like \cell. A space parts the text of
        // neighbouring cells, and the run is flushed before the charset falls back to the code
        // page.
        if (!run.empty()) {
            AppendRunChar(' ');
            FlushRun();
            currentCharset = -1;
        }
    } else if (std::strcmp(keyword, "uc") == 0) {
        unicodeSkip = hasParam ? std::max(param, 0) : 1;
    } else if (hasParam && std::strcmp(keyword, "u") == 0) {
        skipIfUnknown = 0;
        EmitUnicode(param);
        return 0;
    }
    return DispatchControlWord(keyword, param, hasParam);
}

// Looks the word up and acts by its kind. An unknown word after \* turns the rest of the group
// into skipped content, so {\*\foo text} emits nothing; without \* the word is ignored and the
// text after it is kept. Whichever word follows \* uses up the mark.
int CRtfTextConverter::DispatchControlWord(const char* keyword, int32_t param, bool hasParam)
{
    const ControlWord* entry = findControlWord(keyword);
    if (!entry) {
        if (skipIfUnknown)
            destination = kDestSkip;
        skipIfUnknown = 0;
        return 0;
    }
    skipIfUnknown = 0;
    switch (entry->kind) {
    case kKindChar:
        return EmitChar(entry->value);
    case kKindDest:
        return SkipDestination();
    case kKindProp:
        return SetProperty(entry->value, entry->alwaysDefault || !hasParam ? entry->defaultValue : param);
    case kKindSpecial:
        return HandleSpecialControl(entry->value);
    default:
        return QX_RTF_BAD_TABLE_KIND;
    }
}

// The skip lasts until CloseGroup restores the destination saved when the group opened.
int CRtfTextConverter::SkipDestination()
{
    destination = kDestSkip;
    return 0;
}

// Changes the state that OpenGroup saves, so a setting ends with its group. Skipped content
// changes nothing, and the on/off fields keep only the low byte of the value.
int CRtfTextConverter::SetProperty(int property, int32_t value)
{
    if (destination == kDestSkip)
        return 0;
    const uint8_t low = static_cast<uint8_t>(value);
    switch (property) {
    case kPropBold: chr.bold = low; break;
    case kPropItalic: chr.italic = low; break;
    case kPropUnderline: chr.underline = low; break;
    case kPropLeftIndent: para.leftIndent = value; break;
    case kPropRightIndent: para.rightIndent = value; break;
    case kPropFirstIndent: para.firstIndent = value; break;
    case kPropJustification: para.justification = value; break;
    case kPropColumns: sect.columns = value; break;
    case kPropBreakKind: sect.breakKind = value; break;
    case kPropPageNumberX: sect.pageNumberX = value; break;
    case kPropPageNumberY: sect.pageNumberY = value; break;
    case kPropPageNumberFormat: sect.pageNumberFormat = value; break;
    case kPropPaperWidth: doc.paperWidth = value; break;
    case kPropPaperHeight: doc.paperHeight = value; break;
    case kPropMarginLeft: doc.marginLeft = value; break;
    case kPropMarginRight: doc.marginRight = value; break;
    case kPropMarginTop: doc.marginTop = value; break;
    case kPropMarginBottom: doc.marginBottom = value; break;
    case kPropFirstPage: doc.firstPage = value; break;
    case kPropFacingPages: doc.facingPages = low; break;
    case kPropLandscape: doc.landscape = low; break;
    case kPropResetPara:
    case kPropResetChar:
    case kPropResetSect:
        return ResetPropertyGroup(property);
    default:
        return QX_RTF_BAD_TABLE_KIND;
    }
    return 0;
}

int CRtfTextConverter::ResetPropertyGroup(int property)
{
    switch (property) {
    case kPropResetPara: para = {}; break;
    case kPropResetChar: chr = {}; break;
    case kPropResetSect: sect = {}; break;
    default: return QX_RTF_BAD_TABLE_KIND;
    }
    return 0;
}

int CRtfTextConverter::HandleSpecialControl(int special)
{
    // \bin is obeyed even in skipped content, because its data may hold braces that would upset
    // the group count. When \' is ignored here, its digits pass as ordinary characters and
    // EmitChar drops them.
    if (destination == kDestSkip && special != kSpecialBin)
        return 0;
    switch (special) {
    case kSpecialBin:
        input = kInputBinary;
        binaryCount = longParam;
        return 0;
    case kSpecialHex:
        input = kInputHex;
        return 0;
    case kSpecialSkip:
        skipIfUnknown = 1;
        return 0;
    default:
        return QX_RTF_BAD_TABLE_KIND;
    }
}

// Counts binary data down whether or not it is emitted: with a count of 3, the third byte switches
// input back to normal, and the byte after it is parsed as RTF again.
int CRtfTextConverter::EmitChar(int c)
{
    if (input == kInputBinary) {
        // Count 0 still takes this one byte.
        if (binaryCount <= 1) {
            binaryCount = 0;
            input = kInputNormal;
        } else {
            --binaryCount;
        }
    }
    if (destination != kDestSkip)
        AppendRunChar(static_cast<char>(c));
    return 0;
}

void CRtfTextConverter::AppendRunChar(char c)
{
    // A high surrogate waits only while the run is empty, so settling it first puts U+FFFD ahead
    // of the new character.
    if (pendingHigh)
        SettleSurrogate();
    run.push_back(c);
}

int CRtfTextConverter::OpenGroup()
{
    // The depth limit and a failed allocation give the caller the same result code.
    if (depth >= kMaxDepth)
        return QX_RTF_NO_GROUP_RECORD;
    try {
        // Records the state outside the brace, including the input mode, before the new group
        // starts in normal input.
        groups.push_back({chr, para, sect, doc, destination, input, 0, 0, unicodeSkip});
    } catch (const std::bad_alloc&) {
        return QX_RTF_NO_GROUP_RECORD;
    }
    input = kInputNormal;
    FlushRun();
    ++depth;
    return 0;
}

int CRtfTextConverter::CloseGroup()
{
    if (groups.empty())
        return QX_RTF_UNBALANCED_CLOSE;
    const SavedGroup& saved = groups.back();
    chr = saved.chr;
    para = saved.para;
    sect = saved.sect;
    doc = saved.doc;
    destination = saved.destination;
    input = saved.input;
    unicodeSkip = saved.unicodeSkip;
    if (saved.fontTableGroup) {
        // The font table is complete now, and the search in CharsetOfFont needs it in order.
        inFontTable = 0;
        SortFonts();
    }
    FlushRun();
    // saved refers into groups, so the record may go only after its last use.
    groups.pop_back();
    --depth;
    return 0;
}

// Names the charset for the current run. Without a chosen font the declared code page decides; a
// font charset such as 204 gives windows-1251, and a number outside the table gives US-ASCII.
const char* CRtfTextConverter::RunCharset() const
{
    if (currentCharset == -1)
        return codePage != 0 ? CharsetOfCodePage(codePage) : "US-ASCII";
    // ANSI and Default fonts are in the document's code page.
    if (currentCharset == 0 || currentCharset == 1)
        return CharsetOfCodePage(codePage != 0 ? codePage : 1252);
    for (const FontCharset& row : kFontCharsets)
        if (row.number == currentCharset)
            return row.charset;
    return "US-ASCII";
}

// Converts the collected bytes to UTF-8 and appends them to output, or writes them to outFile by
// way of scratch. Converting a whole run at once keeps multi-byte characters together. A waiting
// surrogate is settled even when the run is empty.
void CRtfTextConverter::FlushRun()
{
    if (pendingHigh)
        SettleSurrogate();
    if (run.empty())
        return;
    const size_t n = std::min(std::strlen(run.c_str()), kMaxRun);
    if (n > 0) {
        const char* name = RunCharset();
        // The converter is reopened only when the charset differs from that of the last converted
        // run. The names are static text, so keeping the pointer is enough.
        if (!converterName || std::strcmp(name, converterName) != 0) {
            // A name ICU knows but the alias table lacks is converted by ICU.
            if (CharsetAliasIndex::instance().find(name) || !converter.OpenIcuName(name))
                converter.Open(name);
            converterName = name;
        }
        // Three output bytes for each input byte, plus one. At kMaxRun this is 3 * 1,073,741,824 +
        // 1 = 3,221,225,473, which still fits 32 bits.
        const uint32_t capacity = static_cast<uint32_t>(3 * n + 1);
        std::string& target = toFile ? scratch : output;
        const size_t start = toFile ? 0 : output.size();
        target.resize(start + capacity);
        const uint32_t written =
            converter.ToUtf8Buffer(run.data(), static_cast<uint32_t>(n), target.data() + start, capacity);
        // Cuts the reserved room back to what the converter reported as written.
        target.resize(start + written);
        if (toFile && outFile)
            std::fwrite(scratch.data(), 1, scratch.size(), outFile);
    }
    run.clear();
}

// Takes finished UTF-8 past the converter. The run has to be empty by then, or later text would
// come out before earlier text.
void CRtfTextConverter::WriteOut(const char* bytes, size_t n)
{
    if (toFile) {
        if (outFile)
            std::fwrite(bytes, 1, n, outFile);
    } else {
        output.append(bytes, n);
    }
}

// U+20AC takes the three-byte branch and becomes E2 82 AC. Nothing is checked here: EmitUnicode
// replaces lone surrogates and values above 0x10FFFF beforehand.
void CRtfTextConverter::EmitCodePoint(uint32_t cp)
{
    char b[4];
    size_t n;
    if (cp < 0x80) {
        b[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        b[0] = static_cast<char>(0xC0 | (cp >> 6));
        b[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        b[0] = static_cast<char>(0xE0 | (cp >> 12));
        b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<char>(0xF0 | (cp >> 18));
        b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    WriteOut(b, n);
}

// A high surrogate whose low half did not follow becomes U+FFFD. The field is cleared so that it
// is replaced only once.
void CRtfTextConverter::SettleSurrogate()
{
    pendingHigh = 0;
    EmitCodePoint(0xFFFD);
}

void CRtfTextConverter::EmitUnicode(int32_t value)
{
    // Set before the returns below, so the fallback is dropped after each half of a pair and in
    // skipped content too.
    fallbackLeft = unicodeSkip;
    // The escape is a signed 16-bit number.
    const int64_t v = value < 0 ? int64_t(value) + 65536 : value;
    const bool low = v >= 0xDC00 && v <= 0xDFFF;
    if (low && pendingHigh) {
        const uint32_t cp = 0x10000 + ((pendingHigh - 0xD800) << 10) + uint32_t(v - 0xDC00);
        pendingHigh = 0;
        EmitCodePoint(cp);
        return;
    }
    // Puts earlier text out first, and settles a high surrogate that this value does not complete.
    FlushRun();
    if (destination == kDestSkip)
        return;
    if (v >= 0xD800 && v <= 0xDBFF)
        pendingHigh = static_cast<uint32_t>(v);
    else if (low || v < 0 || v > 0x10FFFF)
        EmitCodePoint(0xFFFD);
    else
        EmitCodePoint(static_cast<uint32_t>(v));
}

// Stable, so entries that share a number keep the order in which the document listed them.
void CRtfTextConverter::SortFonts()
{
    std::stable_sort(fonts.begin(), fonts.end(), [](const Font& a, const Font& b) { return a.number < b.number; });
}

// A parse stopped by an error can leave records on the stack; both entry points drop them here.
void CRtfTextConverter::FreeGroupStack()
{
    groups.clear();
}
