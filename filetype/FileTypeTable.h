// The true-file-type vocabulary: (type, subtype) pairs of the virus-scan
// engine mapped to category ids, names and handling marks. Constant data.
#pragma once

#include <cstdint>

class CMediaBase;
class CClassifyInfo;
class cString;
struct SFileTypeInfo;

using PFN_ExtractText = int (*)(const CMediaBase& source, const char* charset, CMediaBase*& result,
                                cString& outputCharset, const SFileTypeInfo* row, CClassifyInfo* info,
                                const char* cacheKey, const char* name);

struct SFileTypeInfo {
    uint16_t usType;     // 0xFFFF: not available
    uint16_t usSubType;  // 0xFFFF: any subtype
    uint32_t uiCategoryId;
    const char* pszShortName;
    uint8_t bArchive;
    uint8_t bPlainText;
    PFN_ExtractText pfnExtractText;
    uint64_t bEmbedScan;
    const char* pszTypeName;
    const char* pszSubTypeName;
};

struct SFileTypeName {
    uint32_t uiCategoryId;
    const char* pszName;
    const char* pszDescription;
};

struct SDtTypeMap {
    uint32_t uiFileTypeCode;
    uint16_t usType;
    uint16_t usSubType;
};

constexpr uint32_t kFileTypeCount = 121;
constexpr uint32_t kFileTypeNameCount = 89;
constexpr uint32_t kDtTypeMapCount = 9;

extern const SFileTypeInfo FileTypeTable[kFileTypeCount];
extern const SFileTypeName FileTypeNameTable[kFileTypeNameCount];
extern const SDtTypeMap DtTypeMap[kDtTypeMapCount];

uint32_t FindFileTypeIndex(uint16_t type, int16_t subtype);
const SFileTypeInfo* GetFileTypeInfo(uint32_t index);
uint16_t GetRowZqdtType(uint32_t index);
uint16_t GetRowZqdtSubType(uint32_t index);
int32_t GetFileTypeCategory(uint32_t index, const char* extension);
const char* GetFileTypeDescription(uint32_t categoryId);
int32_t GetFileTypeIdByName(const char* name);
uint32_t GetFileTypeCount();
uint32_t GetFileTypeNameCount();
uint32_t GetFileTypeNotFoundIndex();
bool IsInvalidFileTypeIndex(uint32_t index);
uint8_t IsArchiveType(uint32_t index);
bool IsTextExtractable(uint32_t index);
uint8_t IsEmbedScanType(uint32_t index);
bool IsMimeExtractionWanted(uint32_t index);
bool IsTypeWithoutContent(uint32_t index);
const SDtTypeMap* FindDtTypeMapping(uint32_t code);
// "txt", "log" or "ini", any case.
bool IsPlainTextExtension(const char* extension);

// The extractor every extractable row calls; the start-up hands down the
// dispatcher's. Null (the default) makes those calls report the
// text-extraction engine as not loadable.
void SetTextExtractor(PFN_ExtractText extractor);
