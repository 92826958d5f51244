// A heap set of bit flags addressed by index. Bit i lives in byte i / 8 under
// the mask 0x80 >> (i % 8): bit 0 is the most significant bit of byte 0.
#pragma once

#include <cstdint>

struct BitArray {
    uint8_t* bits;       // zero-filled at creation; null when byteCount is 0
    uint64_t bitCount;
    uint64_t byteCount;  // the fewest bytes that hold bitCount bits
};

// Null when memory runs out (nothing is left allocated).
BitArray* BitArray_Create(uint64_t bitCount);
void BitArray_Free(BitArray* array);
BitArray* BitArray_Copy(const BitArray* source);
// 1 when the bit is set; 0 for a null array or an index out of range.
int BitArray_Test(const BitArray* array, uint64_t index);
// Ignored for a null array or an index out of range.
void BitArray_Set(BitArray* array, uint64_t index, uint32_t on);
