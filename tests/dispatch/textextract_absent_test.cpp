#include <gtest/gtest.h>

#include <string>

#include "dispatch/ExtractText.h"
#include "dispatch/TextExtractLib.h"
#include "dispatch/TextExtractWrapper.h"
#include "int_common/src/Media.h"
#include "options/OptionTable.h"

namespace {

// No engine on the library search path: every call reports it, and tries
// again next time.
TEST(TextExtractAbsent, EveryCallReportsTheEngineMissing)
{
    ASSERT_TRUE(InitOptionVariables());
    CMemoryMedia media("abc", 3);
    for (int round = 0; round < 2; ++round) {
        CMediaBase* result = nullptr;
        cString charset;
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
    CleanupTextExtractEngine();
    FreeOptionVariables();
}

}  // namespace
