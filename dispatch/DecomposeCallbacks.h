// The callbacks the virus-scan engine calls while it decomposes an
// attachment: each member extracted, each embedded object, the
// start of a container's extraction and the processing statuses. The user
// parameter is always the attachment's entity record (tagSFileEntityInfo).
// Every body runs inside the callback exception boundary
// (dispatch/CallbackBoundary.h): nothing unwinds through the engine.
#pragma once

#include <cstdint>

#include "dispatch/EntityRecord.h"
#include "platform/zqapi/zqapi.h"

// -1 on failure, 0 on success, 0x01D10000 for a nameless plain-text member
// that is skipped.
int _postExtractCallback(int64_t context, RESOURCE* member, void* entity);
// 1 when the object lies deeper than the embedded-object layer, or without
// a message state (nothing recorded); -1 when its body threw; else 0.
int _oleEmbedCallback(int64_t context, ZQ_OEI* object, void* entity);
// -1 when the entity's result is already negative, else 0.
int _preExtractCallback(int64_t context, char* first, char* second, void* entity);
// Always 0; acts only at stage 1 with a result other than -1.
int _processFileCallback(int64_t context, ZQPFCB* block, int stage, int* result);

// The decomposition settings a callback reads of the compiled filter set.
struct QxDecomposeSettings {
    // The per-section "MaxDeComposeDepth", else (also above 50, compared
    // unsigned) the decompose depth of the global settings copy.
    static uint32_t Depth(const QxScanOption* compiled);
    // The per-section "DefaultCharset", else the global default charset.
    static cString Charset(const QxScanOption* compiled);
    // IsExisFAPolicyForTemplates over the set's DLP template names.
    static bool FileAttributePolicyExists(const QxScanOption* compiled);
};

// Test seam: the named point throws std::bad_alloc once reached (every time
// while set). None turns it off.
enum class QxDecomposeFault : int {
    None = 0,
    NestedName,    // _postExtractCallback, the nested name
    CompressName,  // ScanFileNameInCompress, the short name
};
void SetDecomposeFaultForTest(QxDecomposeFault where);
// Throws std::bad_alloc when the seam is set to this point.
void DecomposeFaultPoint(QxDecomposeFault here);
