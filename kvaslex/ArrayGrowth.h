// Plain arrays that grow together (malloc'd, zeroed when they grow), for
// the lexer generator's tables, which report failed growth instead of
// throwing.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kvaslex {

// Test seam: when set, asked before each table allocation; true makes it fail.
using AllocFaultHook = bool (*)();
inline std::atomic<AllocFaultHook> g_allocFaultForTest{nullptr};

inline bool allocFaultForTest()
{
    AllocFaultHook hook = g_allocFaultForTest.load(std::memory_order_relaxed);
    return hook && hook();
}

// Zero-filled table of count entries; null when memory runs out.
template <typename T>
T* allocZeroed(size_t count)
{
    return allocFaultForTest() ? nullptr : static_cast<T*>(std::calloc(count, sizeof(T)));
}

// Resizes p to newCount entries, zeroing the new part; p is kept on failure.
template <typename T>
bool resizeZeroed(T*& p, uint32_t oldCount, uint32_t newCount)
{
    T* q = allocFaultForTest() ? nullptr : static_cast<T*>(std::realloc(p, size_t(newCount) * sizeof(T)));
    if (!q)
        return false;
    if (newCount > oldCount)
        std::memset(static_cast<void*>(q + oldCount), 0, size_t(newCount - oldCount) * sizeof(T));
    p = q;
    return true;
}

// Grows every array from capacity to newCount entries; capacity moves only
// when all of them grew (those that did keep their larger block).
template <typename... T>
bool growArrays(uint32_t& capacity, uint32_t newCount, T*&... arrays)
{
    if (!(resizeZeroed(arrays, capacity, newCount) && ...))
        return false;
    capacity = newCount;
    return true;
}

template <typename... T>
void freeArrays(T*&... arrays)
{
    ((std::free(arrays), arrays = nullptr), ...);
}

}  // namespace kvaslex
