// Japanese mail text: guessing the encoding, conversion among ISO-2022-JP,
// Shift_JIS and EUC-JP, RFC 2047 encoded words, Base64 and quoted-printable.
// Every text or byte result is a malloc'd block the caller frees, or null.
#pragma once

#include <cstdint>

enum JapaneseCode : int32_t {
    JAPANESE_NONE = 0,       // plain ASCII, or undecidable
    JAPANESE_JIS = 1,        // ISO-2022-JP
    JAPANESE_SJIS = 2,       // Shift_JIS
    JAPANESE_EUC = 3,        // EUC-JP, the default code
    JAPANESE_MIME = 4,       // RFC 2047 encoded words of a Japanese charset
    JAPANESE_QUESTION = 5,   // target only: ASCII with "?" for each Japanese character
};

inline constexpr JapaneseCode kJapaneseDefaultCode = JAPANESE_EUC;

JapaneseCode DetectJapaneseCode(const char* text);

char* ConvertJapaneseCode(const char* text, JapaneseCode target);
char* ConvertFromDefaultCode(const char* text, JapaneseCode target);
char* ConvertToDefaultCode(const char* text, JapaneseCode source);
char* ConvertToJis(const char* text, JapaneseCode source);
char* ConvertFromJis(const char* text, JapaneseCode target);

// Decodes every Japanese encoded word to ISO-2022-JP; null when the encoded
// text of a word is malformed.
char* DecodeMimeWords(const char* text);
// Writes each two-byte run of ISO-2022-JP text as a "=?ISO-2022-JP?B?" word;
// all CR and LF are removed from the result.
char* EncodeMimeWordsJis(const char* text);

// Both read exactly `length` bytes of their input and never write into it.
uint8_t* Base64Decode(const char* text, uint32_t length, uint32_t* outLength);
char* Base64Encode(const uint8_t* data, uint32_t length, uint32_t* outLength);
uint8_t* QuotedPrintableDecode(const char* text, uint32_t length, uint32_t* outLength);
char* QuotedPrintableEncode(const uint8_t* data, uint32_t length, uint32_t* outLength);

// A growable text; `data` always has room for a terminating NUL.
struct TextBuffer {
    uint32_t capacity;
    uint32_t growStep;
    uint32_t length;
    char* data;
};

bool TextBufferInit(TextBuffer* buffer, uint32_t capacity, uint32_t growStep);
bool TextBufferAppend(TextBuffer* buffer, const char* text);
// Terminates and hands over the text, zeroing the record; null when the
// capacity is 0.
char* TextBufferDetach(TextBuffer* buffer);
// Removes every CR and LF in place.
char* StripCrLf(char* text);
