/*
 * Checks that the option table can be read while another thread writes it: eight readers look up
 * options by name, half through an override set and half through the global values, as the test's
 * own thread changes both. Readers only count bad values in an atomic; the verdict comes after
 * they are joined. The table is set up first and freed last, as both sides use it throughout.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "engine/QxScanOption.h"
#include "options/OptionTable.h"

namespace {

bool OneOf(const char* text, std::initializer_list<const char*> allowed)
{
    for (const char* a : allowed)
        if (std::strcmp(text, a) == 0)
            return true;
    return false;
}

// One writer changes global values and inserts and replaces overrides while
// eight readers read through the same sets; every text read must be whole.
TEST(OptionTableThreads, OneWriterAgainstEightReaders)
{
    FreeOptionVariables();
    ASSERT_TRUE(InitOptionVariables());
    constexpr int kReaders = 8;
    constexpr int kRounds = 3000;
    QxScanOption sets[4];
    std::atomic<bool> writing{true};
    std::atomic<int> bad{0};
    // Eight readers and the writer arrive here, nine in all, so the writes begin only once all
    // readers are ready.
    std::latch start(kReaders + 1);

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            // Odd readers 1, 3, 5 and 7 take sets 0 to 3; even ones read the global values.
            const QxScanOption* set = r % 2 ? &sets[r / 2] : nullptr;
            start.arrive_and_wait();
            // The condition comes at the end, so even a reader that wakes late makes one full
            // pass.
            do {
                const char* format = GetOptionString("DLP_ScanResultFormat", "", set);
                if (!OneOf(format, {"plain_text", "alpha", "beta, a longer text", "ovr", "x1", "x22, longer"}))
                    bad.fetch_add(1);
                int limit = GetOptionInt("MatchInfoNumLimitation", -1, set);
                if (limit < 1 || limit > 5000)
                    bad.fetch_add(1);
                for (const OptionVariable& entry : OptionVariableTable) {
                    if (entry.type == QX_OPTION_TEXT && std::strlen(GetOptionString(entry.name, "", set)) > 64)
                        bad.fetch_add(1);
                    else if (entry.type == QX_OPTION_YESNO)
                        GetOptionBool(entry.name, false, set);
                    else if (entry.type == QX_OPTION_INT) {
                        int v = GetOptionInt(entry.name, 0, set);
                        if (v < entry.minimum || v > entry.maximum)
                            bad.fetch_add(1);
                    }
                }
            } while (writing.load(std::memory_order_acquire));
        });
    }

    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
        SetOptionByName("DLP_ScanResultFormat", i % 2 ? "alpha" : "beta, a longer text");
        // Gives 1 to 100, inside the 1 to 5000 the readers accept.
        SetOptionByName("MatchInfoNumLimitation", std::to_string(1 + i % 100).c_str());
        const OptionVariable& entry = OptionVariableTable[i % kOptionVariableCount];
        const char* value = entry.type == QX_OPTION_TEXT ? "ovr" : entry.type == QX_OPTION_YESNO ? "yes" : "5";
        if (std::strcmp(entry.name, "DLP_ScanResultFormat") != 0)
            SetScanOptionOverride(nullptr, entry.name, value, &sets[i % 4]);
        SetScanOptionOverride(nullptr, "DLP_ScanResultFormat", i % 2 ? "x1" : "x22, longer", &sets[(i + 1) % 4]);
    }
    writing.store(false, std::memory_order_release);
    // Joined before the count is read, the table freed and the sets destroyed.
    for (std::thread& t : readers)
        t.join();

    EXPECT_EQ(bad.load(), 0);
    FreeOptionVariables();
}

}  // namespace
