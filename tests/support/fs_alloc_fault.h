// Makes the n-th allocation of filter records, holders and expression trees
// fail, to show that every failure path gives a clean result.
#pragma once

#include <atomic>
#include <cstddef>

#include "expr/QxExpTree.h"
#include "expr/qx_fs_Alloc.h"

namespace fs_alloc_fault {

inline std::atomic<long> g_calls{0};
inline std::atomic<long> g_failAt{0};  // 0: none fail; -1: all fail

inline bool Fault(size_t)
{
    const long call = ++g_calls;
    const long at = g_failAt.load();
    return at < 0 || call == at;
}

// Fails the n-th allocation from now on (n = 0: none, -1: every one).
inline void FailAt(long n)
{
    g_calls = 0;
    g_failAt = n;
    qx_fs_SetAllocFault(n ? Fault : nullptr);
    qx_ExpTree_SetAllocFault(n ? Fault : nullptr);
}

// True once the failing call has come.
inline bool Fired()
{
    const long at = g_failAt.load();
    return at < 0 ? g_calls > 0 : (at > 0 && g_calls >= at);
}

struct Scope {
    explicit Scope(long n) { FailAt(n); }
    ~Scope() { FailAt(0); }
};

// Calls make() with the n-th allocation failing, for n = 1, 2, ... until a
// call meets no failure. A call that met one must give NULL; the clean call
// must give a result, which release(result) frees. Returns the number of
// clean calls' allocations, and the number of bad results in *bad.
template <typename Make, typename Release>
long Sweep(Make&& make, Release&& release, int* bad)
{
    *bad = 0;
    for (long n = 1;; ++n) {
        FailAt(n);
        auto* result = make();
        const bool fired = Fired();
        const long calls = g_calls;
        FailAt(0);
        if (fired && result)
            ++*bad;
        if (!fired && !result)
            ++*bad;
        if (result)
            release(result);
        if (!fired)
            return calls;
    }
}

}  // namespace fs_alloc_fault
