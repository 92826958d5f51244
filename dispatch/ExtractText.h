// The text extractor the file-type rows point at.
#pragma once

#include "dispatch/FileTypeTable.h"

int extractText(const CMediaBase& source, const char* charset, CMediaBase*& result, cString& outputCharset,
                const SFileTypeInfo* row, CClassifyInfo* info, const char* cacheKey, const char* name);
