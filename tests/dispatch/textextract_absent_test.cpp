/*
 * Calls the text extraction while no engine library can be found and checks that extractText and
 * getType both fail with the same code and give no result. Two rounds of two calls make four
 * attempts to start, and the captured debug lines must show a reason for each of them, so a failed
 * start is not remembered.
 */
#include <gtest/gtest.h>

#include <string>

#include "dispatch/ExtractText.h"
#include "dispatch/TextExtractLib.h"
#include "dispatch/TextExtractWrapper.h"
#include "int_common/src/Media.h"
#include "options/OptionTable.h"
#include "platform/qxdebug/qxDebug.h"

namespace {

// No engine on the library search path: every call reports it, and tries
// again next time.
TEST(TextExtractAbsent, EveryCallReportsTheEngineMissing)
{
    ASSERT_TRUE(InitOptionVariables());
    CMemoryMedia media("abc", 3);
    qxDebugSet(true, 20);
    qxDebugCaptureStart();
    for (int round = 0; round < 2; ++round) {
        CMediaBase* result = nullptr;
        cString charset;
        // The code is compared as unsigned, since 0x81D11B03 is negative as an int.
        EXPECT_EQ(static_cast<uint32_t>(extractText(media, nullptr, result, charset, nullptr, nullptr, nullptr, "a")),
                  0x81D11B03u);
        EXPECT_EQ(result, nullptr);
        int err = 0, type = 0, cls = 0;
        tagExtParams params{nullptr};
        EXPECT_FALSE(CTextExtractWrapper::getType(&err, media, type, cls, params, nullptr, "a"));
        EXPECT_EQ(static_cast<uint32_t>(err), 0x81D11B03u);
        EXPECT_EQ(type, -1);
        EXPECT_FALSE(g_TextExtractLib.IsLoaded());
    }
    // Each of the four failed starts says why and what was looked for.
    int loads = 0, invalid = 0, paths = 0;
    for (const QxDebugLine& line : qxDebugCaptureTake()) {
        if (line.level != 20)
            continue;
        // Searching backwards from position 0 can only match at the very start of the line; the
        // comparison then adds 1 or 0 to the count.
        loads += line.text.rfind("Load dtSearch failed: dtengine64.dll, ErrMsg = ", 0) == 0;
        invalid += line.text.rfind("text extract function is invalid,maybe text extract init failed., error code=81d11b03 #<", 0) == 0;
        paths += line.text.rfind("Text extraction libray path : dtengine64.dll #<", 0) == 0;
    }
    qxDebugCaptureStop();
    EXPECT_EQ(loads, 4);
    EXPECT_EQ(invalid, 4);
    EXPECT_EQ(paths, 4);
    CleanupTextExtractEngine();
    FreeOptionVariables();
}

}  // namespace
