// The text-extraction engine's work for the rest of the library: the type of
// a document, refined with the sniffer, and its conversion into UTF-8 text or
// XML, into a file or into memory.
#pragma once

#include <cstdint>
#include <string>

#include "dispatch/TextExtractLib.h"
#include "int_common/src/Media.h"
#include "int_common/src/qxString.h"

class CClassifyInfo;

struct tagExtParams {
    CClassifyInfo* pClassifyInfo;  // may be NULL; selects the message's option values
};

// In-memory output of a conversion.
struct TextOutputBuffer {
    uint8_t* buffer = nullptr;  // malloc
    uint32_t used = 0;
    uint32_t capacity = 0;
    uint32_t step = 512;
};

class CTextExtractWrapper {
public:
    static bool getType(int* pErr, const CMediaBase& media, int& fileType, int& fileClass, tagExtParams& params,
                        const char* charset, const char* name);
    static bool getText(int* pErr, const CMediaBase& media, const char* outputPath, const char* charset,
                        cString& outputCharset, tagExtParams& params, const char* name,
                        TextOutputBuffer* memoryOutput, bool asXml);
    // The container's members, one layer deep, into a folder this call
    // creates; the engine names them.
    static bool ExtractContainerOneLayer(int* pErr, const CMediaBase& media, const char* outputFolder,
                                         tagExtParams& params, const char* charset);
};

// Engine callbacks.
int dtsOutputFun(void* context, const char* text, int length);
struct TextExtractMemorySource {
    const uint8_t* data;
    uint32_t position;
    uint32_t size;
};
uint32_t dtsInputReadFun(void* source, void* buffer, uint32_t count);
void dtsInputSeekFun(void* source, int32_t position);

// A fresh input-stream record holding the source's leading bytes, as many
// as both sizes allow (74 when the source's size is 0), with its own size.
TextExtractInputStream CloneInputStreamRecord(const TextExtractInputStream& source);

// Test seam of the output buffer's growth: replaces malloc; returns the
// hook it replaces.
using TextOutputAllocFn = void* (*)(size_t bytes);
TextOutputAllocFn SetTextOutputAllocForTest(TextOutputAllocFn alloc);

bool IsXmlExtractableRow(uint16_t type, uint16_t subtype);
bool IsSniffCandidateType(int code);
bool IsCadCandidateType(int code);
bool IsAcceptedSniffType(int result);
bool IsAcceptedCadType(int result);
bool IsPlainAsciiText(const char* text);
int32_t CompareTail(uint16_t exact, const char* a, const char* b, uint32_t n);

// String conversions between the ANSI code page (windows-1252), UTF-16 and
// UTF-8. Each takes a NUL-terminated text and returns a new string, empty
// when the input is NULL or empty or cannot be converted (malformed UTF-8,
// a lone surrogate, a byte the code page leaves undefined). WideToAnsi
// writes "?" for each character the code page cannot hold.
std::u16string AnsiToWide(const char* text);
std::string WideToAnsi(const char16_t* text);
std::u16string Utf8ToWide(const char* text);
std::string WideToUtf8(const char16_t* text);
std::string AnsiToUtf8(const char* text);
std::string Utf8ToAnsi(const char* text);
