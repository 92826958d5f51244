/*
 * Runs the converter and the detector wrappers from eight threads at once, first with a table
 * loaded beforehand and then with none. Worker threads tally their outcome in an atomic counter,
 * and the main thread judges it and releases the table after joining them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "int_common/icu_fixtures/icu_test_support.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/conv_icu.h"

namespace {

constexpr int kThreads = 8;

// Converters on many threads share only the read-only ICU table and the
// alias index, whose first use may happen on any of them.
TEST(CharsetThreads, ConvertersOnManyThreads)
{
    // LoadIcu reports success as 0, the opposite of conv_icu_load, which returns 1.
    ASSERT_EQ(CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str()), 0);
    const char* names[] = {"Shift_JIS", "latin1", "EUC-JP", "utf-8"};
    const std::string inputs[] = {"\x93\xfa\x96\x7b abc", "caf\xe9", "\xc6\xfc\xcb\xdc", "caf\xc3\xa9"};
    // The last argument of ToUtf8 asks for upper case: the latin1 \xe9 becomes \xc3\x89, while the
    // utf-8 input keeps its \xc3\xa9 and changes just the ASCII letters.
    const std::string expected = "\xe6\x97\xa5\xe6\x9c\xac ABC|CAF\xc3\x89|\xe6\x97\xa5\xe6\x9c\xac|CAF\xc3\xa9|";
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                std::string all;
                for (int i = 0; i < 4; ++i) {
                    CUtf8Converter conv(names[i]);
                    cString out;
                    conv.ToUtf8(inputs[i].c_str(), out, 1);
                    all += std::string(out.data, out.length) + "|";
                }
                if (all != expected || !IsUtf8Text(all.c_str()))
                    ++wrong;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    CUtf8Converter::UnloadIcu();
}

// Wrappers that meet no table create one, once, however many call at once.
TEST(CharsetThreads, DetectionTableCreatedOnce)
{
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            UErrorCode status = U_ZERO_ERROR;
            UCharsetDetector* det = conv_ucsdet_open(&status);
            if (det) {
                const char text[] = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0";
                // sizeof counts the closing NUL, which is not part of the text to detect.
                conv_ucsdet_setText(det, text, sizeof text - 1, &status);
                // ICU warnings are negative and errors positive, so this accepts a warning as
                // success.
                if (conv_ucsdet_detect(det, &status) && status <= U_ZERO_ERROR)
                    ++opened;
                conv_ucsdet_close(det);
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(opened.load(), kThreads);
    EXPECT_EQ(conv_icu_is_loaded(), 1);
    conv_icu_release();
}

} // namespace
