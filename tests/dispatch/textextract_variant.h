// The start of a text-extraction stand-in variant that lacks one entry
// point: the optional debug log, or the required viewer registration.
#pragma once

#include <gtest/gtest.h>

#include "dispatch/TextExtractLib.h"
#include "dispatch/TextExtractWrapper.h"
#include "int_common/src/Media.h"
#include "options/OptionTable.h"

inline void qxtest_StartVariant(bool requiredMissing)
{
    ASSERT_TRUE(InitOptionVariables());
    CMemoryMedia media("abc", 3);
    int err = 0, type = 0, cls = 0;
    tagExtParams params{nullptr};
    const bool started = CTextExtractWrapper::getType(&err, media, type, cls, params, nullptr, "a");
    if (requiredMissing) {
        EXPECT_FALSE(started);
        EXPECT_EQ(static_cast<uint32_t>(err), 0x81D11B04u);
        EXPECT_FALSE(g_TextExtractLib.IsLoaded());
    } else {
        EXPECT_TRUE(started);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(type, 1);
        EXPECT_EQ(g_TextExtractLib.dtssDebugLogEx, nullptr);
    }
    CleanupTextExtractEngine();
    FreeOptionVariables();
}
