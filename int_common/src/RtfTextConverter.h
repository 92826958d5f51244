// Rich Text Format to UTF-8 text: a reader that follows groups and control
// words, drops destinations without body text and converts every run of
// text from the charset in force (document code page or font charset).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/qxString.h"

// Byte source of the reader.
class CReader {
public:
    virtual ~CReader() = default;
    // The next byte 0-255, -1 at the end.
    virtual int getc() = 0;
    // Gives back the byte just read; -1 when it cannot.
    virtual int ungetc(int c) = 0;
    virtual bool isOpen() const = 0;
};

class CBufferedReader final : public CReader {
public:
    CBufferedReader(const char* data, uint64_t size)
        : begin(data), current(data), end(data ? data + size : nullptr)
    {
    }
    int getc() override
    {
        if (begin && current < end)
            return static_cast<unsigned char>(*current++);
        return -1;
    }
    int ungetc(int c) override;
    bool isOpen() const override { return begin != nullptr; }

private:
    const char* begin;
    const char* current;
    const char* end;
};

class CFileReader final : public CReader {
public:
    explicit CFileReader(FILE* f) : file(f) {}
    ~CFileReader() override;
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;
    int getc() override { return file ? std::getc(file) : -1; }
    int ungetc(int c) override { return file && c >= 0 ? std::ungetc(c, file) : -1; }
    bool isOpen() const override { return file != nullptr; }

private:
    FILE* file;
};

// Result codes of the conversion.
enum : int {
    QX_RTF_OK = 0,
    QX_RTF_UNBALANCED_CLOSE = 1,
    QX_RTF_NO_GROUP_RECORD = 2,
    QX_RTF_OPEN_AT_END = 3,
    QX_RTF_BAD_HEX = 4,
    QX_RTF_BAD_TABLE_KIND = 5,
    QX_RTF_BAD_INPUT_STATE = 6,
    QX_RTF_END_IN_CONTROL = 7,
    QX_RTF_FILE_OPEN = 11,
    QX_RTF_KEYWORD_TOO_LONG = 12,
    QX_RTF_PARAM_TOO_LONG = 13,
};

class CRtfTextConverter {
public:
    // Groups open at once; the next one ends the parse with code 2.
    static constexpr int kMaxDepth = 1024;
    static constexpr int kMaxFonts = 512;

    CRtfTextConverter();
    ~CRtfTextConverter();
    CRtfTextConverter(const CRtfTextConverter&) = delete;
    CRtfTextConverter& operator=(const CRtfTextConverter&) = delete;

    // The text converted so far (also after a failure) and "UTF8".
    int ConvertBuffer(const char* data, uint64_t size, cString& text, cString& charset);
    // Converts a file into a UTF-8 text file; 11 when one cannot be opened.
    int ConvertFile(const char* inPath, const char* outPath, cString& charset);
    static void WriteByte(int c, FILE* file);

    // Formatting records: kept with the groups, never change the text.
    struct CharProps {
        uint8_t bold = 0, italic = 0, underline = 0;
    };
    struct ParaProps {
        int32_t leftIndent = 0, rightIndent = 0, firstIndent = 0, justification = 0;
    };
    struct SectProps {
        int32_t columns = 0, breakKind = 0, pageNumberX = 0, pageNumberY = 0, pageNumberFormat = 0;
    };
    struct DocProps {
        int32_t paperWidth = 0, paperHeight = 0, marginLeft = 0, marginRight = 0, marginTop = 0,
                marginBottom = 0, firstPage = 0;
        uint8_t facingPages = 0, landscape = 0;
    };

    enum Property : int {
        kPropBold, kPropItalic, kPropUnderline,
        kPropLeftIndent, kPropRightIndent, kPropFirstIndent, kPropJustification,
        kPropColumns, kPropBreakKind, kPropPageNumberX, kPropPageNumberY, kPropPageNumberFormat,
        kPropPaperWidth, kPropPaperHeight, kPropMarginLeft, kPropMarginRight, kPropMarginTop,
        kPropMarginBottom, kPropFirstPage, kPropFacingPages, kPropLandscape,
        kPropResetPara, kPropResetChar, kPropResetSect,
    };
    enum Kind : int { kKindChar, kKindDest, kKindProp, kKindSpecial };
    enum Special : int { kSpecialBin, kSpecialHex, kSpecialSkip };

    struct ControlWord {
        const char* keyword;
        int32_t defaultValue;
        uint8_t alwaysDefault;
        int kind;
        int value;
    };
    static const ControlWord kControlWords[78];

    struct FontCharset {
        int32_t number;
        const char* name;
        const char* charset;
    };
    static const FontCharset kFontCharsets[18];

    struct CodePage {
        int32_t codePage;
        const char* charset;
    };
    static const CodePage kCodePages[24];

    // Converter charset of a code page; "US-ASCII" when it is not listed.
    static const char* CharsetOfCodePage(int32_t codePage);

    // Charset number of a font of the (sorted) font table; -1 when empty.
    int32_t CharsetOfFont(int32_t font) const;

    // Prepares the parse; the output text is kept.
    void Reset();

private:
    struct SavedGroup {
        CharProps chr;
        ParaProps para;
        SectProps sect;
        DocProps doc;
        uint32_t destination;
        uint32_t input;
        uint8_t fontTableGroup;
        int32_t fontNumber;
        int32_t unicodeSkip;
    };
    struct Font {
        int32_t number;
        int32_t charset;
    };

    int Parse(CReader& reader);
    int ReadControlWord(CReader& reader);
    int DispatchControlWord(const char* keyword, int32_t param, bool hasParam);
    int SkipDestination();
    int SetProperty(int property, int32_t value);
    int ResetPropertyGroup(int property);
    int HandleSpecialControl(int special);
    int EmitChar(int c);
    void AppendRunChar(char c);
    int OpenGroup();
    int CloseGroup();
    void FlushRun();
    void SortFonts();
    void FreeGroupStack();

    // The Unicode escape: emits a code point straight into the output.
    void EmitUnicode(int32_t value);
    void EmitCodePoint(uint32_t cp);
    // An unpaired high surrogate left waiting becomes U+FFFD.
    void SettleSurrogate();
    void WriteOut(const char* bytes, size_t n);
    const char* RunCharset() const;

    int32_t depth = 0;
    uint32_t destination = 0;
    uint32_t input = 0;
    CharProps chr;
    ParaProps para;
    SectProps sect;
    DocProps doc;
    std::vector<SavedGroup> groups;
    int32_t binaryCount = 0;
    int32_t longParam = 0;
    uint8_t skipIfUnknown = 0;
    FILE* outFile = nullptr;
    uint8_t toFile = 0;
    std::string output;
    std::string run;
    std::string scratch;
    int32_t codePage = 0;
    uint8_t fontTableSeen = 0;
    uint8_t inFontTable = 0;
    std::vector<Font> fonts;
    int32_t selectedCharset = -1;
    int32_t currentCharset = -1;

    // Fallback characters after \uN: \ucN of the group and those still to skip.
    int32_t unicodeSkip = 1;
    int32_t fallbackLeft = 0;
    bool dropHexByte = false;
    uint32_t pendingHigh = 0;

    uint32_t hexValue = 0;
    int hexDigitsLeft = 2;

    // The converter of the last run's charset, kept for the next run.
    CUtf8Converter converter{nullptr};
    const char* converterName = nullptr;
};
