/*
 * Answers each clock query from a replacement function if one is stored, otherwise from the system
 * clock.
 */
#include "platform/qx_clock.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<QxClockFn> g_counter{nullptr};
std::atomic<QxClockFn> g_seconds{nullptr};
}  // namespace

int64_t qx_QueryPerformanceCounter()
{
    // The pointer is loaded once into fn, so a reset to null on another thread cannot fall between
    // the test and the call.
    if (QxClockFn fn = g_counter.load(std::memory_order_acquire))
        return fn();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t qx_QueryPerformanceFrequency()
{
    return 1000000000;
}

int64_t qx_TimeSeconds()
{
    if (QxClockFn fn = g_seconds.load(std::memory_order_acquire))
        return fn();
    return static_cast<int64_t>(std::time(nullptr));
}

void qx_SetPerformanceCounterForTest(QxClockFn fn)
{
    g_counter.store(fn, std::memory_order_release);
}

void qx_SetTimeSecondsForTest(QxClockFn fn)
{
    g_seconds.store(fn, std::memory_order_release);
}
