#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "dispatch/ExtractText.h"
#include "dispatch/TextExtractLib.h"
#include "int_common/src/Media.h"
#include "options/OptionTable.h"
#include "support/host_locks.h"
#include "support/standins.h"

namespace {

// A conversion held in the stand-in's latch: the clean-up waits for it and
// only then unloads the engine.
TEST(TextExtractThreads, CleanupWaitsForAConversionInProgress)
{
    qxtest_InstallHostLocks();
    ASSERT_TRUE(InitOptionVariables());
    const std::string text = "held words";
    CMemoryMedia media(text.data(), text.size());
    {
        CMediaBase* result = nullptr;
        cString charset;
        ASSERT_EQ(extractText(media, nullptr, result, charset, nullptr, nullptr, nullptr, "a"), 0x01D10000);
        CMediaHolder holder(result, true);
    }
    void* stub = dlopen(qxtest_TextExtractLibrary().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(stub, nullptr);
    auto hold = reinterpret_cast<void (*)()>(dlsym(stub, "txstub_HoldNextConversion"));
    auto waitHeld = reinterpret_cast<void (*)()>(dlsym(stub, "txstub_WaitUntilHeld"));
    auto release = reinterpret_cast<void (*)()>(dlsym(stub, "txstub_ReleaseConversion"));
    hold();
    std::string extracted;
    std::thread converter([&] {
        CMediaBase* result = nullptr;
        cString charset;
        if (extractText(media, nullptr, result, charset, nullptr, nullptr, nullptr, "a") == 0x01D10000)
            extracted.assign(static_cast<const char*>(result->GetData()), result->GetSize());
        CMediaHolder holder(result, true);
    });
    waitHeld();
    std::atomic<bool> cleaned{false};
    std::thread cleaner([&] {
        CleanupTextExtractEngine();
        cleaned = true;
    });
    // The conversion is still held, so the clean-up cannot have finished.
    EXPECT_FALSE(cleaned.load());
    EXPECT_TRUE(g_TextExtractLib.IsLoaded());
    release();
    converter.join();
    cleaner.join();
    EXPECT_TRUE(cleaned.load());
    EXPECT_EQ(extracted, text);
    EXPECT_FALSE(g_TextExtractLib.IsLoaded());
    dlclose(stub);
    EXPECT_FALSE(qxtest_IsLoaded(qxtest_TextExtractLibrary()));
    FreeOptionVariables();
}

}  // namespace
