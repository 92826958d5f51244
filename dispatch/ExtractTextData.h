// The pieces of extracted text handed to the host, and their optional XML
// wrapper.
#pragma once

#include <cstdint>
#include <string_view>

#include "qx_dedoz.h"

class cString;
struct _QxZqapiCheckResult;

// Replaces text by a File element naming the piece and its type. The name
// and plain text are escaped; the engine's own XML of an Office row stays
// nested as markup. False, text unchanged, when memory runs out or the
// result would not fit a string. fromMemory has no effect.
bool WrapExtractTextAsXml(std::string_view name, cString& text, const _QxZqapiCheckResult* type, bool fromMemory);

// Fill one piece with malloc'd copies (the text with one extra zero byte,
// without a leading UTF-8 byte-order mark). False, with nothing allocated
// and the piece untouched, when memory runs out; the first also refuses a
// null name or text and a zero length, the second a null name.
// fromMemory has no effect.
bool FillExtractTextData(tagExtractTextData* piece, const char* name, const char* text, uint64_t length);
bool FillExtractTextDataFromString(tagExtractTextData* piece, const char* name, const cString& text,
                                   bool fromMemory);
