// The tokenizer's constructor under failing allocations. This executable
// replaces the global operator new so that the n-th allocation fails and
// every block still held can be counted; the library itself is untouched.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "expr/TokenParser.h"
#include "int_common/src/QxError.h"

namespace {

std::atomic<long> g_live{0};
std::atomic<int> g_failAt{0};  // allocations left until the failing one; 0 = never

void* allocate(size_t size)
{
    int n = g_failAt.load();
    while (n > 0 && !g_failAt.compare_exchange_weak(n, n - 1)) {
    }
    if (n == 1)
        return nullptr;
    void* p = std::malloc(size ? size : 1);
    if (p)
        ++g_live;
    return p;
}

void release(void* p)
{
    if (!p)
        return;
    --g_live;
    std::free(p);
}

}  // namespace

void* operator new(size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, size_t) noexcept
{
    release(p);
}

namespace {

// A constructor that runs out of memory at any of its allocations throws
// CQxError 5 and holds nothing afterwards; the sweep ends with the first
// allocation count that no longer fails it.
TEST(TokenParserAllocation, FailedConstructionThrowsCode5AndLeaksNothing)
{
    const cString separators(",;|");
    bool completed = false;
    for (int n = 1; n < 64 && !completed; ++n) {
        const long before = g_live.load();
        uint32_t code = 0;
        bool otherException = false;
        g_failAt.store(n);
        try {
            TokenParser parser("a,b;c", 5, separators, 0, 1);
            completed = true;
        } catch (const CQxError& err) {
            code = err.code;
        } catch (...) {
            otherException = true;
        }
        g_failAt.store(0);
        const long held = g_live.load() - before;  // read before gtest allocates
        EXPECT_EQ(held, 0) << "allocation " << n;
        EXPECT_FALSE(otherException) << "allocation " << n << ": not a CQxError";
        if (!completed && !otherException) {
            EXPECT_EQ(code, 5u) << "allocation " << n;
        }
    }
    EXPECT_TRUE(completed);
}

}  // namespace
