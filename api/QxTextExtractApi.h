// The text-extraction service for the host: pieces moved into the host's
// record, and the calling thread's extraction cache files cleared.
#pragma once

#include <cstdint>

#include "dispatch/ExtractTextService.h"
#include "qx_dedoz.h"

// The service's result. out is filled whatever the result: the pieces when
// the call succeeded, or failed with a code that keeps them (a protected or
// damaged archive, a failed extraction) while "KeepZipExtractErrorCode" or
// "KeepExtractWhenFail" is on; else a null array and count 0. iFileType is
// always what the service stored.
int qx_hf_extractTextF(const char* path, tagVecTextData* out, signed char flag, uint32_t* info, tagQxData* section);
int qx_hf_extractTextM(const char* fileName, const char* data, uint64_t size, tagVecTextData* out, signed char flag,
                       uint32_t* info, tagQxData* section);

// With "EnableTextExtractCache" on, deletes the calling thread's cached files.
void qx_hf_clearTextExtractCacheFiles();

// Tests: replaces the service of both forms (pieces to fill, the file type);
// null restores it.
using QxExtractServiceFn = int (*)(QxTextPieces& pieces, int* fileType);
void qx_SetExtractServiceForTest(QxExtractServiceFn service);
