// Calling interface of the virus-scan engine library: the records it shares
// with its caller and the types of its 30 entry points. Entry points return
// an int, negative on failure; handles are opaque 64-bit values.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One resource handed to the engine or to a callback: in callback records
// the first text is the member's file path and the second its name.
struct RESOURCE {
    char* pszFirst;
    char* pszSecond;
    int64_t hInner;
    uint32_t uiKind;  // ZQ_RESOURCE_FILE or ZQ_RESOURCE_MEMORY
};
static_assert(offsetof(RESOURCE, pszFirst) == 0 && offsetof(RESOURCE, pszSecond) == 8, "RESOURCE texts");
static_assert(offsetof(RESOURCE, hInner) == 16 && offsetof(RESOURCE, uiKind) == 24, "RESOURCE inner and kind");
static_assert(sizeof(RESOURCE) == 32, "RESOURCE is 32 bytes");

constexpr uint16_t ZQ_RESOURCE_FILE = 0;
constexpr uint16_t ZQ_RESOURCE_MEMORY = 32;

// Engine information: the handle goes in, a NUL-terminated text comes back
// at byte 21.
struct ZQCINFO {
    int64_t hEngine;
    uint8_t reserved[13];
    char szInfo[235];
};
static_assert(offsetof(ZQCINFO, szInfo) == 21, "the information text starts at byte 21");
static_assert(sizeof(ZQCINFO) == 256, "ZQCINFO is 256 bytes");

// The data-type block of a resource: type and subtype first.
struct ZQDATATYPE {
    int16_t sType;
    int16_t sSubType;
    uint8_t reserved[48];
};
static_assert(sizeof(ZQDATATYPE) == 52, "ZQDATATYPE is 52 bytes");

// An inner handle is the address of one of these; the engine fills the
// data-type block when it types the resource.
struct ZQINNER {
    uint8_t engine[40];
    ZQDATATYPE dataType;
};
static_assert(offsetof(ZQINNER, dataType) == 40, "the data-type block sits at byte 40 of an inner object");

// Process-file record handed to the process-file callback.
struct ZQPFCB {
    int32_t pfcb_status;
    void* pParameter;        // the processing call's user parameter
    uint8_t reserved[248];
    char* pszName;           // member the status is about, or null
};
static_assert(offsetof(ZQPFCB, pParameter) == 8, "ZQPFCB user parameter at byte 8");
static_assert(offsetof(ZQPFCB, pszName) == 264, "ZQPFCB member name at byte 264");
static_assert(sizeof(ZQPFCB) == 272, "ZQPFCB is 272 bytes");

// Processing statuses.
constexpr int32_t ZQ_PSW_ZIP = -92;        // a password-protected member or archive
constexpr int32_t ZQ_DAMAGED_ARCHIVE = -82;

// One object embedded in a document, handed to the OLE-embed callback.
struct ZQ_OEI {
    int32_t nLayer;          // embedding depth, 1 for objects of the document itself
    uint16_t usType;
    uint16_t usSubType;
    uint8_t reserved[48];
    RESOURCE* pResource;     // the object's content, or null
};
static_assert(offsetof(ZQ_OEI, usType) == 4 && offsetof(ZQ_OEI, usSubType) == 6, "ZQ_OEI type pair");
static_assert(offsetof(ZQ_OEI, pResource) == 56, "ZQ_OEI resource at byte 56");
static_assert(sizeof(ZQ_OEI) == 64, "ZQ_OEI is 64 bytes");

// The type pairs the engine reports.
struct ZQTYPEPAIR {
    int16_t sType;
    int16_t sSubType;
};
namespace zqdt {
constexpr ZQTYPEPAIR kZip{4003, 0};
constexpr ZQTYPEPAIR kOfficeXmlUnknown{4045, 0};
constexpr ZQTYPEPAIR kOfficeXmlWord{4045, 1};
constexpr ZQTYPEPAIR kOfficeXmlExcel{4045, 2};
constexpr ZQTYPEPAIR kOfficeXmlPowerPoint{4045, 3};
constexpr ZQTYPEPAIR kJar{4049, 0};
constexpr ZQTYPEPAIR kGzip{2003, 0};
constexpr ZQTYPEPAIR kBzip2{121, 0};
constexpr ZQTYPEPAIR kTar{20, 0};
constexpr ZQTYPEPAIR k7z{202, 0};
constexpr ZQTYPEPAIR kCpio{11, 0};
constexpr ZQTYPEPAIR kAr{14, 0};
constexpr ZQTYPEPAIR kCab{4030, 0};
constexpr ZQTYPEPAIR kRar{25, 0};
constexpr ZQTYPEPAIR kMime{6010, 0};
constexpr ZQTYPEPAIR kTnef{1001, 0};
constexpr ZQTYPEPAIR kPdf{6015, 0};
constexpr ZQTYPEPAIR kRtf{6008, 0};
constexpr ZQTYPEPAIR kPng{34, 0};
constexpr ZQTYPEPAIR kPe32{7, 2};
constexpr ZQTYPEPAIR kHtml{28, 0};
constexpr ZQTYPEPAIR kText{18, 0};
constexpr ZQTYPEPAIR kOleWord{1, 0};
constexpr ZQTYPEPAIR kOleOutlook{1, 6};
constexpr ZQTYPEPAIR kOleOther{1, 5};
constexpr ZQTYPEPAIR kOleExcel{4, 0};
constexpr ZQTYPEPAIR kOlePowerPoint{2, 0};
constexpr ZQTYPEPAIR kUnknown{9999, 0};  // matches no row
}  // namespace zqdt
// ZQDataTypeFD and ZQResourceDataType on empty content.
constexpr int ZQ_EMPTY_RESOURCE = -2;

using ZQ_PROCESSFILE_CB = int (*)(int64_t context, ZQPFCB* block, int stage, int* result);
using ZQ_PREEXTRACT_CB = int (*)(int64_t context, char* first, char* second, void* parameter);
using ZQ_POSTEXTRACT_CB = int (*)(int64_t context, RESOURCE* member, void* parameter);
using ZQ_OLEEMBED_CB = int (*)(int64_t context, ZQ_OEI* object, void* parameter);

using PFN_ZQInit = int (*)(void* reserved, int flags, int64_t context, int64_t* handle);
using PFN_ZQQuit = int (*)(int64_t handle);
using PFN_ZQGetZQCInfo = int (*)(ZQCINFO* info);
using PFN_ZQSetPath = int (*)(int64_t handle, const char* folder);
using PFN_ZQReadVirusPattern = int (*)(int64_t handle, int64_t loaded, int reserved1, int reserved2);
using PFN_ZQSetValue = int (*)(int64_t handle, int value);
using PFN_ZQSetCharacterEnvType = int (*)(int type);
using PFN_ZQOpenResource = int (*)(const void* source, uint16_t kind, int reserved1, int reserved2, uint32_t size,
                                   int64_t* inner);
using PFN_ZQCloseResource = int (*)(int64_t inner);
using PFN_ZQResourceSize = int (*)(int64_t inner);
using PFN_ZQLseekResource = int (*)(int64_t inner, int offset, int origin);
using PFN_ZQReadResource = int (*)(int64_t inner, void* buffer, uint16_t count, uint16_t* done);
using PFN_ZQDataTypeFD = int (*)(int64_t handle, int64_t inner);
using PFN_ZQResourceDataType = int (*)(int64_t handle, const char* path, int reserved1, int reserved2,
                                       int reserved3, ZQDATATYPE* block);
using PFN_ZQProcessFile = int (*)(int64_t handle, RESOURCE* resource, int reserved, void* parameter);
using PFN_ZQScanResource = int (*)(int64_t handle, RESOURCE* resource, void* parameter);
using PFN_ZQSetPreExtractArchFunc = int (*)(int64_t handle, ZQ_PREEXTRACT_CB callback);
using PFN_ZQSetPostExtractArchFunc = int (*)(int64_t handle, ZQ_POSTEXTRACT_CB callback);
using PFN_ZQSetProcessFileCallBackFunc = int (*)(int64_t handle, ZQ_PROCESSFILE_CB callback);
using PFN_ZQSetOleEmbedCallBackFunc = int (*)(int64_t handle, ZQ_OLEEMBED_CB callback);

}  // extern "C"
