// The library's own reader/writer lock, on a mutex that guards the counters
// and two semaphores that blocked readers and writers wait on. While a writer
// waits, at most 10 readers get in after the lock last changed hands; the last
// reader out hands over to a waiting writer, a leaving writer to waiting
// readers first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/qx_sync.h"

constexpr uint32_t RW_LOCK_MAGIC = 0x19283746;

// Result codes of the rw_lock functions.
enum : int {
    RW_LOCK_OK = 0,
    RW_LOCK_NOTHING = 1,        // rw_lock_destroy: nothing to destroy
    RW_LOCK_BUSY = 2,           // try functions: busy; create: a kernel object failed
    RW_LOCK_BAD_ARGUMENT = 3,   // NULL, or a record with a wrong magic
    RW_LOCK_NO_MEMORY = 4,      // create: out of memory
    RW_LOCK_NOT_HELD = 6        // release of a lock not held in that mode
};

struct rw_lock {
    QxSyncMutex* mutex;
    QxSyncSemaphore* readerSemaphore;
    QxSyncSemaphore* writerSemaphore;
    int32_t activeReaders;
    int32_t waitingReaders;
    int32_t writerActive;
    int32_t waitingWriters;
    int32_t readersAdmitted;  // readers let in since the lock last changed hands
    uint32_t magic;
};

int rw_lock_create(rw_lock** out, SECURITY_ATTRIBUTES* attributes);
int rw_lock_destroy(rw_lock** lock);
int rw_lock_read(rw_lock* lock);
int rw_lock_write(rw_lock* lock);
int rw_lock_try_read(rw_lock* lock);
int rw_lock_try_write(rw_lock* lock);
int rw_unlock_read(rw_lock* lock);
int rw_unlock_write(rw_lock* lock);

// Fills attributes that let any process use the objects (inheritable, a
// descriptor with a NULL DACL); rw_lock_free_security frees that descriptor.
int rw_lock_make_security(SECURITY_ATTRIBUTES* attributes);
int rw_lock_free_security(SECURITY_ATTRIBUTES* attributes);

// The five counters, read together under the lock's mutex.
struct rw_lock_state {
    int32_t activeReaders;
    int32_t waitingReaders;
    int32_t writerActive;
    int32_t waitingWriters;
    int32_t readersAdmitted;
};
int rw_lock_get_state(rw_lock* lock, rw_lock_state* out);

// Test seam: allocates the record in place of malloc; it must give memory
// that free() releases, or NULL. Returns the hook it replaces.
using RwLockAllocHook = void* (*)(std::size_t size);
RwLockAllocHook rw_lock_set_alloc_hook(RwLockAllocHook hook);

// Holder of one rw_lock. When creation failed it stays invalid; every
// operation then returns 1 and does nothing, so users run unguarded rather
// than fail.
class CRwLock {
public:
    explicit CRwLock(SECURITY_ATTRIBUTES* attributes = nullptr);
    ~CRwLock();
    CRwLock(const CRwLock&) = delete;
    CRwLock& operator=(const CRwLock&) = delete;

    bool IsValid() const { return created; }
    int LockRead();
    int LockWrite();
    int UnlockRead();
    int UnlockWrite();
    int TryLockRead();
    int TryLockWrite();

private:
    bool created;
    rw_lock* lock;
};

class CRwLockReadGuard {
public:
    explicit CRwLockReadGuard(CRwLock* holder);
    ~CRwLockReadGuard();
    CRwLockReadGuard(const CRwLockReadGuard&) = delete;
    CRwLockReadGuard& operator=(const CRwLockReadGuard&) = delete;

private:
    CRwLock* holder;
};

class CRwLockWriteGuard {
public:
    explicit CRwLockWriteGuard(CRwLock* holder);
    ~CRwLockWriteGuard();
    CRwLockWriteGuard(const CRwLockWriteGuard&) = delete;
    CRwLockWriteGuard& operator=(const CRwLockWriteGuard&) = delete;

private:
    CRwLock* holder;
};

// The process-wide instance: guards the extracted-text cache map and nothing
// else. Made by static initialisation with default security.
extern CRwLock g_TextExtractCacheLock;
