// The charset of a message part: detection from its content and conversion
// of its content to UTF-8.
#pragma once

#include <cstdint>

#include "int_common/src/Media.h"
#include "int_common/src/qxString.h"

class CUtf8Converter;

// Writes the charset of the content into out (cut to outSize bytes with its
// NUL): a byte-order mark, else ICU's detection when it is at least 50
// sure. out stays untouched otherwise; never fails outward.
void _getCharset(const CMediaBase& media, char* out, int outSize);

// Whether the content starts with a UTF-16 byte-order mark.
bool _isUTF16(const CMediaBase& media);

// A new medium with the content as UTF-8 text when it needs converting
// (converted set, charset becomes "utf-8", the caller owns the block), else
// over the caller's content unchanged (the caller deletes only the object).
// utf8Text tells whether the result is UTF-8. Mode 2 (a DLP scan) converts
// "us-ascii" too. Null when the unconverted medium cannot be allocated.
// Throws CQxError 4871 without a converter or for an empty conversion of
// content, 5 out of memory, 24 when the file cannot be opened, 26 when it
// grew since it was measured, 4865 for another medium.
CMediaBase* _convertContent2UTF8(const CMediaBase& media, cString& charset, bool& converted, bool& utf8Text,
                                 int mode);

// Reopens the converter on the Japanese charset the text is really in.
void PickJapaneseCharset(const char* declared, const char* text, CUtf8Converter& converter);

// False for null; true when no byte of 0x80 or more comes before the end of
// length or the first NUL.
bool IsSevenBitText(const char* data, uint32_t length);
