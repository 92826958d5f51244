/*
 * Serves local time through one replaceable function pointer: null, its initial value, selects the
 * system clock, and release and acquire ordering on the pointer lets threads read while another
 * swaps it.
 */
#include "engine/QxLocalClock.h"

#include <atomic>

namespace {
std::atomic<QxLocalClock> g_clock{nullptr};
}  // namespace

bool qx_SystemLocalTime(struct tm* out)
{
    if (!out)
        return false;
    const time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1))
        return false;
    return localtime_r(&now, out) != nullptr;
}

bool qx_LocalTimeNow(struct tm* out)
{
    const QxLocalClock clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock(out) : qx_SystemLocalTime(out);
}

void qx_SetLocalClock(QxLocalClock clock)
{
    g_clock.store(clock, std::memory_order_release);
}
