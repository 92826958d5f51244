/*
 * Runs qxFuzzMimeOne over two input directories under the source root and fails when the replay
 * reports a zero count.
 */
#include <gtest/gtest.h>

#include "support/dispatch_fuzz.h"
#include "support/fuzz_replay.h"

namespace {

TEST(MimeMapFuzzReplay, FoundInputsAndSeedsPass)
{
    const std::string root = QX_TEST_SOURCE_DIR;
    const size_t n = qxReplayFuzzInputs({root + "/dispatch/fuzz_regress/mime", root + "/../fuzz/corpus/mime"},
                                        qxFuzzMimeOne);
    EXPECT_GT(n, 0u);
}

} // namespace
