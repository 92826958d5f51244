/*
 * Replays stored RTF regression inputs and the seed corpus through the fuzz entry point after
 * loading ICU data, and fails if the replay reports no inputs at all.
 */
#include <gtest/gtest.h>

#include "int_common/icu_fixtures/icu_test_support.h"
#include "support/dispatch_fuzz.h"
#include "support/fuzz_replay.h"

namespace {

TEST(RtfFuzzReplay, FoundInputsAndSeedsPass)
{
    const int loaded = CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str());
    ASSERT_TRUE(loaded == 0 || loaded == QX_ICU_ALREADY_LOADED) << loaded;
    const std::string root = QX_TEST_SOURCE_DIR;
    const size_t n = qxReplayFuzzInputs({root + "/dispatch/fuzz_regress/rtf", root + "/../fuzz/corpus/rtf"},
                                        qxFuzzRtfOne);
    EXPECT_GT(n, 0u);
}

} // namespace
