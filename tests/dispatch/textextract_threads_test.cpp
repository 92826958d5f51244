#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "dispatch/ExtractText.h"
#include "dispatch/TextExtractLib.h"
#include "int_common/src/Media.h"
#include "options/OptionTable.h"
#include "platform/qx_pravix.h"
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
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the conversion
    // above has to come first.
    void* stub = dlopen(qxtest_TextExtractLibrary().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(stub, nullptr);
    auto hold = reinterpret_cast<void (*)()>(dlsym(stub, "txstub_HoldNextConversion"));
    auto waitHeld = reinterpret_cast<void (*)()>(dlsym(stub, "txstub_WaitUntilHeld"));
    auto release = reinterpret_cast<void (*)()>(dlsym(stub, "txstub_ReleaseConversion"));
    hold();
    // Written by the converter thread and read only after its join, so it needs no lock.
    std::string extracted;
    std::thread converter([&] {
        CMediaBase* result = nullptr;
        cString charset;
        if (extractText(media, nullptr, result, charset, nullptr, nullptr, nullptr, "a") == 0x01D10000)
            extracted.assign(static_cast<const char*>(result->GetData()), result->GetSize());
        CMediaHolder holder(result, true);
    });
    // Without this wait the cleaner could run before the conversion has begun and would have
    // nothing to wait for.
    waitHeld();
    std::atomic<bool> cleaned{false};
    std::thread cleaner([&] {
        CleanupTextExtractEngine();
        cleaned = true;
    });
    // The conversion is still held, so the clean-up cannot have finished.
    EXPECT_FALSE(cleaned.load());
    EXPECT_TRUE(g_TextExtractLib.IsLoaded());
    // Must come before both joins: the converter waits for this release and the cleaner waits for
    // the converter, so joining first would hang.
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

// Each conversion is bounded by the DLP time budget of its own thread: a
// thread whose timer leaves too little fails, one without a timer converts.
TEST(TextExtractThreads, EachThreadHasItsOwnTimeBudget)
{
    qxtest_InstallHostLocks();
    ASSERT_TRUE(InitOptionVariables());
    Pravix::SetFolder(qxtest_PravixFolder().c_str());
    ASSERT_EQ(Pravix::qx_setTimeOutToTimer(2, 50, 1), 0);
    const std::string text = "timed words";
    CMemoryMedia media(text.data(), text.size());
    auto extract = [&] {
        CMediaBase* result = nullptr;
        cString charset;
        const int code = extractText(media, nullptr, result, charset, nullptr, nullptr, nullptr, "a");
        CMediaHolder holder(result, true);
        return code;
    };
    ASSERT_EQ(extract(), 0x01D10000);  // starts the engine
    void* stub = dlopen(qxtest_TextExtractLibrary().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(stub, nullptr);
    // Set only now, because the control is reached through the loaded library. The cost is more
    // than timer 2 leaves, so a thread under that timer fails.
    reinterpret_cast<void (*)(uint32_t)>(dlsym(stub, "txstub_SetCost"))(60000);
    int timed = 0, untimed = 0;
    std::thread withTimer([&] {
        // Started inside the thread, so the budget belongs to this thread alone.
        Pravix::qx_TimerReset(2);
        timed = extract();
        Pravix::qx_TimerClear();
    });
    std::thread withoutTimer([&] { untimed = extract(); });
    withTimer.join();
    withoutTimer.join();
    // The failure code has its top bit set and is negative as an int, hence the cast.
    EXPECT_EQ(static_cast<uint32_t>(timed), 0x81D10025u);
    EXPECT_EQ(untimed, 0x01D10000);
    reinterpret_cast<void (*)()>(dlsym(stub, "txstub_Reset"))();
    dlclose(stub);
    CleanupTextExtractEngine();
    Pravix::qx_setTimeOutToTimer(2, 0, 0);
    Pravix::Close();
    Pravix::SetFolder(nullptr);
    FreeOptionVariables();
}

}  // namespace
