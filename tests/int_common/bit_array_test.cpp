/*
 * Exercises the bit array end to end: creation and sizing, bit order, bounds handling, copying and
 * freeing. Each test owns the arrays it creates and frees them itself, and checks results both
 * through BitArray_Test and by reading the raw bytes, so the memory layout is pinned as well as
 * the interface.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "int_common/src/BitArray.h"

// Lets the huge-size case see a null result instead of an ASan report.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

TEST(BitArray, SizesAndZeroFill)
{
    struct Case {
        uint64_t bits;
        uint64_t bytes;
    };
    // The byte count is the bit count divided by 8 and rounded up, so 9 bits need 2 bytes. For
    // UINT64_MAX, computing (bits + 7) / 8 directly would wrap to 0 instead of giving 2^61.
    const Case cases[] = {{256, 32}, {12, 2}, {4, 1}, {8, 1}, {9, 2}, {0, 0}, {UINT64_MAX, uint64_t(1) << 61}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        if (c.bits == UINT64_MAX) {
            // No machine has 2^61 bytes: a clean null, nothing left allocated.
            EXPECT_EQ(BitArray_Create(c.bits), nullptr);
            continue;
        }
        BitArray* array = BitArray_Create(c.bits);
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->bitCount, c.bits);
        EXPECT_EQ(array->byteCount, c.bytes);
        for (uint64_t i = 0; i < c.bytes; ++i)
            EXPECT_EQ(array->bits[i], 0);
        // This also runs for the 0-bit array, where index 0 is already out of range and must read
        // as 0.
        EXPECT_EQ(BitArray_Test(array, 0), 0);
        BitArray_Free(array);
    }
}

TEST(BitArray, BitZeroIsTheTopBitOfByteZero)
{
    BitArray* array = BitArray_Create(256);
    ASSERT_NE(array, nullptr);
    BitArray_Set(array, 0, 1);
    EXPECT_EQ(array->bits[0], 0x80);
    // Bit 9 lies in byte 9 / 8 = 1 at position 9 % 8 = 1 from the top, so the mask is 0x80 >> 1 =
    // 0x40.
    BitArray_Set(array, 9, 1);
    EXPECT_EQ(array->bits[1], 0x40);
    EXPECT_EQ(BitArray_Test(array, 9), 1);
    EXPECT_EQ(BitArray_Test(array, 8), 0);
    BitArray_Set(array, 9, 0);
    EXPECT_EQ(array->bits[1], 0x00);
    // A nonzero value other than 1 still sets just one bit. Bit 255 is the lowest bit of byte 31.
    BitArray_Set(array, 255, 7);
    EXPECT_EQ(array->bits[31], 0x01);
    EXPECT_EQ(BitArray_Test(array, 255), 1);

    // Out of range and null arrays are ignored.
    BitArray_Set(array, 256, 1);
    EXPECT_EQ(BitArray_Test(array, 256), 0);
    BitArray_Set(nullptr, 1, 1);
    EXPECT_EQ(BitArray_Test(nullptr, 1), 0);
    BitArray_Free(array);
    BitArray_Free(nullptr);
}

TEST(BitArray, CopyIsIndependent)
{
    BitArray* source = BitArray_Create(12);
    ASSERT_NE(source, nullptr);
    BitArray_Set(source, 3, 1);
    BitArray* copy = BitArray_Copy(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->bitCount, 12u);
    EXPECT_EQ(copy->byteCount, 2u);
    EXPECT_EQ(BitArray_Test(copy, 3), 1);
    // The copy is changed in both directions, one bit set and one cleared, so shared storage would
    // show up in either check on the source.
    BitArray_Set(copy, 11, 1);
    BitArray_Set(copy, 3, 0);
    EXPECT_EQ(BitArray_Test(source, 11), 0);
    EXPECT_EQ(BitArray_Test(source, 3), 1);
    BitArray_Free(copy);
    BitArray_Free(source);

    EXPECT_EQ(BitArray_Copy(nullptr), nullptr);
    BitArray* empty = BitArray_Create(0);
    ASSERT_NE(empty, nullptr);
    BitArray* emptyCopy = BitArray_Copy(empty);
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_EQ(emptyCopy->byteCount, 0u);
    EXPECT_EQ(BitArray_Test(emptyCopy, 0), 0);
    BitArray_Free(emptyCopy);
    BitArray_Free(empty);
}

}  // namespace
