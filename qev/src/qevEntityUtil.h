// Byte predicates and in-place squeezes of the entity library.
#pragma once

#include <cstdint>

inline bool isQevAsciiLetter(uint8_t b)
{
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}
inline bool isQevDigit(uint8_t b)
{
    return b >= '0' && b <= '9';
}
inline bool isQevNameMark(uint8_t b)
{
    return b == '\'' || b == '-' || b == '_';
}
inline bool isQevAlnum(uint8_t b)
{
    return isQevDigit(b) || isQevAsciiLetter(b);
}
inline bool isQevAscii(uint8_t b)
{
    return b < 0x80;
}
inline bool isQevPrintable(uint8_t b)
{
    return b >= 0x21 && b <= 0x7E;
}
inline bool isQevUTF8Continuation(uint8_t b)
{
    return b >= 0x80 && b <= 0xBF;
}
inline uint8_t qevIdentityByte(uint8_t b)
{
    return b;
}

// Fills the process-wide word-character table (bytes 0x80-0xFF, letters and
// digits); returns its size, 256.
int buildQevWordCharTable();
// Keep, in order, only the bytes 0x21-0x7E, or only the word characters of
// the table; the length becomes the count kept.
void squeezeQevPrintable(uint8_t* text, int* length);
void squeezeQevWordChars(uint8_t* text, int* length);

#include <cstdio>

// Reads the next line of a text file with getline's buffer (*line,
// *capacity) and strips its trailing carriage returns and line feeds.
// Returns the length kept, or -1 at the end of the file.
long qevReadLine(FILE* file, char** line, size_t* capacity);
