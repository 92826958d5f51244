/*
 * Publishes one callback through an atomic: when several threads race to set it, the
 * compare-exchange lets one win and the others receive the winner's.
 */
#include "int_common/src/QxLockCallback.h"

#include <atomic>

namespace {
std::atomic<QxFnLockCallback> g_callback{nullptr};
}

QxFnLockCallback qx_SetLockCallback(QxFnLockCallback cb)
{
    QxFnLockCallback expected = nullptr;
    if (cb && g_callback.compare_exchange_strong(expected, cb, std::memory_order_acq_rel))
        return cb;
    return g_callback.load(std::memory_order_acquire);
}

QxFnLockCallback qx_GetLockCallback()
{
    return g_callback.load(std::memory_order_acquire);
}
