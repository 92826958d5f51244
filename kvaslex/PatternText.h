// Text helpers of the pattern reader.
#pragma once

#include <cstdint>

// Rewrites a pattern so that the scanner sees printable ASCII only: every
// other byte becomes "\xhh"; a backslash in front of such a byte is dropped.
// dest needs 8 * length + 2 bytes (4 * length + 1 suffice). Returns the
// length written (dest is NUL-terminated), -1 when dest is too small.
int32_t escapePatternText(const char* source, uint32_t length, char* dest, uint32_t destSize);

// One UTF-8 (up to six-byte) character: its length with the code point in
// *codePoint; 0 for a byte that starts no character; -(i + 1) when byte i
// is not a continuation byte; -(n + 1) for an over-long form of n + 1 bytes.
// Stops at the first bad byte, so a NUL-terminated text is never overread.
int32_t decodeUtf8Char(const uint8_t* bytes, int32_t* codePoint);
// Writes the shortest form of codePoint (at most 6 bytes); returns its
// length, -1 for a negative value.
int32_t encodeUtf8Char(int32_t codePoint, uint8_t* out);
