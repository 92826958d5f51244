/*
 * Implements the DES cipher and, on top of it, key derivation, file encryption and a printable
 * text format. DesSetKey turns a key into sixteen round keys, and DesCryptBlock runs an 8-byte
 * block through them, forwards to encipher and backwards to decipher. CryptString cuts its input
 * into chunks of up to 64 bytes and writes each as hexadecimal text with a length and a checksum;
 * DecryptString splits at the '!' signs and undoes this. The string functions take their key from
 * settings shared under g_keyLock, while DesCryptFile uses the key it is given.
 */
#include "int_common/src/Des.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <sys/stat.h>

#include "int_common/src/qxHex.h"
#include "int_common/src/win32/win32_FileHandler.h"

namespace {

// The library's key constants, kept together: whatever exchanges enciphered
// data with the library must use the same values.
constexpr uint16_t kDeriveStart = 0x5A3C;
constexpr uint16_t kDeriveMask = 0xC3A5;
constexpr uint32_t kChecksumSeed = 0x6D2B79F5u;

constexpr DesKeySettings kDefaultKeySettings = {
    {0x4B, 0x9E, 0x21, 0xD7, 0x68, 0xF3, 0x05, 0xBA},
    "Vorquen4829163Lx",
    "Triza7305918Melko",
    {0xA7, 0x3C, 0x58, 0xE1, 0x96, 0x0D, 0x7F, 0x42},
    "Spmrulepak48302",
    "Dz7kQ2wx",
};

// Guards g_keySettings. The default settings are constant and are read without it.
std::mutex g_keyLock;
DesKeySettings g_keySettings = kDefaultKeySettings;

uint32_t defaultRandom()
{
    std::random_device device;
    return device();
}

// Atomic, so the source can be exchanged while another thread is in CryptString.
std::atomic<DesRandomFn> g_random{&defaultRandom};

// Tables in FIPS 46-3 bit numbers (1 = most significant of the standard
// bit string).
constexpr uint8_t kIP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kFP[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr uint8_t kE[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr uint8_t kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit i (from the most significant) is input bit table[i] of an
// inWidth-bit value.
template <size_t N>
uint64_t permute(uint64_t in, int inWidth, const uint8_t (&table)[N])
{
    uint64_t out = 0;
    // Table entries count from 1 at the most significant end. The first entry of kIP is 58, so
    // with inWidth 64 the first output bit is the input shifted right by 64 - 58 = 6.
    for (size_t i = 0; i < N; ++i)
        out = (out << 1) | ((in >> (inWidth - table[i])) & 1u);
    return out;
}

uint8_t reverseBits(uint8_t b)
{
    // Swaps the nibbles, then the pairs, then single bits: 0x01 becomes 0x10, 0x40 and at last
    // 0x80.
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The library's bit 1 (least significant bit of byte 0) becomes the
// standard's bit 1 (most significant bit of the value).
uint64_t loadBits(const uint8_t in[8])
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | reverseBits(in[i]);
    return v;
}

// The exact inverse of loadBits: the top byte of v goes to out[0], with its bits turned round
// again.
void storeBits(uint64_t v, uint8_t out[8])
{
    for (int i = 0; i < 8; ++i)
        out[i] = reverseBits(static_cast<uint8_t>(v >> (56 - 8 * i)));
}

// The DES round function: widens r to 48 bits, mixes in the round key, replaces each 6-bit group
// by 4 bits from its S-box and permutes the 32 bits that result.
uint32_t feistel(uint32_t r, uint64_t roundKey)
{
    uint64_t x = permute(r, 32, kE) ^ roundKey;
    uint32_t s = 0;
    for (int box = 0; box < 8; ++box) {
        unsigned six = static_cast<unsigned>(x >> (42 - 6 * box)) & 0x3F;
        // The outer two of the six bits choose the row and the middle four the column. For six =
        // 101101 the row is 2 | 1 = 3 and the column 0110 = 6, so box 0 yields entry 3 * 16 + 6 =
        // 54, which is 1.
        unsigned row = ((six >> 4) & 2) | (six & 1);
        unsigned col = (six >> 1) & 0xF;
        s = (s << 4) | kS[box][row * 16 + col];
    }
    return static_cast<uint32_t>(permute(s, 32, kP));
}

void wipe(void* p, size_t n)
{
    // Writes through a volatile pointer, because the compiler may drop a plain memset on memory
    // that is not read again.
    volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
    while (n--)
        *q++ = 0;
}

// Only a regular file we wrote is taken away again, never a device or folder.
void removeOutput(const char* path)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link at this path is not taken for a regular
    // file and stays.
    if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode))
        std::remove(path);
}

// Clears the round keys when the scope ends, so early returns need no wipe of their own.
struct ScheduleGuard {
    DesKeySchedule schedule;
    ~ScheduleGuard() { wipe(&schedule, sizeof schedule); }
};

// The key material of one service, read under the lock.
void makeKey(uint8_t key[8], bool package)
{
    // Held across the copy and the derivation, so the preset and both texts come from the same
    // settings. The preset has to be in key first, since DesDeriveKey changes the bytes it finds
    // there. The caller owns the finished key and wipes it.
    std::lock_guard<std::mutex> lock(g_keyLock);
    const DesKeySettings& s = g_keySettings;
    if (package) {
        std::memcpy(key, s.packagePreset, 8);
        DesDeriveKey(key, s.packageFirst, s.packageSecond);
    } else {
        std::memcpy(key, s.stringPreset, 8);
        DesDeriveKey(key, s.stringFirst, s.stringSecond);
    }
}

const char kHex[] = "0123456789ABCDEF";

// A non-hex character reads as 0, as the cipher text has always been read.
int hexValue(char c)
{
    const int v = qx_HexDigitValue(static_cast<unsigned char>(c));
    return v < 0 ? 0 : v;
}

int hexByte(const char* p)
{
    return hexValue(p[0]) * 16 + hexValue(p[1]);
}

uint32_t checksum(const uint8_t* plain, int n)
{
    // XORs the whole 4-byte words, lowest byte first on every platform, into the seed. Bytes after
    // the last whole word do not enter: n = 6 covers bytes 0 to 3, and n below 4 gives the seed
    // itself. Writer and reader rely on the same rule.
    uint32_t sum = kChecksumSeed;
    for (int i = 0; i + 4 <= n; i += 4)
        sum ^= static_cast<uint32_t>(plain[i]) | static_cast<uint32_t>(plain[i + 1]) << 8 |
               static_cast<uint32_t>(plain[i + 2]) << 16 | static_cast<uint32_t>(plain[i + 3]) << 24;
    return sum;
}

constexpr int kChunk = 64;
// 3 header characters, 8 blocks of 16 hex digits and 8 checksum digits: 3 + 128 + 8 = 139.
constexpr int kFullChunkText = 139;

// One chunk of n (1..64) plain bytes as its text; returns the characters written.
int writeChunk(const DesKeySchedule& ks, const uint8_t* plain, int n, char* out)
{
    // For n = 10 this is 2 blocks: the header is "20A", then come 32 cipher digits and 8 checksum
    // digits, 43 characters in all. No terminator is written.
    int blocks = (n + 7) / 8;
    char* p = out;
    *p++ = static_cast<char>('0' + blocks);
    *p++ = kHex[n >> 4];
    *p++ = kHex[n & 15];
    for (int b = 0; b < blocks; ++b) {
        // Zeroed for each block, so a short last block is padded with zeros. The length in the
        // header tells the reader where the real bytes end.
        uint8_t block[8] = {0};
        int take = n - 8 * b < 8 ? n - 8 * b : 8;
        std::memcpy(block, plain + 8 * b, static_cast<size_t>(take));
        DesCryptBlock(ks, block, block, 0);
        for (uint8_t byte : block) {
            *p++ = kHex[byte >> 4];
            *p++ = kHex[byte & 15];
        }
    }
    uint32_t sum = checksum(plain, n);
    for (int shift = 28; shift >= 0; shift -= 4)
        *p++ = kHex[(sum >> shift) & 15];
    return static_cast<int>(p - out);
}

// Deciphers one piece into plain when it is a sound chunk text; false
// otherwise. decodedLength gets n whenever the header fits.
bool readChunk(const DesKeySchedule& ks, const char* piece, int length, uint8_t plain[kChunk], int& declared)
{
    // Stays -1 until the header is accepted, which lets DecryptString tell an unusable header from
    // a damaged body.
    declared = -1;
    if (length < 3)
        return false;
    int blocks = piece[0] - '0';
    int n = hexByte(piece + 1);
    // n comes from two hex digits and could be as large as 255. Limiting it to 64 and requiring
    // the matching block count keeps the writes below inside plain.
    if (blocks < 0 || blocks > 8 || n > kChunk || blocks != (n + 7) / 8)
        return false;
    declared = n;
    // Must come before the cipher digits are read: it ensures that the piece really holds all the
    // blocks and the checksum.
    if (length != 16 * blocks + 11)
        return false;
    for (int b = 0; b < blocks; ++b) {
        uint8_t block[8];
        for (int i = 0; i < 8; ++i)
            block[i] = static_cast<uint8_t>(hexByte(piece + 3 + 16 * b + 2 * i));
        DesCryptBlock(ks, plain + 8 * b, block, 1);
    }
    uint32_t stored = 0;
    for (int i = 0; i < 8; ++i)
        stored = stored << 4 | static_cast<uint32_t>(hexValue(piece[3 + 16 * blocks + i]));
    // On a mismatch plain has already been overwritten, so its content counts only when the result
    // is true.
    return stored == checksum(plain, n);
}

}  // namespace

const DesKeySettings& DesDefaultKeySettings()
{
    return kDefaultKeySettings;
}

// Returns a copy, made before the lock is released, so later changes to the settings do not reach
// the caller's values.
DesKeySettings DesGetKeySettings()
{
    std::lock_guard<std::mutex> lock(g_keyLock);
    return g_keySettings;
}

void DesSetKeySettings(const DesKeySettings* settings)
{
    // Null brings back the defaults. The copy is completed before the lock is taken, so other
    // threads do not see texts without a terminator.
    DesKeySettings copy = settings ? *settings : kDefaultKeySettings;
    // The texts are used as C strings: keep them terminated.
    copy.stringFirst[sizeof copy.stringFirst - 1] = 0;
    copy.stringSecond[sizeof copy.stringSecond - 1] = 0;
    copy.packageFirst[sizeof copy.packageFirst - 1] = 0;
    copy.packageSecond[sizeof copy.packageSecond - 1] = 0;
    std::lock_guard<std::mutex> lock(g_keyLock);
    g_keySettings = copy;
    wipe(&copy, sizeof copy);
}

void DesMakeStringKey(uint8_t key[8])
{
    makeKey(key, false);
}

void DesMakePackageKey(uint8_t key[8])
{
    makeKey(key, true);
}

void DesSetKey(DesKeySchedule& schedule, const uint8_t key[8])
{
    // kPC1 leaves out bits 8, 16 and so on up to 64. With the bit order of loadBits these are the
    // top bits of the key bytes, so keys that differ only there give the same schedule.
    uint64_t cd = permute(loadBits(key), 64, kPC1);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    for (int round = 0; round < 16; ++round) {
        for (int r = 0; r < kRotations[round]; ++r) {
            // Rotates left within 28 bits: the shift by 27 brings the top bit round, and the mask
            // removes the bit pushed out. The halves carry over from round to round, so the rounds
            // must run in order.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        schedule.roundKey[round] = permute((static_cast<uint64_t>(c) << 28) | d, 56, kPC2);
    }
}

// The input is loaded completely before out is written, so both may be the same buffer, as
// writeChunk uses it.
void DesCryptBlock(const DesKeySchedule& schedule, uint8_t out[8], const uint8_t in[8], int decrypt)
{
    uint64_t v = permute(loadBits(in), 64, kIP);
    uint32_t l = static_cast<uint32_t>(v >> 32);
    uint32_t r = static_cast<uint32_t>(v);
    for (int round = 0; round < 16; ++round) {
        // Deciphering is the same computation with the round keys taken from last to first.
        uint64_t k = schedule.roundKey[decrypt ? 15 - round : round];
        uint32_t next = l ^ feistel(r, k);
        l = r;
        r = next;
    }
    // The halves go back in swapped order, right half first. Without that swap, running the rounds
    // with reversed keys would not restore the block.
    storeBits(permute((static_cast<uint64_t>(r) << 32) | l, 64, kFP), out);
}

void DesCryptBlock(uint8_t out[8], const uint8_t in[8], const uint8_t key[8], int decrypt)
{
    ScheduleGuard ks;
    DesSetKey(ks.schedule, key);
    DesCryptBlock(ks.schedule, out, in, decrypt);
}

// Mixes up to four characters of each text into the key already in the buffer, one 16-bit word per
// round, in the word order 0, 2, 1, 3. A text that has ended supplies 0 until the other ends too,
// and two empty or null texts leave the key unchanged.
void DesDeriveKey(uint8_t key[8], const char* first, const char* second)
{
    static const int kWord[4] = {0, 2, 1, 3};
    if (!first)
        first = "";
    if (!second)
        second = "";
    uint16_t v = kDeriveStart;
    for (int r = 0; r < 4 && (*first || *second); ++r) {
        int16_t c1 = static_cast<signed char>(*first);
        int16_t c2 = static_cast<signed char>(*second);
        if (*first)
            ++first;
        if (*second)
            ++second;
        // v carries over, so each round depends on the characters before it. For "A" and "B",
        // 0x5A3C ^ 0x4241 ^ 0xC3A5 = 0xDBD8: key[0] is XORed with 0xD8, key[1] with 0xDB, and the
        // loop ends. The characters are sign-extended, so a first character from 0x80 up fills the
        // high byte of the mix with ones.
        v = static_cast<uint16_t>(v ^ static_cast<uint16_t>((c2 << 8) | c1) ^ kDeriveMask);
        int w = kWord[r];
        uint16_t word = static_cast<uint16_t>(key[2 * w] | key[2 * w + 1] << 8);
        word ^= v;
        key[2 * w] = static_cast<uint8_t>(word);
        key[2 * w + 1] = static_cast<uint8_t>(word >> 8);
    }
}

// The enciphered file is one count byte and then whole blocks; the count is the plain size modulo
// 8. 13 bytes give count 5 and two blocks, 17 bytes in all, and deciphering writes 8 + 5 = 13
// again. An empty file becomes the single byte 0.
bool DesCryptFile(const char* inPath, const char* outPath, const uint8_t key[8], uint8_t decrypt)
{
    if (!inPath || !outPath || !key)
        return false;
    FILE* in = CFileHandler::Open(inPath, "rb");
    if (!in)
        return false;
    int64_t size = -1;
    if (CFileHandler::Seek(in, 0, SEEK_END) == 0)
        size = CFileHandler::Tell(in);
    if (size < 0 || CFileHandler::Seek(in, 0, SEEK_SET) != 0) {
        CFileHandler::Close(in);
        return false;
    }
    uint8_t lastCount = 0;
    if (decrypt) {
        // A sound enciphered file is the count byte and whole blocks; a count
        // needs at least one block to apply to.
        uint8_t first = 0;
        // Checked before the output is opened, so an unsound input does not touch a file that
        // already stands at outPath.
        if (size < 1 || (size - 1) % 8 != 0 || CFileHandler::Read(&first, 1, 1, in) != 1 || first > 7 ||
            (first != 0 && size == 1)) {
            CFileHandler::Close(in);
            return false;
        }
        lastCount = first;
    }
    FILE* out = CFileHandler::Open(outPath, "wb");
    if (!out) {
        CFileHandler::Close(in);
        return false;
    }
    bool ok = true;
    if (!decrypt) {
        uint8_t count = static_cast<uint8_t>(size % 8);
        ok = std::fwrite(&count, 1, 1, out) == 1;
    }
    ScheduleGuard ks;
    DesSetKey(ks.schedule, key);
    uint8_t block[8] = {0};
    uint8_t result[8];
    while (ok) {
        size_t got = CFileHandler::Read(block, 1, 8, in);
        if (got == 0) {
            ok = !std::ferror(in);
            break;
        }
        DesCryptBlock(ks.schedule, result, block, decrypt);
        size_t put = 8;
        // Only the last block is cut, and only for a count other than 0; a count of 0 means that
        // the last block is full.
        if (decrypt && CFileHandler::Tell(in) == size && lastCount != 0)
            put = lastCount;
        ok = std::fwrite(result, 1, put, out) == put;
    }
    wipe(block, sizeof block);
    wipe(result, sizeof result);
    CFileHandler::Close(in);
    // Buffered bytes may reach the disk only here, so a failed close counts as a failed write and
    // the output is removed.
    if (std::fclose(out) != 0)
        ok = false;
    if (!ok)
        removeOutput(outPath);
    return ok;
}

int32_t CryptString(const uint8_t* data, int32_t length, char* out, int32_t outSize, const char* marker)
{
    if (!data || !out || !marker || length < 0 || outSize < 0)
        return 0;
    // Three random digits precede the data. For 5 bytes and a 7-character marker, n = 8 makes one
    // block of 16 + 11 = 27 characters, and with marker and terminator 35 are required. When n is
    // a multiple of 64 the sum is one more than needed, as no '!' follows the last chunk.
    int64_t n = static_cast<int64_t>(length) + 3;
    int64_t required = (n / kChunk) * (kFullChunkText + 1);
    if (n % kChunk != 0)
        required += ((n % kChunk + 7) / 8) * 16 + 11;
    required += static_cast<int64_t>(std::strlen(marker)) + 1;
    if (required > INT32_MAX)
        return 0;
    // A negative result is the buffer size needed, so a call with outSize 0 and a non-null out
    // asks for it.
    if (outSize < required)
        return -static_cast<int32_t>(required);

    // The last three decimal digits of the draw become the first plain bytes: 12345 gives "345".
    // They vary the first cipher block, and DecryptText and DecryptBinary drop them again.
    uint32_t draw = g_random.load()();
    uint8_t chunk[kChunk];
    chunk[0] = static_cast<uint8_t>('0' + draw / 100 % 10);
    chunk[1] = static_cast<uint8_t>('0' + draw / 10 % 10);
    chunk[2] = static_cast<uint8_t>('0' + draw % 10);

    char* p = out;
    size_t markerLength = std::strlen(marker);
    std::memcpy(p, marker, markerLength);
    p += markerLength;

    uint8_t key[8];
    DesMakeStringKey(key);
    ScheduleGuard ks;
    DesSetKey(ks.schedule, key);
    wipe(key, sizeof key);

    int64_t done = 0;  // data bytes consumed
    int filled = 3;
    bool firstChunk = true;
    // Runs at least once, so empty data still gives a chunk holding the three digits. The first
    // chunk has room for 61 data bytes and later ones for 64: 62 bytes are split into 61 and 1.
    while (true) {
        int64_t take = static_cast<int64_t>(length) - done;
        if (take > kChunk - filled)
            take = kChunk - filled;
        std::memcpy(chunk + filled, data + done, static_cast<size_t>(take));
        done += take;
        int n = filled + static_cast<int>(take);
        if (!firstChunk)
            *p++ = '!';
        p += writeChunk(ks.schedule, chunk, n, p);
        firstChunk = false;
        filled = 0;
        if (done >= length)
            break;
    }
    *p = 0;
    wipe(chunk, sizeof chunk);
    // Counts the marker but not the terminator, so it is below the required size.
    return static_cast<int32_t>(p - out);
}

int32_t CryptText(const char* text, char* out, uint32_t outSize)
{
    if (!text)
        return 0;
    size_t length = std::strlen(text);
    if (length > INT32_MAX)
        return 0;
    int32_t size = outSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(outSize);
    return CryptString(reinterpret_cast<const uint8_t*>(text), static_cast<int32_t>(length), out, size, "!CRYPT!");
}

// Has its own marker, so DecryptText does not accept this output and DecryptBinary does not accept
// that of CryptText.
int32_t CryptBinary(const uint8_t* data, uint32_t length, char* out, uint32_t outSize)
{
    if (length > INT32_MAX)
        return 0;
    int32_t size = outSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(outSize);
    return CryptString(data, static_cast<int32_t>(length), out, size, "!CRYPTB!");
}

int32_t DecryptString(const char* text, char* out, int32_t skip)
{
    if (!text || !out)
        return -1;
    uint8_t key[8];
    DesMakeStringKey(key);
    ScheduleGuard ks;
    DesSetKey(ks.schedule, key);
    wipe(key, sizeof key);

    char* w = out;
    bool yielded = false;
    const char* r = text;
    uint8_t plain[kChunk];
    while (*r) {
        // Separators are stepped over one by one, so leading, doubled or trailing '!' signs
        // produce nothing.
        if (*r == '!') {
            ++r;
            continue;
        }
        const char* end = std::strchr(r, '!');
        size_t pieceLength = end ? static_cast<size_t>(end - r) : std::strlen(r);
        // Characters of a piece beyond 139 are not used, though r still moves past the whole
        // piece.
        int length = pieceLength > kFullChunkText ? kFullChunkText : static_cast<int>(pieceLength);
        int declared;
        const char* from;
        int count;
        if (readChunk(ks.schedule, r, length, plain, declared)) {
            from = reinterpret_cast<const char*>(plain);
            count = declared;
        } else {
            // Damaged: the piece's own characters, never more than it has.
            from = r;
            count = declared >= 0 && declared < length ? declared : length;
        }
        // The skip applies once, to the first piece that yields characters, whether sound or
        // damaged. If that piece has fewer than skip characters, it is dropped whole and later
        // pieces are not shortened.
        if (!yielded && count > 0) {
            int drop = count < skip ? count : skip;
            from += drop;
            count -= drop;
            yielded = true;
        }
        // out never runs ahead of the piece being read, so this may overlap.
        std::memmove(w, from, static_cast<size_t>(count));
        w += count;
        r += pieceLength;
    }
    *w = 0;
    wipe(plain, sizeof plain);
    // For binary data this result is the only reliable length, as the bytes may include zeros.
    return static_cast<int32_t>(w - out);
}

// Works in place and destroys the cipher text. Without the marker the text is emptied and the
// result is 0, the same as for an enciphered empty text; only a null pointer gives -1.
int32_t DecryptText(char* text)
{
    if (!text)
        return -1;
    if (std::strncmp(text, "!CRYPT!", 7) != 0) {
        text[0] = 0;
        return 0;
    }
    return DecryptString(text + 7, text, 3);
}

int32_t DecryptBinary(char* text)
{
    if (!text)
        return -1;
    if (std::strncmp(text, "!CRYPTB!", 8) != 0) {
        text[0] = 0;
        return 0;
    }
    return DecryptString(text + 8, text, 3);
}

// Replaces the source of the three leading digits for the whole process; null restores the
// default.
void DesSetRandomForTest(DesRandomFn fn)
{
    g_random.store(fn ? fn : &defaultRandom);
}
