/*
 * Creates, copies, reads, writes and frees a heap bit set. Create and Copy both go through
 * allocate, which hands back a complete set or nothing, so a pointer that is not null can be used
 * at once. Test and Set compare the index with bitCount before touching memory, and that check
 * also covers an empty set, whose bits pointer is null.
 */
#include "int_common/src/BitArray.h"

#include <cstdlib>
#include <cstring>

namespace {

// Without the overflow that (n + 7) / 8 has near 2^64.
uint64_t bytesFor(uint64_t bitCount)
{
    // 9 bits give 1 + 1 = 2 bytes, 8 bits give 1 + 0 = 1.
    return bitCount / 8 + (bitCount % 8 != 0);
}

// A 0-byte block is no block: malloc(0) may give null, which is not a failure.
BitArray* allocate(uint64_t bitCount)
{
    uint64_t byteCount = bytesFor(bitCount);
    auto* array = static_cast<BitArray*>(std::malloc(sizeof(BitArray)));
    if (!array)
        return nullptr;
    array->bits = nullptr;
    array->bitCount = bitCount;
    array->byteCount = byteCount;
    if (byteCount > 0) {
        array->bits = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(byteCount), 1));
        if (!array->bits) {
            std::free(array);
            return nullptr;
        }
    }
    return array;
}

}  // namespace

BitArray* BitArray_Create(uint64_t bitCount)
{
    return allocate(bitCount);
}

void BitArray_Free(BitArray* array)
{
    if (!array)
        return;
    std::free(array->bits);
    std::free(array);
}

BitArray* BitArray_Copy(const BitArray* source)
{
    if (!source)
        return nullptr;
    // The copy owns its own block and is freed separately from the source.
    BitArray* copy = allocate(source->bitCount);
    if (copy && copy->byteCount > 0)
        std::memcpy(copy->bits, source->bits, static_cast<size_t>(copy->byteCount));
    return copy;
}

int BitArray_Test(const BitArray* array, uint64_t index)
{
    if (!array || index >= array->bitCount)
        return 0;
    return (array->bits[index / 8] & (0x80u >> (index % 8))) != 0;
}

void BitArray_Set(BitArray* array, uint64_t index, uint32_t on)
{
    if (!array || index >= array->bitCount)
        return;
    // Index 10 gives byte 1 and mask 0x80 >> 2 = 0x20.
    uint8_t mask = static_cast<uint8_t>(0x80u >> (index % 8));
    if (on)
        array->bits[index / 8] |= mask;
    else
        array->bits[index / 8] &= static_cast<uint8_t>(~mask);
}
