/*
 * Covers a DES implementation at three levels: single blocks, whole files, and texts enciphered
 * into hex characters. The cipher numbers the bits of a byte in the reverse of the standard order,
 * so values are mirrored byte by byte before they are compared with OpenSSL. Files are enciphered
 * block by block behind one count byte, and strings become chunks that follow a marker and are
 * separated by '!'. The string cases depend on two shared settings, the key settings and the
 * random source; a case that replaces one resets it with a null argument at its end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "int_common/src/Des.h"
#include "support/qx_tool.h"

namespace {

std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const uint8_t* p, size_t n)
{
    std::string out;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        out += buf;
    }
    return out;
}

// Mirrors the bits of one byte, bit 0 to bit 7 and so on: 0x13 becomes 0xC8.
uint8_t reversed(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i))
            r = static_cast<uint8_t>(r | (0x80 >> i));
    return r;
}

std::string reversedHex(const uint8_t* p, size_t n)
{
    std::vector<uint8_t> r(p, p + n);
    for (uint8_t& b : r)
        b = reversed(b);
    return toHex(r.data(), n);
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

const uint8_t kKey[8] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x97, 0x93};

TEST(Des, BitReversedStandardVector)
{
    std::vector<uint8_t> key = fromHex("C82CEA9ED93DFB8F");
    std::vector<uint8_t> plain = fromHex("80C4A2E691D5B3F7");
    std::vector<uint8_t> cipher = fromHex("A117C82AF0502DA0");
    uint8_t out[8];
    DesKeySchedule ks;
    DesSetKey(ks, key.data());
    DesCryptBlock(ks, out, plain.data(), 0);
    EXPECT_EQ(toHex(out, 8), toHex(cipher.data(), 8));
    DesCryptBlock(ks, out, cipher.data(), 1);
    EXPECT_EQ(toHex(out, 8), toHex(plain.data(), 8));
    // In place, and through the one-call form.
    uint8_t block[8];
    std::memcpy(block, plain.data(), 8);
    // Output and input are the same block here, so the cipher must not write before it has read
    // the whole input.
    DesCryptBlock(block, block, key.data(), 0);
    EXPECT_EQ(toHex(block, 8), toHex(cipher.data(), 8));
}

TEST(Des, KeyParityBitsAreIgnored)
{
    const uint8_t plain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t a[8], b[8];
    DesCryptBlock(a, plain, kKey, 0);
    for (int i = 0; i < 8; ++i) {
        uint8_t key[8];
        std::memcpy(key, kKey, 8);
        // The standard keeps parity in the lowest bit of a key byte; with mirrored bits that is
        // 0x80.
        key[i] ^= 0x80;
        DesCryptBlock(b, plain, key, 0);
        EXPECT_EQ(toHex(a, 8), toHex(b, 8)) << i;
        // 0x81 takes back the 0x80 flip and changes bit 0, so the key differs from kKey in just
        // one bit.
        key[i] ^= 0x81;  // a key bit that counts
        DesCryptBlock(b, plain, key, 0);
        EXPECT_NE(toHex(a, 8), toHex(b, 8)) << i;
    }
}

TEST(Des, RandomBlocksMatchOpenssl)
{
    if (!qxtest_HaveTool("openssl") || !qxtest_HaveTool("xxd"))
        GTEST_SKIP() << "openssl or xxd missing";
    std::string dir = qxtest_ScratchDir("des-openssl");
    std::mt19937 rng(7315);
    std::string list;
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        uint8_t key[8], plain[8], cipher[8];
        for (int j = 0; j < 8; ++j) {
            key[j] = static_cast<uint8_t>(rng());
            plain[j] = static_cast<uint8_t>(rng());
        }
        DesCryptBlock(cipher, plain, key, 0);
        uint8_t back[8];
        DesCryptBlock(back, cipher, key, 1);
        ASSERT_EQ(toHex(back, 8), toHex(plain, 8));
        list += reversedHex(key, 8) + " " + reversedHex(plain, 8) + "\n";
        expected.push_back(reversedHex(cipher, 8));
    }
    qxtest_WriteFile(dir + "/pairs", list);
    // Single DES sits in OpenSSL 3's legacy provider, which must be named along with the default
    // one. -nopad keeps one block in and one block out, and the loop handles the pairs in file
    // order, so the output lines match the expected list.
    std::string out = qxtest_Run(
        "while read k b; do echo $b | xxd -r -p | openssl enc -des-ecb -nopad -provider legacy "
        "-provider default -K $k | xxd -p; done < " + qxtest_Quote(dir + "/pairs"));
    std::string want;
    for (const std::string& e : expected)
        want += e + "\n";
    EXPECT_EQ(out, want);
}

TEST(Des, DeriveKeyFoldsFourCharactersIntoWordsInOrder)
{
    const uint8_t zero[8] = {0};
    // Derivation starts from a zero key, so a nonzero byte in the result marks a word that was
    // written.
    auto derive = [&](const char* first, const char* second) {
        std::vector<uint8_t> key(zero, zero + 8);
        DesDeriveKey(key.data(), first, second);
        return key;
    };
    auto changed = [&](const std::vector<uint8_t>& key) {
        std::string mask;
        for (int i = 0; i < 8; ++i)
            mask += key[i] != 0 ? 'x' : '.';
        return mask;
    };
    // Rounds write the words 0, 2, 1, 3 in turn; nothing past four characters counts.
    EXPECT_EQ(changed(derive("a", "b")), "xx......");
    // A word is two bytes: two rounds write word 0 at bytes 0 and 1, then word 2 at bytes 4 and 5.
    // The longer text sets the number of rounds.
    EXPECT_EQ(changed(derive("ab", "")), "xx..xx..");
    EXPECT_EQ(changed(derive("", "abc")), "xxxxxx..");
    EXPECT_EQ(derive("abcd", "wxyz"), derive("abcdEFG", "wxyz123"));
    EXPECT_EQ(derive(nullptr, nullptr), std::vector<uint8_t>(zero, zero + 8));
    // A first-text byte from 0x80 up fills the high byte, so the second text's
    // byte 0xFF adds nothing to it.
    EXPECT_EQ(derive("\x80", ""), derive("\x80", "\xff"));
    EXPECT_NE(derive("\x7f", ""), derive("\x7f", "\xff"));
    // Derivation XORs into the preset.
    uint8_t preset[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DesDeriveKey(preset, "a", "b");
    std::vector<uint8_t> plain = derive("a", "b");
    EXPECT_EQ(preset[0], plain[0] ^ 1);
    EXPECT_EQ(preset[1], plain[1] ^ 2);
    // A single round touches word 0 alone, so the third preset byte keeps its value.
    EXPECT_EQ(preset[2], 3);
}

// The enciphered size is one count byte plus the plain size rounded up to 8, and the count byte
// holds the size modulo 8: 13 bytes give 1 + 16 = 17 with a first byte of 5, and an empty file
// becomes the single byte 0.
struct FileCase {
    size_t size;
    size_t encipheredSize;
    uint8_t firstByte;
};

TEST(Des, FileRoundTrips)
{
    std::string dir = qxtest_ScratchDir("des-file");
    const FileCase cases[] = {{0, 1, 0}, {1, 9, 1}, {13, 17, 5}, {16, 17, 0}, {8 * 1000 + 7, 8 * 1001 + 1, 7}};
    std::mt19937 rng(99);
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.size);
        std::string plain(c.size, '\0');
        for (char& ch : plain)
            ch = static_cast<char>(rng());
        qxtest_WriteFile(dir + "/plain", plain);
        ASSERT_TRUE(DesCryptFile((dir + "/plain").c_str(), (dir + "/enc").c_str(), kKey, 0));
        std::string enc = qxtest_ReadFile(dir + "/enc");
        ASSERT_EQ(enc.size(), c.encipheredSize);
        EXPECT_EQ(static_cast<uint8_t>(enc[0]), c.firstByte);
        // Blocks are plain ECB under the key.
        if (c.size >= 8) {
            uint8_t block[8];
            DesCryptBlock(block, reinterpret_cast<const uint8_t*>(plain.data()), kKey, 0);
            EXPECT_EQ(enc.substr(1, 8), std::string(reinterpret_cast<char*>(block), 8));
        }
        ASSERT_TRUE(DesCryptFile((dir + "/enc").c_str(), (dir + "/back").c_str(), kKey, 1));
        EXPECT_EQ(qxtest_ReadFile(dir + "/back"), plain);
    }
}

TEST(Des, DecipheringRefusesDamagedFilesAndLeavesNoOutput)
{
    std::string dir = qxtest_ScratchDir("des-damaged");
    const std::string out = dir + "/out";
    const std::string eightZero(8, '\0');
    const std::string cases[] = {
        "",                           // no count byte
        std::string("\x08") + eightZero,  // count above 7
        std::string("\x03"),          // a count without a block
        std::string("\x03") + eightZero + "abc",  // not whole blocks
        std::string("\x00") + "short",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(toHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        qxtest_WriteFile(dir + "/in", bytes);
        // Old contents in the output show whether a refused input had already caused it to be
        // truncated or removed.
        qxtest_WriteFile(out, "old");
        EXPECT_FALSE(DesCryptFile((dir + "/in").c_str(), out.c_str(), kKey, 1));
        // A refused file leaves the output alone.
        EXPECT_EQ(qxtest_ReadFile(out), "old");
    }
    EXPECT_FALSE(DesCryptFile((dir + "/missing").c_str(), out.c_str(), kKey, 1));
    EXPECT_FALSE(DesCryptFile(nullptr, out.c_str(), kKey, 0));
    qxtest_WriteFile(dir + "/in", "twelve bytes");
    EXPECT_FALSE(DesCryptFile((dir + "/in").c_str(), (dir + "/no/such/dir").c_str(), kKey, 0));
}

TEST(Des, FailedWritesGiveFalse)
{
    if (!exists("/dev/full"))
        GTEST_SKIP() << "/dev/full missing";
    std::string dir = qxtest_ScratchDir("des-full");
    qxtest_WriteFile(dir + "/in", std::string(5000, 'x'));
    // /dev/full opens normally and refuses the data with a no-space error, so the result must
    // reflect the writing and not just the open.
    EXPECT_FALSE(DesCryptFile((dir + "/in").c_str(), "/dev/full", kKey, 0));
    // Only regular files are removed after a failure.
    EXPECT_TRUE(exists("/dev/full"));
}

TEST(Des, KeySettingsChooseTheStringKey)
{
    const DesKeySettings& defaults = DesDefaultKeySettings();
    EXPECT_EQ(std::strlen(defaults.stringFirst), 16u);
    EXPECT_EQ(std::strlen(defaults.stringSecond), 17u);
    EXPECT_EQ(std::strlen(defaults.packageFirst), 15u);
    EXPECT_EQ(std::strlen(defaults.packageSecond), 8u);

    uint8_t key[8];
    DesMakePackageKey(key);
    uint8_t expected[8];
    std::memcpy(expected, defaults.packagePreset, 8);
    DesDeriveKey(expected, defaults.packageFirst, defaults.packageSecond);
    EXPECT_EQ(toHex(key, 8), toHex(expected, 8));

    char text[256];
    ASSERT_GT(CryptText("secret words", text, sizeof text), 0);
    std::string enciphered = text;
    DesKeySettings other = defaults;
    // 16 characters and the NUL, the same length as the default asserted above.
    std::memcpy(other.stringFirst, "Othrkey1234567Zz", 17);
    DesSetKeySettings(&other);
    // DecryptText works in place, so the enciphered copy is put back before each attempt to read
    // it under other settings.
    std::strcpy(text, enciphered.c_str());
    DecryptText(text);
    EXPECT_STRNE(text, "secret words");
    ASSERT_GT(CryptText("secret words", text, sizeof text), 0);
    DecryptText(text);
    EXPECT_STREQ(text, "secret words");
    DesSetKeySettings(nullptr);
    std::strcpy(text, enciphered.c_str());
    DecryptText(text);
    EXPECT_STREQ(text, "secret words");
}

// A constant in place of the random source; its last three decimal digits, 456, are what appears
// in front of the plain text.
uint32_t fixedDraw()
{
    return 123456;
}

// A plain length and the sizes of the chunks it must give. A chunk takes 11 characters plus 16 for
// each started block of 8 bytes, and the three digits count as plain bytes: 6 + 3 = 9 bytes need
// two blocks, 43 characters, while 62 + 3 = 65 fill one chunk of 139 and leave one byte for a
// second of 27.
struct StringCase {
    size_t length;
    std::vector<size_t> chunkTexts;
};

TEST(Des, StringCipherLayout)
{
    DesSetRandomForTest(&fixedDraw);
    // 3 random digits come first; chunks hold 64 plain bytes.
    const StringCase cases[] = {
        {0, {27}}, {5, {27}}, {6, {43}}, {61, {139}}, {62, {139, 27}}, {61 + 64 * 2 + 1, {139, 139, 139, 27}}};
    std::mt19937 rng(5);
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> data(c.length + 1);  // never a null pointer
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(rng());
        std::vector<char> out(1024);
        int32_t written = CryptBinary(data.data(), static_cast<uint32_t>(c.length), out.data(), 1024);
        std::string text(out.data());
        ASSERT_EQ(written, static_cast<int32_t>(text.size()));
        ASSERT_EQ(text.substr(0, 8), "!CRYPTB!");
        std::vector<size_t> pieces;
        size_t start = 8;
        // Splits at '!' from just after the 8-character marker; the end of the text closes the
        // last piece, and start = end + 1 then ends the loop.
        while (start <= text.size()) {
            size_t end = text.find('!', start);
            if (end == std::string::npos)
                end = text.size();
            std::string piece = text.substr(start, end - start);
            pieces.push_back(piece.size());
            EXPECT_EQ(piece.find_first_not_of("0123456789ABCDEF"), std::string::npos);
            start = end + 1;
        }
        EXPECT_EQ(pieces, c.chunkTexts);
        // The result replaces the enciphered text in the same buffer. Random data may hold zero
        // bytes, so a length bounds the comparison, not a NUL.
        int32_t plainLength = DecryptBinary(out.data());
        ASSERT_EQ(plainLength, static_cast<int32_t>(c.length));
        EXPECT_EQ(std::memcmp(out.data(), data.data(), c.length), 0);
    }
    // The first chunk of the empty text holds the three digits.
    char text[64];
    ASSERT_EQ(CryptText("", text, sizeof text), 7 + 27);
    EXPECT_EQ(std::string(text, 3), "!CR");
    EXPECT_EQ(std::string(text + 7, 3), "103");
    EXPECT_EQ(DecryptText(text), 0);
    EXPECT_STREQ(text, "");
    DesSetRandomForTest(nullptr);
}

TEST(Des, StringCipherArguments)
{
    char out[64];
    // Three digits + 40 bytes = 43: one chunk of 6 blocks, 107 characters, + marker + NUL.
    std::string forty(40, 'q');
    // A buffer that is too small yields the needed size as a negative number, here -115, which a
    // caller can use to allocate.
    EXPECT_EQ(CryptText(forty.c_str(), out, sizeof out), -(107 + 7 + 1));
    EXPECT_EQ(CryptText(nullptr, out, sizeof out), 0);
    EXPECT_EQ(CryptString(reinterpret_cast<const uint8_t*>("a"), -1, out, 64, "!CRYPT!"), 0);
    EXPECT_EQ(CryptString(reinterpret_cast<const uint8_t*>("a"), 1, out, -5, "!CRYPT!"), 0);
    EXPECT_EQ(CryptBinary(nullptr, 1, out, sizeof out), 0);
    EXPECT_EQ(DecryptText(nullptr), -1);
    // An array and not a literal, because the decipher call writes into its argument; a wrong
    // marker leaves it empty.
    char wrong[] = "!crypt!0123";
    EXPECT_EQ(DecryptText(wrong), 0);
    EXPECT_STREQ(wrong, "");
    char text[] = "!CRYPT!09A";
    EXPECT_EQ(DecryptBinary(text), 0);  // a text marker is not a binary one
}

TEST(Des, DamagedPiecesYieldOnlyTheirOwnCharacters)
{
    DesSetRandomForTest(&fixedDraw);
    char good[64];
    ASSERT_EQ(CryptText("hello", good, sizeof good), 7 + 27);  // 8 plain bytes
    const std::string piece(good + 7);
    struct Case {
        std::string after;
        std::string plain;
    };
    std::string badSum = piece;
    // Choosing between 0 and 1 guarantees a changed last character whatever the checksum was.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    // The first three characters yielded are dropped as the random digits, once for the whole
    // text, so a second intact piece shows its own digits and gives hello456hello. A damaged piece
    // yields its own characters, up to its plain count of 8, and loses three in the same way,
    // which leaves the 5 from position 3.
    const Case cases[] = {
        {piece, "hello"},
        {piece + "!" + piece, "hello456hello"},
        {"ab", ""},                          // the first yield loses what it has
        {"abcdef", "def"},                   // no chunk header: the piece itself
        {piece.substr(0, 20), piece.substr(3, 5)},  // cut short: at most n characters
        {piece.substr(0, 5), piece.substr(3, 2)},
        {badSum, piece.substr(3, 5)},        // wrong checksum: n characters of the piece
        {"!!" + piece + "!!", "hello"},      // empty pieces are skipped
        {piece + "X", piece.substr(3, 5)},   // one character too long
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        std::vector<char> text(8 + c.after.size());
        std::memcpy(text.data(), "!CRYPT!", 7);
        std::memcpy(text.data() + 7, c.after.c_str(), c.after.size() + 1);
        int32_t n = DecryptText(text.data());
        EXPECT_EQ(std::string(text.data(), static_cast<size_t>(n)), c.plain);
        EXPECT_EQ(std::strlen(text.data()), static_cast<size_t>(n));
    }
    DesSetRandomForTest(nullptr);
}

}  // namespace
