/*
 * Compares Md5Digest, and the Md5Init, Md5Update, Md5Final sequence, with fixed digests and with
 * the output of the md5sum tool. Digests are first turned into lowercase hex, so results from both
 * sides compare as strings. The tests that need the tool are skipped when it is missing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "int_common/src/Md5.h"
#include "support/qx_tool.h"

namespace {

std::string hex(const uint8_t digest[16])
{
    // Room for 32 digits and a terminator. A step writes two digits and a NUL, and the next step
    // overwrites that NUL; the last one lands in out[32].
    char out[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return out;
}

std::string digestOf(const void* data, uint32_t length)
{
    uint8_t digest[16];
    Md5Digest(static_cast<const uint8_t*>(data), length, digest);
    return hex(digest);
}

std::string md5sumOf(const std::string& command)
{
    std::string out = qxtest_Run(command + " | md5sum");
    // md5sum prints the 32 digits first and the file name after them. If the command fails the
    // result is shorter, which the caller's size check catches.
    return out.substr(0, 32);
}

struct Case {
    std::string input;
    const char* digest;
};

// Padding adds at least one byte and an 8-byte length: 55 + 1 + 8 = 64 still fits one block, while
// 56 needs a second.
TEST(Md5, PublishedDigests)
{
    // RFC 1321 A.5, then runs of 'a' that pad into one or two blocks.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890"
         "1234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(digestOf(c.input.data(), static_cast<uint32_t>(c.input.size())), c.digest);
        // The same bytes from an odd address.
        std::vector<uint8_t> shifted(c.input.size() + 1);
        std::memcpy(shifted.data() + 1, c.input.data(), c.input.size());
        EXPECT_EQ(digestOf(shifted.data() + 1, static_cast<uint32_t>(c.input.size())), c.digest);
    }
}

TEST(Md5, RandomFilesInOneCallAndInSplitsEqualMd5sum)
{
    if (!qxtest_HaveTool("md5sum"))
        GTEST_SKIP() << "md5sum missing";
    std::string dir = qxtest_ScratchDir("md5-random");
    // The fixed seed gives the same sizes, bytes and splits on every run.
    std::mt19937 rng(20240611);
    const size_t sizes[] = {0, 1, 63, 64, 65, 127, 128, 129, 4096};
    std::vector<size_t> all(std::begin(sizes), std::end(sizes));
    for (int i = 0; i < 8; ++i)
        all.push_back(rng() % 300000);
    for (size_t size : all) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> data(size);
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        std::string path = dir + "/f" + std::to_string(size);
        // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
        // before cat reads the file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                    static_cast<std::streamsize>(size));
        std::string expected = md5sumOf("cat " + qxtest_Quote(path));
        ASSERT_EQ(expected.size(), 32u);

        EXPECT_EQ(digestOf(data.data(), static_cast<uint32_t>(size)), expected);

        Md5Context ctx{};
        Md5Init(&ctx);
        size_t pos = 0;
        while (pos < size) {
            // A piece is 0 to 199 bytes long, so empty updates occur as well as pieces that cross
            // a 64-byte block. For size 0 the loop makes no update at all.
            size_t piece = std::min<size_t>(size - pos, rng() % 200);
            Md5Update(&ctx, data.data() + pos, static_cast<uint32_t>(piece));
            pos += piece;
        }
        uint8_t digest[16];
        Md5Final(&ctx, digest);
        EXPECT_EQ(hex(digest), expected);
    }
}

TEST(Md5, CountOf2GiBAndMoreIsHashed)
{
    if (!qxtest_HaveTool("md5sum"))
        GTEST_SKIP() << "md5sum missing";
    // 2147483649 bytes, too many for a signed 32-bit count but within uint32_t. The number in the
    // head command must stay equal to it.
    const size_t length = (size_t(1) << 31) + 1;
    // The reference runs while we hash.
    FILE* reference = ::popen("head -c 2147483649 /dev/zero | md5sum", "r");
    ASSERT_NE(reference, nullptr);
    // An anonymous mapping reads as zeros, which matches /dev/zero without filling a buffer of
    // this size.
    void* zeros = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    std::string digest = digestOf(zeros, static_cast<uint32_t>(length));
    ::munmap(zeros, length);
    // Zeroed and one byte longer than the read, so the 32 digits end up terminated.
    char expected[33] = {};
    size_t got = std::fread(expected, 1, 32, reference);
    ::pclose(reference);
    ASSERT_EQ(got, 32u);
    EXPECT_EQ(digest, expected);
}

}  // namespace
