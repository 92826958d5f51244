/*
 * Builds a mutex and a counting semaphore on the standard mutex and condition variable. Creation
 * asks the optional hook first, then allocates without throwing and adds the object to a live
 * count; closing deletes it and takes it off again. A mutex must be released by the thread that
 * waited for it, and no thread may still be using an object when it is closed.
 */
#include "platform/qx_sync.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

struct QxSyncMutex {
    std::mutex m;
};

struct QxSyncSemaphore {
    std::mutex m;
    std::condition_variable cv;
    // Stays within 0..maximum; once the semaphore is made, it is read and changed under m.
    int32_t count;
    int32_t maximum;
};

namespace {

std::atomic<QxSyncCreateHook> g_createHook{nullptr};
std::atomic<int64_t> g_live{0};

bool CreationAllowed(QxSyncKind kind)
{
    QxSyncCreateHook hook = g_createHook.load(std::memory_order_acquire);
    return !hook || hook(kind);
}

}  // namespace

QxSyncMutex* qx_CreateMutex(const SECURITY_ATTRIBUTES*)
{
    if (!CreationAllowed(QxSyncKind::Mutex))
        return nullptr;
    QxSyncMutex* mutex = new (std::nothrow) QxSyncMutex;
    if (mutex)
        g_live.fetch_add(1, std::memory_order_relaxed);
    return mutex;
}

void qx_WaitMutex(QxSyncMutex* mutex)
{
    mutex->m.lock();
}

void qx_ReleaseMutex(QxSyncMutex* mutex)
{
    mutex->m.unlock();
}

void qx_CloseMutex(QxSyncMutex* mutex)
{
    if (!mutex)
        return;
    delete mutex;
    g_live.fetch_sub(1, std::memory_order_relaxed);
}

QxSyncSemaphore* qx_CreateSemaphore(const SECURITY_ATTRIBUTES*, int32_t initialCount, int32_t maximumCount)
{
    // Bad counts are turned away before the hook is asked.
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount)
        return nullptr;
    if (!CreationAllowed(QxSyncKind::Semaphore))
        return nullptr;
    QxSyncSemaphore* semaphore = new (std::nothrow) QxSyncSemaphore;
    if (!semaphore)
        return nullptr;
    semaphore->count = initialCount;
    semaphore->maximum = maximumCount;
    g_live.fetch_add(1, std::memory_order_relaxed);
    return semaphore;
}

void qx_WaitSemaphore(QxSyncSemaphore* semaphore)
{
    std::unique_lock<std::mutex> lock(semaphore->m);
    // The count is tested again after each wake, so a spurious wake, or a unit another thread took
    // first, just waits on.
    semaphore->cv.wait(lock, [semaphore] { return semaphore->count > 0; });
    --semaphore->count;
}

bool qx_ReleaseSemaphore(QxSyncSemaphore* semaphore, int32_t count)
{
    // Notified under the lock: a woken thread may close the semaphore as soon
    // as it is let go.
    std::lock_guard<std::mutex> lock(semaphore->m);
    // Subtracting keeps the test from overflowing: with maximum 5 and count 3, adding 2 passes and
    // adding 3 is refused.
    if (count < 1 || count > semaphore->maximum - semaphore->count)
        return false;
    semaphore->count += count;
    if (count == 1)
        semaphore->cv.notify_one();
    else
        semaphore->cv.notify_all();
    return true;
}

void qx_CloseSemaphore(QxSyncSemaphore* semaphore)
{
    if (!semaphore)
        return;
    delete semaphore;
    g_live.fetch_sub(1, std::memory_order_relaxed);
}

QxSyncCreateHook qx_SetSyncCreateHook(QxSyncCreateHook hook)
{
    return g_createHook.exchange(hook, std::memory_order_acq_rel);
}

int64_t qx_SyncLiveObjects()
{
    return g_live.load(std::memory_order_relaxed);
}
