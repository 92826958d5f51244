// A short-lived virus-scan engine instance of its own for one attachment,
// extraction or rule package: it holds the process-wide engine while it
// lives, opens its own engine handle, applies the decompression settings and
// registers the caller's callbacks. Used by one thread.
#pragma once

#include <cstdint>

#include "platform/zqapi/zqapi.h"

struct DynamicZqapi;
class CClassifyInfo;

// The answer of a type check.
struct _QxZqapiCheckResult {
    uint16_t usType;        // 0xFFFF unknown; 0xFFFE when the engine found the content empty
    uint16_t usSubType;     // 0xFFFF unknown
    int32_t nFileTypeIndex;  // FileTypeTable row; 121 when none matches
};

struct _QxZqapiCustomSetting {
    uint8_t bEmbedScanLayer;  // 1 while the embedded objects of a document are scanned
};

// The FileTypeTable row of an engine type pair, 121 when none matches.
int _getFileTypeInfoIndex(int type, int subtype, const char* fileName);

class CZqapiWrapper {
public:
    // Each callback may be null. keepExtracted has the engine leave the
    // unpacked members as files for the caller; info (may be null) gives the
    // scan section whose settings override the extraction size limit.
    // Without a loaded engine, or when the handle cannot be opened and set
    // up, the wrapper stays uninitialised and does nothing.
    CZqapiWrapper(ZQ_PROCESSFILE_CB processFile, ZQ_PREEXTRACT_CB preExtract, ZQ_POSTEXTRACT_CB postExtract,
                  ZQ_OLEEMBED_CB oleEmbed, signed char keepExtracted, CClassifyInfo* info);
    // A nested instance from the context value the engine handed a callback:
    // it holds the engine of the wrapper whose call is running on this thread,
    // so a reload meanwhile does not split one decomposition over two engines.
    // Outside any engine call it stays uninitialised.
    explicit CZqapiWrapper(int64_t context);
    ~CZqapiWrapper();
    CZqapiWrapper(const CZqapiWrapper&) = delete;
    CZqapiWrapper& operator=(const CZqapiWrapper&) = delete;

    // The engine unpacks the file through the callbacks, which get
    // parameter; engine results are not reported.
    void processFile(const char* name, const char* path, void* parameter);
    void processFile(RESOURCE* member, void* parameter);
    // Sizes above 4 GiB are refused: the engine takes 32-bit sizes.
    void processFile(const char* name, const void* data, uint64_t size, void* parameter);

    // processFile plus the embedded-object scan; nothing without the engine's
    // ZQScanResource.
    void scanResource(RESOURCE* member, void* parameter) const;
    void scanResource(const char* name, const char* path, void* parameter) const;
    void scanResource(const char* name, const void* data, uint64_t size, void* parameter) const;

    // The member's type by its inner handle, else by its file path.
    _QxZqapiCheckResult checkType(RESOURCE* member) const;
    _QxZqapiCheckResult checkType(const char* name, const char* path) const;
    _QxZqapiCheckResult checkType(const char* name, const void* data, uint64_t size) const;

    // The decompression layer for an embedded-object scan, or back to 1.
    void customZqdtSettings(_QxZqapiCustomSetting setting) const;
    void disablePostExtractCallback();
    void restorePostExtractCallback();

    // -1 when uninitialised.
    int getResourceSize(RESOURCE* member);
    // The bytes read from the start of the member into buffer, at most size;
    // -1 on a failed read or when uninitialised.
    int readResource(RESOURCE* member, char* buffer, uint32_t size);
    // The engine's information text, null when uninitialised.
    const char* getZqapiInfo();

    // Temporary folder and archive settings on this handle: -1 without an
    // engine, else the first negative setter result or the last result.
    int ApplyZqapiDefaults();

    ZQ_POSTEXTRACT_CB m_pfnPostExtract;
    uint8_t m_bInitialized;
    int64_t m_hEngine;
    DynamicZqapi* m_pZqapi;

private:
    void setExtractionLimits(const CClassifyInfo* info);
    // The engine's handle shares the loaded pattern.
    void lendPattern();
    using EngineCall = int (*)(const DynamicZqapi& z, int64_t handle, RESOURCE* resource, void* parameter);
    void onFile(EngineCall call, const char* name, const char* path, void* parameter) const;
    void onMemory(EngineCall call, const char* name, const void* data, uint64_t size, void* parameter) const;
    void onResource(EngineCall call, RESOURCE* resource, void* parameter) const;
    // Quits the handle and lets the engine go; the wrapper is then uninitialised.
    void drop();
};
