// The process-wide virus-scan engine: its library with the 30 entry points,
// one loaded engine handle that holds the virus pattern, and a count of the
// per-scan users holding it. Loaded at start-up, replaceable by a reload
// while scans run; a replaced engine lives until its last user lets go.
//
// The current engine, the counts, every unload and the status callback are
// guarded by the host's mutex 1 of group 0.
#pragma once

#include <cstdint>

#include "platform/zqapi/zqapi.h"
#include "qx_dedoz.h"

class DynamicLoadLibrary;

struct DynamicZqapi {
    char* pszPath;
    DynamicLoadLibrary* hModule;
    int64_t hEngine;
    bool bEngineOpen;  // hEngine came from ZQInit
    char* pszInfo;
    // 1 when a pattern folder was given, the five optional entry points
    // exist, and the pattern folder was set and the pattern read.
    uint32_t bPatternReady;
    int32_t nRefCount;  // per-scan users; the process-wide one is not counted

    PFN_ZQInit ZQInit;
    PFN_ZQQuit ZQQuit;
    PFN_ZQGetZQCInfo ZQGetZQCInfo;
    PFN_ZQSetPath ZQSetTempPath;
    PFN_ZQSetPath ZQSetPatternPath;              // optional
    PFN_ZQReadVirusPattern ZQReadVirusPattern;   // optional
    PFN_ZQSetValue ZQSetDecompressLayer;
    PFN_ZQSetValue ZQSetProcessAllFileFlag;
    PFN_ZQSetValue ZQSetProcessAllFileInArcFlag;
    PFN_ZQSetValue ZQSetSmartDecompressFlag;
    PFN_ZQSetValue ZQSetKeepDecompressFileFlag;
    PFN_ZQSetValue ZQSetMemoryDecompressSize;
    PFN_ZQSetValue ZQSetExtractFileSizeLimit;
    PFN_ZQSetValue ZQSetCountFileFlag;
    PFN_ZQSetValue ZQSetExtractArchiveFlag;
    PFN_ZQSetValue ZQSetOleEmbedScanLayer;       // optional
    PFN_ZQSetCharacterEnvType ZQSetCharacterEnvType;
    PFN_ZQOpenResource ZQOpenResource;
    PFN_ZQCloseResource ZQCloseResource;
    PFN_ZQResourceSize ZQResourceSize;
    PFN_ZQLseekResource ZQLseekResource;
    PFN_ZQReadResource ZQReadResource;
    PFN_ZQDataTypeFD ZQDataTypeFD;
    PFN_ZQResourceDataType ZQResourceDataType;
    PFN_ZQProcessFile ZQProcessFile;
    PFN_ZQScanResource ZQScanResource;           // optional
    PFN_ZQSetPreExtractArchFunc ZQSetPreExtractArchFunc;
    PFN_ZQSetPostExtractArchFunc ZQSetPostExtractArchFunc;
    PFN_ZQSetProcessFileCallBackFunc ZQSetProcessFileCallBackFunc;
    PFN_ZQSetOleEmbedCallBackFunc ZQSetOleEmbedCallBackFunc;  // optional
};

// Null for a null or empty path and for every failure (nothing is left
// loaded then). A pattern folder that cannot be used clears bPatternReady
// but does not fail the load.
DynamicZqapi* DynamicZqapi_Load(const char* libraryPath, const char* patternFolder);
// Quits the engine handle, unloads the library, frees the record. Null accepted.
void DynamicZqapi_Free(DynamicZqapi* zqapi);
// DynamicZqapi_Free between status reports 2 and 3.
void UnloadDynamicZqapi(DynamicZqapi* zqapi);

// The current engine with its count raised, or null.
DynamicZqapi* AcquireGlobalZqapi();
// Raises the count of an engine the caller already holds.
void RetainDynamicZqapi(DynamicZqapi* zqapi);
// Lowers the count; unloads an engine that is no longer current once its
// count falls below 1.
void ReleaseDynamicZqapi(DynamicZqapi* zqapi);

// Loads the library (null or empty: "zqapi64.dll"), configures it and makes
// it current; false when the load fails, the current engine then stays.
bool InitGlobalZqapi(const char* libraryPath);
// The current engine is no longer current; it is unloaded now unless users
// still hold it, in which case the last release unloads it.
void ReleaseGlobalZqapi();

// The host's status callback; null removes it.
void SetZqapiStatusCallback(QxFnZqapiStatusCallback callback);
