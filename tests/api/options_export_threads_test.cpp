// Option writes through the exports while scans run on sections of the same
// scan option: the option table and the override stores take their own
// locks, so nothing here needs the host to stop scanning first.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qx_dedoz.h"
#include "support/api_host.h"
#include "support/hf_section_support.h"

namespace {

using OptionsExportThreads = QxApiHost;

TEST_F(OptionsExportThreads, SettersRunWhileEightThreadsScan)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"needle"});
    constexpr int kScanners = 8;
    constexpr int kScans = 25;
    constexpr int kWrites = 300;
    std::atomic<int> failures{0};
    std::atomic<int> hits{0};

    // The writer runs its own count and never waits for the scanners.
    std::thread writer([&] {
        static const char* const kCharsets[] = {"UTF-8", "ISO-8859-1", "Shift_JIS"};
        for (int i = 0; i < kWrites; ++i) {
            int code = 0;
            kvqx_hf_setOption(&code, nullptr, "DLP_MaxScanSize", i % 2 ? "1000" : "6291456", 0);
            kvqx_hf_setOption(&code, option, "dlp_maxscansize", i % 2 ? "2000" : "6291456", 0);
            kvqx_hf_setOption(&code, nullptr, "EnableAdvancedEventInfo", i % 2 ? "yes" : "no", 0);
            kvqx_hf_setCstGlobalInfo4SaaS(&code, option, "DefaultCharset", kCharsets[i % 3]);
            kvqx_hf_setCstGlobalInfo_V2(&code, option, "MaxFrontScanSize", std::to_string(1 + i % 10).c_str());
            if (code != 0)
                ++failures;
        }
    });
    std::vector<std::thread> scanners;
    for (int t = 0; t < kScanners; ++t) {
        scanners.emplace_back([&] {
            for (int i = 0; i < kScans; ++i) {
                Section section{Variant::SaaS};
                int code = 0;
                if (!section.Open(&code, option)) {
                    ++failures;
                    continue;
                }
                section.ScanBody(&code, "a haystack with a needle in it");
                const tagQxSActionInfo** events = nullptr;
                if (section.Events(&code, &events) > 0)
                    ++hits;
                if (code < 0)
                    ++failures;
                section.Close(&code);
            }
        });
    }
    writer.join();
    for (std::thread& scanner : scanners)
        scanner.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(hits.load(), kScanners * kScans);
    int code = 0;
    kvqx_hf_freeScanOption(&code, option);
    EXPECT_EQ(code, 0);
}

}  // namespace
