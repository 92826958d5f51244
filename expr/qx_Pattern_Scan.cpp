/*
 * Low-level scanning helpers that measure or decode one lexical element of a pattern: a POSIX
 * class name, a UTF-8 character, a bracketed class, a quoted string or an escape. They keep no
 * state and allocate nothing. Some rely on the terminating NUL, while qx_Pattern_EscapeByte and
 * qx_Pattern_SkipTo also take an end pointer for text that stops earlier. An unclosed element is
 * measured up to the end of the text instead of being reported as an error.
 */
#include <cstring>

#include "expr/qx_Pattern.h"
#include "int_common/src/qxHex.h"

namespace {
const char* const kClassNames[] = {"[:alpha:]", "[:digit:]", "[:alnum:]", "[:cntrl:]",
                                   "[:blank:]", "[:space:]", "[:graph:]", "[:print:]",
                                   "[:punct:]", "[:lower:]", "[:upper:]", "[:xdigit:]"};

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

bool IsAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Position after the escape starting at p (a backslash): two bytes, or one
// at the end of the text.
const char* SkipEscape(const char* p) { return p[1] ? p + 2 : p + 1; }
}  // namespace

int qx_Pattern_PosixClassLength(const char* at)
{
    if (!at || at[0] != '[' || at[1] != ':')
        return 0;
    for (const char* name : kClassNames) {
        size_t n = std::strlen(name);
        if (std::strncmp(at, name, n) == 0)
            return static_cast<int>(n);
    }
    return 0;
}

// Returns the number of bytes used: 0 at the end of the text, and -1 for a malformed sequence or
// one of four bytes, in which case codePoint is not written. The bytes E3 81 82 give 0x3000 + 0x40
// + 2 = 0x3042.
int qx_Pattern_DecodeUtf8(const char* at, uint32_t* codePoint)
{
    const auto* s = reinterpret_cast<const unsigned char*>(at);
    uint32_t cp;
    int length;
    if (s[0] == 0) {
        cp = 0;
        length = 0;
    } else if (s[0] < 0x80) {
        cp = s[0];
        // The conditions are tested from left to right, so a NUL inside a cut-off sequence stops
        // the check before later bytes are read.
        length = 1;
    } else if ((s[0] & 0xE0) == 0xC0 && IsContinuation(s[1])) {
        cp = (uint32_t{s[0] & 0x1Fu} << 6) | (s[1] & 0x3Fu);
        length = 2;
    } else if ((s[0] & 0xF0) == 0xE0 && IsContinuation(s[1]) && IsContinuation(s[2])) {
        cp = (uint32_t{s[0] & 0x0Fu} << 12) | (uint32_t{s[1] & 0x3Fu} << 6) | (s[2] & 0x3Fu);
        length = 3;
    } else {
        return -1;
    }
    if (codePoint)
        *codePoint = cp;
    return length;
}

int qx_Pattern_BracketLength(const char* at)
{
    if (!at || *at != '[')
        return -1;
    const char* p = at + 1;
    if (*p == '^')
        ++p;
    // A "]" in first place is a member, so []a] has length 4.
    if (*p == ']')
        ++p;
    while (*p) {
        if (*p == '\\') {
            p = SkipEscape(p);
        } else if (int n = qx_Pattern_PosixClassLength(p)) {
            p += n;
        } else if (*p == ']') {
            return static_cast<int>(p + 1 - at);
        } else {
            ++p;
        }
    }
    return static_cast<int>(p - at);
}

int qx_Pattern_QuotedLength(const char* at)
{
    if (!at || *at != '"')
        return -1;
    const char* p = at + 1;
    while (*p) {
        if (*p == '\\')
            p = SkipEscape(p);
        else if (*p++ == '"')
            return static_cast<int>(p - at);
    }
    return static_cast<int>(p - at);
}

int qx_Pattern_EscapeLength(const char* at)
{
    if (!at || at[0] != '\\')
        return 0;
    const char c = at[1];
    if (IsOctal(c)) {
        int n = 1;
        while (n < 3 && IsOctal(at[1 + n]))
            ++n;
        return 1 + n;
    }
    if (c == 'x') {
        int n = 0;
        while (n < 2 && IsAlnum(at[2 + n]))
            ++n;
        return 2 + n;
    }
    // The test for c comes first because strchr would also find the terminating NUL.
    if (c && std::strchr("abfnrtv\\", c))
        return 2;
    return 0;
}

// Returns a byte from 0 to 255, or -1 for class escapes such as \d. The caller must pass a
// backslash before end and a valid length pointer, which is set in every case; a lone backslash
// stands for itself.
int qx_Pattern_EscapeByte(const char* at, const char* end, uint32_t* length)
{
    *length = at + 1 < end ? 2 : 1;
    if (*length < 2)
        return '\\';
    const char c = at[1];
    if (IsOctal(c)) {
        int v = 0;
        uint32_t n = 1;
        // Up to three digits: \101 runs through 1 and 8 to 65. Three digits can reach 511, so the
        // result is cut to one byte.
        for (; n <= 3 && at + n < end && IsOctal(at[n]); ++n)
            v = v * 8 + (at[n] - '0');
        *length = n;
        return v & 0xFF;
    }
    if (c == 'x') {
        int v = 0;
        uint32_t n = 2;
        // With no digit after the x, the value is 0 and the length 2.
        for (; n < 4 && at + n < end && qx_HexDigitValue(static_cast<unsigned char>(at[n])) >= 0; ++n)
            v = v * 16 + qx_HexDigitValue(static_cast<unsigned char>(at[n]));
        *length = n;
        return v;
    }
    switch (c) {
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    case 'd': case 'D': case 's': case 'S': case 'w': case 'W': return -1;
    default: return static_cast<unsigned char>(c);
    }
}

// Returns the position just after the delimiter or, when there is none, the place where the scan
// stopped. The result does not pass limit, so callers can go on from it directly.
const char* qx_Pattern_SkipTo(const char* from, const char* limit, char delimiter)
{
    const char* p = from;
    while (p < limit && *p) {
        if (*p == '\\') {
            p = (p + 1 < limit && p[1]) ? p + 2 : p + 1;
            continue;
        }
        // Only a search for "]" has to step over class names, and only those that end within
        // limit.
        if (delimiter == ']') {
            int n = qx_Pattern_PosixClassLength(p);
            if (n > 0 && p + n <= limit) {
                p += n;
                continue;
            }
        }
        if (*p++ == delimiter)
            return p;
    }
    return p;
}
