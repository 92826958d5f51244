// The text extractor the file-type rows point at.
#pragma once

#include "filetype/FileTypeTable.h"

int extractText(const CMediaBase& source, const char* charset, CMediaBase*& result, cString& outputCharset,
                const SFileTypeInfo* row, CClassifyInfo* info, const char* cacheKey, const char* name);

// Whether the entity is read directly as plain text, by its type row and
// extension and the start-up's text-file extension, skip and include lists.
bool IsTypeForTextExtraction(uint32_t index, const char* extension);
