/*
 * Checks that the DES block and string ciphers give right results when threads use them together.
 * The first test works out each key's ciphertext on one thread, then lets two threads encipher the
 * same plaintext at once and compares. The second runs string encryption round trips while another
 * thread keeps switching the key settings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "int_common/src/Des.h"

namespace {

// Each thread's schedule is its own: enciphering with two keys at once gives
// what each key gives alone.
TEST(DesThreads, TwoKeysAtOnce)
{
    const uint8_t keys[2][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87}};
    constexpr int kBlocks = 20000;
    std::vector<uint8_t> plain(8 * kBlocks);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i * 131 + 7);
    std::vector<uint8_t> expected[2], got[2];
    for (int k = 0; k < 2; ++k) {
        DesKeySchedule ks;
        DesSetKey(ks, keys[k]);
        expected[k].resize(plain.size());
        for (int b = 0; b < kBlocks; ++b)
            DesCryptBlock(ks, &expected[k][8 * b], &plain[8 * b], 0);
        // Sized before the threads start, so that no vector grows while they run and each thread
        // writes only to its own buffer.
        got[k].resize(plain.size());
    }
    auto run = [&](int k) {
        for (int b = 0; b < kBlocks; ++b) {
            // Built anew for every block, so that key set-up overlaps between the threads too, not
            // just the enciphering.
            DesKeySchedule ks;
            DesSetKey(ks, keys[k]);
            DesCryptBlock(ks, &got[k][8 * b], &plain[8 * b], 0);
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[1], expected[1]);
    EXPECT_NE(expected[0], expected[1]);
}

// The string cipher reads the key settings while another thread replaces them.
TEST(DesThreads, StringCipherWhileKeySettingsChange)
{
    std::thread setter([] {
        for (int i = 0; i < 200; ++i)
            DesSetKeySettings(i % 2 ? nullptr : &DesDefaultKeySettings());
    });
    for (int i = 0; i < 200; ++i) {
        char text[128];
        ASSERT_GT(CryptText("same key", text, sizeof text), 0);
        DecryptText(text);
        EXPECT_STREQ(text, "same key");
    }
    setter.join();
}

}  // namespace
