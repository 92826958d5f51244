// Single DES under the library's bit numbering (bit 1 is the least
// significant bit of the first byte: standard DES with every byte of key,
// input and output bit-reversed), the file cipher of rule packages and the
// marked hexadecimal string cipher.
#pragma once

#include <cstdint>

// Round keys of one DES key, 48 bits each; owned by the caller so that
// threads ciphering with different keys never share a table.
struct DesKeySchedule {
    uint64_t roundKey[16];
};

// The key material of the two services: presets and the text pieces that
// DesDeriveKey folds into them. The defaults are the library's own values;
// tests and installations may set others. Never logged.
struct DesKeySettings {
    uint8_t stringPreset[8];
    char stringFirst[17];   // 16 characters
    char stringSecond[18];  // 17 characters
    uint8_t packagePreset[8];
    char packageFirst[16];  // 15 characters
    char packageSecond[9];  // 8 characters
};

const DesKeySettings& DesDefaultKeySettings();
DesKeySettings DesGetKeySettings();
// nullptr restores the defaults.
void DesSetKeySettings(const DesKeySettings* settings);

// The key of the string cipher and of rule packages, from the current
// key settings.
void DesMakeStringKey(uint8_t key[8]);
void DesMakePackageKey(uint8_t key[8]);

void DesSetKey(DesKeySchedule& schedule, const uint8_t key[8]);
// decrypt 0 enciphers, any other value deciphers; out may be in.
void DesCryptBlock(const DesKeySchedule& schedule, uint8_t out[8], const uint8_t in[8], int decrypt);
void DesCryptBlock(uint8_t out[8], const uint8_t in[8], const uint8_t key[8], int decrypt);

// Folds the first four characters of each text into a preset key.
void DesDeriveKey(uint8_t key[8], const char* first, const char* second);

// Enciphered file: one byte (plain size mod 8), then the plain file in
// enciphered 8-byte blocks. Deciphering refuses a file that is not of that
// form. False, with no output file left, on any failure.
bool DesCryptFile(const char* inPath, const char* outPath, const uint8_t key[8], uint8_t decrypt);

// The string cipher: marker, then chunk texts of at most 64 plain bytes
// joined by '!'. Length written, 0 for a refused argument, or the negative
// of the size needed when outSize is too small.
int32_t CryptString(const uint8_t* data, int32_t length, char* out, int32_t outSize, const char* marker);
int32_t CryptText(const char* text, char* out, uint32_t outSize);
int32_t CryptBinary(const uint8_t* data, uint32_t length, char* out, uint32_t outSize);

// Deciphers the chunk texts after a marker into out (which may start at or
// before text; it needs strlen(text) + 1 bytes); the first yield loses up to
// skip bytes. Returns the plain length.
int32_t DecryptString(const char* text, char* out, int32_t skip);
// In place; -1 for null, 0 and an emptied text without the marker.
int32_t DecryptText(char* text);
int32_t DecryptBinary(char* text);

// Source of the three random prefix digits; nullptr restores the default.
using DesRandomFn = uint32_t (*)();
void DesSetRandomForTest(DesRandomFn fn);
