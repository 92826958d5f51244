#include "kvaslex/DFA_LongestMatch.h"

#include <utility>
#include <vector>

uint32_t DFA_LongestMatch(const DfaTables& t)
{
    if (!t.pAcceptTable || t.acceptSize < 3)
        return kDfaUnboundedMatch;
    bool used[256] = {};
    for (int b = 0; b < 256; ++b)
        used[dfaByteClass(t, static_cast<unsigned char>(b))] = true;
    used[0] = false;  // class 0 is only ever read at the end of a range
    auto live = [&](int32_t s) { return static_cast<uint32_t>(t.pBaseTable[s]) != t.jamBase; };

    // Depth-first, iterative: the deepest path is as long as the longest
    // keyword, which may be long.
    enum : uint8_t { kNew, kOpen, kDone };
    std::vector<uint8_t> mark(t.acceptSize, kNew);
    std::vector<uint32_t> longest(t.acceptSize, 0);
    std::vector<std::pair<int32_t, uint32_t>> stack;  // state, next class to try
    uint32_t best = 0;
    for (int32_t start : {1, 2}) {
        if (!live(start) || mark[start] == kDone)
            continue;
        mark[start] = kOpen;
        stack.emplace_back(start, 1);
        while (!stack.empty()) {
            auto& [s, c] = stack.back();
            while (c < 256 && !used[c])
                ++c;
            if (c == 256) {
                mark[s] = kDone;
                const uint32_t depth = longest[s];
                stack.pop_back();
                if (!stack.empty()) {
                    uint32_t& parent = longest[stack.back().first];
                    if (depth + 1 > parent)
                        parent = depth + 1;
                }
                continue;
            }
            const int32_t n = dfaNextState(t, s, c++);
            if (n <= 0 || static_cast<uint32_t>(n) >= t.acceptSize || !live(n))
                continue;
            if (mark[n] == kOpen)
                return kDfaUnboundedMatch;
            if (mark[n] == kDone) {
                if (longest[n] + 1 > longest[s])
                    longest[s] = longest[n] + 1;
                continue;
            }
            mark[n] = kOpen;
            stack.emplace_back(n, 1);
        }
        if (longest[start] > best)
            best = longest[start];
    }
    // The byte that leads out of the deepest state is read too.
    return best >= kDfaUnboundedMatch - 1 ? kDfaUnboundedMatch - 1 : best + 1;
}
