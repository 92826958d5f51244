#include <gtest/gtest.h>

#include <string>

#include "support/qx_tool.h"
#include "support/standins.h"

namespace {

struct VariantCase {
    const char* variant;
    int dtsNames;
};

class TxStandin : public ::testing::TestWithParam<VariantCase> {};

// The test API never starts with "dts", so only the engine's names count.
TEST_P(TxStandin, ExportsTheEngineNames)
{
    if (!qxtest_HaveTool("nm"))
        GTEST_SKIP() << "nm missing";
    const std::string names =
        qxtest_Run("nm -D --defined-only " + qxtest_Quote(qxtest_TextExtractLibrary(GetParam().variant)) +
                   " | awk '{print $3}' | grep -c '^dts'");
    EXPECT_EQ(names, std::to_string(GetParam().dtsNames) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Variants, TxStandin,
                         ::testing::Values(VariantCase{"full", 7}, VariantCase{"nodebug", 6},
                                           VariantCase{"noviewer", 6}),
                         [](const auto& info) { return std::string(info.param.variant); });

}  // namespace
