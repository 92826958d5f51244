// A short-lived virus-scan engine instance of its own for one attachment,
// extraction or rule package: it holds the process-wide engine while it
// lives, opens its own engine handle, applies the decompression settings and
// registers the caller's callbacks. Used by one thread.
#pragma once

#include <cstdint>

#include "platform/zqapi/zqapi.h"

struct DynamicZqapi;
class CClassifyInfo;

class CZqapiWrapper {
public:
    // Each callback may be null. keepExtracted has the engine leave the
    // unpacked members as files for the caller; info (may be null) gives the
    // scan section whose settings override the extraction size limit.
    // Without a loaded engine, or when the handle cannot be opened and set
    // up, the wrapper stays uninitialised and does nothing.
    CZqapiWrapper(ZQ_PROCESSFILE_CB processFile, ZQ_PREEXTRACT_CB preExtract, ZQ_POSTEXTRACT_CB postExtract,
                  ZQ_OLEEMBED_CB oleEmbed, signed char keepExtracted, CClassifyInfo* info);
    ~CZqapiWrapper();
    CZqapiWrapper(const CZqapiWrapper&) = delete;
    CZqapiWrapper& operator=(const CZqapiWrapper&) = delete;

    // The engine unpacks the file through the callbacks, which get
    // parameter; engine results are not reported.
    void processFile(const char* name, const char* path, void* parameter);

    // Temporary folder and archive settings on this handle: -1 without an
    // engine, else the first negative setter result or the last result.
    int ApplyZqapiDefaults();

    ZQ_POSTEXTRACT_CB m_pfnPostExtract;
    uint8_t m_bInitialized;
    int64_t m_hEngine;
    DynamicZqapi* m_pZqapi;

private:
    void setExtractionLimits(const CClassifyInfo* info);
    // Quits the handle and lets the engine go; the wrapper is then uninitialised.
    void drop();
};
