// MD5 message digest (RFC 1321); names the cached DFA table files.
#pragma once

#include <cstdint>

struct Md5Context {
    uint32_t bitCount[2];  // bits hashed so far, modulo 2^64, low word first
    uint32_t state[4];     // A, B, C, D
    uint8_t buffer[64];    // the block being filled
};

void Md5Init(Md5Context* ctx);
void Md5Update(Md5Context* ctx, const uint8_t* data, uint32_t length);
void Md5Final(Md5Context* ctx, uint8_t digest[16]);
void Md5Transform(Md5Context* ctx, const uint8_t block[64]);
void Md5Digest(const uint8_t* data, uint32_t length, uint8_t digest[16]);
