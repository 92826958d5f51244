// Scanning one filter set from many threads at once, each in a section of
// its own, for the thread tests of the scan section.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "support/scan_support.h"

namespace scantest {

// Every content list of a section, in id order.
inline std::vector<std::vector<Hit>> ContentLists(const QxScanSection* s)
{
    std::vector<std::vector<Hit>> out;
    for (uint32_t i = 0; i < s->uiListCount; ++i)
        out.push_back(HitsOf(s->pContentLists[i]));
    return out;
}

// Each thread scans the texts `rounds` times; per thread, the lists each
// text left in the last round (none when its section could not be made).
inline std::vector<std::vector<std::vector<std::vector<Hit>>>> ScanInThreads(QxScanOption* set,
                                                                             const std::vector<std::string>& texts,
                                                                             int threadCount, int rounds)
{
    std::vector<std::vector<std::vector<std::vector<Hit>>>> got(threadCount);
    std::vector<std::thread> threads;
    for (int n = 0; n < threadCount; ++n)
        threads.emplace_back([&, n] {
            QxScanSection* own = createScanSection(set);
            if (!own)
                return;
            for (int round = 0; round < rounds; ++round) {
                got[n].clear();
                for (const std::string& t : texts) {
                    resetMatchInfoLists(own);
                    qx_core_ScanSection_scan(own, t.data(), static_cast<uint32_t>(t.size()), 0, 0, 0, -1, false);
                    got[n].push_back(ContentLists(own));
                }
            }
            freeScanSection(own);
        });
    for (std::thread& t : threads)
        t.join();
    return got;
}

}  // namespace scantest
