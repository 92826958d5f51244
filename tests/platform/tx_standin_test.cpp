/*
 * Tests the text-extraction engine as a loaded shared library. One parameterized test counts the
 * "dts" names that a variant exports, by reading its symbol table with nm. The other looks up the
 * converter and a cost setter with dlsym, builds a job over a memory buffer, and compares the
 * result and first message code with the time limit. The cost is set through a call of its own,
 * not through the job, so it must be set before the conversion it applies to.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dispatch/TextExtractWrapper.h"
#include "platform/textextract/textextract.h"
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
    // nm prints address, type and name, so awk's third column is the name. grep -c prints the
    // count and a line break, hence the "\n" in the expected text.
    const std::string names =
        qxtest_Run("nm -D --defined-only " + qxtest_Quote(qxtest_TextExtractLibrary(GetParam().variant)) +
                   " | awk '{print $3}' | grep -c '^dts'");
    EXPECT_EQ(names, std::to_string(GetParam().dtsNames) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Variants, TxStandin,
                         ::testing::Values(VariantCase{"full", 7}, VariantCase{"nodebug", 6},
                                           VariantCase{"noviewer", 6}),
                         [](const auto& info) { return std::string(info.param.variant); });

// A full conversion whose simulated cost passes the job's limit fails with
// the time-out code; no limit, or a detect-only job, never times out.
TEST(TxStandinJob, CostAgainstTheTimeLimit)
{
    void* engine = dlopen(qxtest_TextExtractLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(engine, nullptr) << dlerror();
    auto convert = reinterpret_cast<void (*)(TextExtractJob*, int16_t*)>(dlsym(engine, "dtssConvertFile2"));
    auto setCost = reinterpret_cast<void (*)(uint32_t)>(dlsym(engine, "txstub_SetCost"));
    ASSERT_TRUE(convert && setCost);
    struct Case {
        uint32_t limitMs, costMs, flags;
        int16_t result;
        int32_t code;
    };
    // A cost equal to the limit still passes: 1000 against 1000 gives 0, and 1001 gives -1 with
    // code 13.
    for (const Case& c : {Case{1000, 999, 0, 0, 0}, Case{1000, 1000, 0, 0, 0}, Case{1000, 1001, 0, -1, 13},
                          Case{0, 1000000, 0, 0, 0}, Case{10, 1000, kTxJustDetectType, 0, 0}}) {
        setCost(c.costMs);
        char text[] = "timed text";
        char out[64] = {};
        // The size leaves out the terminating null, so the engine is given 10 bytes.
        TextExtractMemorySource source{reinterpret_cast<const uint8_t*>(text), 0, sizeof text - 1};
        TextExtractInputStream stream{};
        stream.structSize = sizeof stream;
        stream.size = source.size;
        stream.source = &source;
        stream.seek = dtsInputSeekFun;
        stream.read = dtsInputReadFun;
        int32_t codes[4] = {};
        TextExtractErrorInfo error{};
        error.structSize = sizeof error;
        error.messageCodes = codes;
        error.messageCapacity = 4;
        TextExtractOutput output{};
        output.structSize = sizeof output;
        output.buffer = out;
        output.bufferSize = sizeof out;
        output.outputFormat = kTxFormatUtf8;
        TextExtractJob job{};
        job.structSize = sizeof job;
        job.errorInfo = &error;
        job.timeLimitMs = c.limitMs;
        job.output = &output;
        job.inputStream = &stream;
        job.flags = c.flags;
        // 7 is no expected result, so a conversion that leaves it unwritten fails.
        int16_t result = 7;
        convert(&job, &result);
        EXPECT_EQ(result, c.result) << c.limitMs << " " << c.costMs;
        // codes[0] counts only when a message was reported; otherwise the code is taken as 0.
        EXPECT_EQ(error.messageCount > 0 ? codes[0] : 0, c.code) << c.limitMs << " " << c.costMs;
        if (c.result == 0 && c.flags == 0) {
            EXPECT_STREQ(out, "timed text");
        }
    }
    setCost(0);
    dlclose(engine);
}

}  // namespace
