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

// Process-file record handed to the process-file callback.
struct ZQPFCB {
    int32_t pfcb_status;
};
struct ZQ_OEI;  // embedded-object record, engine-defined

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
