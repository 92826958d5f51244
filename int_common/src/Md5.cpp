/*
 * Computes MD5 digests over input delivered in pieces of any size. Md5Init must come first;
 * Md5Update gathers bytes in the context's buffer and runs Md5Transform on each full 64-byte
 * block, and Md5Final pads the message through Md5Update before writing the state out. Md5Digest
 * makes these calls for data that is available in one piece. All progress lives in the context, so
 * separate contexts do not affect each other.
 */
#include "int_common/src/Md5.h"

#include <bit>
#include <cstring>

namespace {

// The additive constants of RFC 1321: entry i is the whole part of 2^32 * |sin(i + 1)|, with the
// angle in radians. Each step uses one, in order.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Building the value byte by byte gives the same result on either byte order and needs no
// alignment: 01 02 00 00 becomes 0x00000201.
inline uint32_t loadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void storeLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace

void Md5Init(Md5Context* ctx)
{
    ctx->bitCount[0] = 0;
    ctx->bitCount[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

// Macros keep the 64 steps unrolled with constant shifts in every build type.
#define MD5_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define MD5_G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Only the first register argument changes. The calls rotate the roles of a, b, c and d instead of
// moving values between them, so their argument order is part of the algorithm. The shift s must
// stay within 1 to 31, or one of the two shifts would be by the full word width.
#define MD5_STEP(f, a, b, c, d, word, s, t)               \
    do {                                                  \
        (a) += MD5_##f((b), (c), (d)) + (word) + (t);     \
        (a) = (((a) << (s)) | ((a) >> (32 - (s)))) + (b); \
    } while (0)

void Md5Transform(Md5Context* ctx, const uint8_t block[64])
{
    // Words are read from a copy: the block may sit at any address.
    uint32_t x[16];
    std::memcpy(x, block, sizeof x);
    // MD5 words are little-endian, so only a big-endian machine has to reorder them. loadLe32
    // reads all four bytes before w is overwritten.
    if constexpr (std::endian::native == std::endian::big) {
        for (uint32_t& w : x)
            w = loadLe32(reinterpret_cast<const uint8_t*>(&w));
    }

    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    MD5_STEP(F, a, b, c, d, x[0], 7, kSine[0]);
    MD5_STEP(F, d, a, b, c, x[1], 12, kSine[1]);
    MD5_STEP(F, c, d, a, b, x[2], 17, kSine[2]);
    MD5_STEP(F, b, c, d, a, x[3], 22, kSine[3]);
    MD5_STEP(F, a, b, c, d, x[4], 7, kSine[4]);
    MD5_STEP(F, d, a, b, c, x[5], 12, kSine[5]);
    MD5_STEP(F, c, d, a, b, x[6], 17, kSine[6]);
    MD5_STEP(F, b, c, d, a, x[7], 22, kSine[7]);
    MD5_STEP(F, a, b, c, d, x[8], 7, kSine[8]);
    MD5_STEP(F, d, a, b, c, x[9], 12, kSine[9]);
    MD5_STEP(F, c, d, a, b, x[10], 17, kSine[10]);
    MD5_STEP(F, b, c, d, a, x[11], 22, kSine[11]);
    MD5_STEP(F, a, b, c, d, x[12], 7, kSine[12]);
    MD5_STEP(F, d, a, b, c, x[13], 12, kSine[13]);
    MD5_STEP(F, c, d, a, b, x[14], 17, kSine[14]);
    MD5_STEP(F, b, c, d, a, x[15], 22, kSine[15]);
    // The second round starts at word 1 and steps by 5 modulo 16: 1, 6, 11, 0 and so on.
    MD5_STEP(G, a, b, c, d, x[1], 5, kSine[16]);
    MD5_STEP(G, d, a, b, c, x[6], 9, kSine[17]);
    MD5_STEP(G, c, d, a, b, x[11], 14, kSine[18]);
    MD5_STEP(G, b, c, d, a, x[0], 20, kSine[19]);
    MD5_STEP(G, a, b, c, d, x[5], 5, kSine[20]);
    MD5_STEP(G, d, a, b, c, x[10], 9, kSine[21]);
    MD5_STEP(G, c, d, a, b, x[15], 14, kSine[22]);
    MD5_STEP(G, b, c, d, a, x[4], 20, kSine[23]);
    MD5_STEP(G, a, b, c, d, x[9], 5, kSine[24]);
    MD5_STEP(G, d, a, b, c, x[14], 9, kSine[25]);
    MD5_STEP(G, c, d, a, b, x[3], 14, kSine[26]);
    MD5_STEP(G, b, c, d, a, x[8], 20, kSine[27]);
    MD5_STEP(G, a, b, c, d, x[13], 5, kSine[28]);
    MD5_STEP(G, d, a, b, c, x[2], 9, kSine[29]);
    MD5_STEP(G, c, d, a, b, x[7], 14, kSine[30]);
    MD5_STEP(G, b, c, d, a, x[12], 20, kSine[31]);
    // The third round starts at word 5 and steps by 3 modulo 16: 5, 8, 11, 14, 1.
    MD5_STEP(H, a, b, c, d, x[5], 4, kSine[32]);
    MD5_STEP(H, d, a, b, c, x[8], 11, kSine[33]);
    MD5_STEP(H, c, d, a, b, x[11], 16, kSine[34]);
    MD5_STEP(H, b, c, d, a, x[14], 23, kSine[35]);
    MD5_STEP(H, a, b, c, d, x[1], 4, kSine[36]);
    MD5_STEP(H, d, a, b, c, x[4], 11, kSine[37]);
    MD5_STEP(H, c, d, a, b, x[7], 16, kSine[38]);
    MD5_STEP(H, b, c, d, a, x[10], 23, kSine[39]);
    MD5_STEP(H, a, b, c, d, x[13], 4, kSine[40]);
    MD5_STEP(H, d, a, b, c, x[0], 11, kSine[41]);
    MD5_STEP(H, c, d, a, b, x[3], 16, kSine[42]);
    MD5_STEP(H, b, c, d, a, x[6], 23, kSine[43]);
    MD5_STEP(H, a, b, c, d, x[9], 4, kSine[44]);
    MD5_STEP(H, d, a, b, c, x[12], 11, kSine[45]);
    MD5_STEP(H, c, d, a, b, x[15], 16, kSine[46]);
    MD5_STEP(H, b, c, d, a, x[2], 23, kSine[47]);
    // The fourth round starts at word 0 and steps by 7 modulo 16: 0, 7, 14, 5.
    MD5_STEP(I, a, b, c, d, x[0], 6, kSine[48]);
    MD5_STEP(I, d, a, b, c, x[7], 10, kSine[49]);
    MD5_STEP(I, c, d, a, b, x[14], 15, kSine[50]);
    MD5_STEP(I, b, c, d, a, x[5], 21, kSine[51]);
    MD5_STEP(I, a, b, c, d, x[12], 6, kSine[52]);
    MD5_STEP(I, d, a, b, c, x[3], 10, kSine[53]);
    MD5_STEP(I, c, d, a, b, x[10], 15, kSine[54]);
    MD5_STEP(I, b, c, d, a, x[1], 21, kSine[55]);
    MD5_STEP(I, a, b, c, d, x[8], 6, kSine[56]);
    MD5_STEP(I, d, a, b, c, x[15], 10, kSine[57]);
    MD5_STEP(I, c, d, a, b, x[6], 15, kSine[58]);
    MD5_STEP(I, b, c, d, a, x[13], 21, kSine[59]);
    MD5_STEP(I, a, b, c, d, x[4], 6, kSine[60]);
    MD5_STEP(I, d, a, b, c, x[11], 10, kSine[61]);
    MD5_STEP(I, c, d, a, b, x[2], 15, kSine[62]);
    MD5_STEP(I, b, c, d, a, x[9], 21, kSine[63]);
    // Adding to the old state chains the blocks, so they must be transformed in message order.
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
}

void Md5Update(Md5Context* ctx, const uint8_t* data, uint32_t length)
{
    if (length == 0)
        return;
    // The number of bytes waiting in the buffer, 0 to 63, is derived from the bit count; no
    // separate field holds it.
    uint32_t index = (ctx->bitCount[0] >> 3) & 0x3F;
    // The shift loses the top three bits of length, which reach the high word through length >>
    // 29. A sum below the old low word means a carry. A length of 0x20000000 adds 0 to the low
    // word and 1 to the high one.
    uint32_t low = ctx->bitCount[0] + (length << 3);
    if (low < ctx->bitCount[0])
        ++ctx->bitCount[1];
    ctx->bitCount[0] = low;
    ctx->bitCount[1] += length >> 29;

    uint32_t room = 64 - index;
    uint32_t i = 0;
    // With 60 bytes waiting and 100 new ones, 4 complete the buffer, the next 64 are hashed
    // straight from data, and the last 32 are kept at the start of the buffer.
    if (length >= room) {
        std::memcpy(ctx->buffer + index, data, room);
        Md5Transform(ctx, ctx->buffer);
        for (i = room; length - i >= 64; i += 64)
            Md5Transform(ctx, data + i);
        index = 0;
    }
    std::memcpy(ctx->buffer + index, data + i, length - i);
}

void Md5Final(Md5Context* ctx, uint8_t digest[16])
{
    uint8_t bits[8];
    // The count is saved before padding, because Md5Update adds the padding to bitCount as well.
    storeLe32(bits, ctx->bitCount[0]);
    storeLe32(bits + 4, ctx->bitCount[1]);

    static const uint8_t kPadding[64] = {0x80};
    uint32_t index = (ctx->bitCount[0] >> 3) & 0x3F;
    // Padding of 1 to 64 bytes fills the block up to byte 56, leaving 8 for the saved count. An
    // index of 55 gives 1 byte; 56 gives 64 and so spills into another block.
    uint32_t padLength = ((55 - index) & 0x3F) + 1;
    Md5Update(ctx, kPadding, padLength);
    Md5Update(ctx, bits, 8);

    for (int i = 0; i < 4; ++i)
        storeLe32(digest + 4 * i, ctx->state[i]);
}

void Md5Digest(const uint8_t* data, uint32_t length, uint8_t digest[16])
{
    Md5Context ctx{};
    Md5Init(&ctx);
    Md5Update(&ctx, data, length);
    Md5Final(&ctx, digest);
}
