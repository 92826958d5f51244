/*
 * Grants shared or exclusive access by keeping counters under a mutex and parking blocked threads
 * on two semaphores. Acquire either takes the lock at once through the functions of a Mode, or
 * counts the thread as waiting, lets go of the mutex and blocks. The unlock functions do a
 * waiter's bookkeeping before they signal its semaphore, so ownership passes on directly and a
 * woken thread returns without looking at the counters again. CRwLock and its guards wrap these
 * functions for scoped use.
 */
#include "int_common/src/rw_lock.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Serves both as the cap on readers while a writer waits and as the largest group one handover
// wakes.
constexpr int32_t kBatch = 10;
constexpr int32_t kSemaphoreMaximum = 9999;

std::atomic<RwLockAllocHook> g_allocHook{nullptr};

bool IsRecord(const rw_lock* lock)
{
    // Destroying clears the magic, and creation sets it last, so a half-built record does not
    // pass.
    return lock && lock->magic == RW_LOCK_MAGIC;
}

// Holds the counters' mutex; Release lets it go early, before blocking.
class CountersHeld {
public:
    explicit CountersHeld(rw_lock* lock) : mutex(lock->mutex) { qx_WaitMutex(mutex); }
    ~CountersHeld() { Release(); }
    CountersHeld(const CountersHeld&) = delete;
    CountersHeld& operator=(const CountersHeld&) = delete;
    void Release()
    {
        if (mutex)
            qx_ReleaseMutex(mutex);
        // Cleared so that the destructor does not release the mutex a second time after an early
        // Release.
        mutex = nullptr;
    }

private:
    QxSyncMutex* mutex;
};

bool ReaderMayEnter(const rw_lock* lock)
{
    // With a writer waiting and readersAdmitted at 9, one more reader enters and makes it 10; the
    // next has to wait. With no writer waiting the count does not matter.
    return !lock->writerActive && !(lock->waitingWriters > 0 && lock->readersAdmitted >= kBatch);
}

bool WriterMayEnter(const rw_lock* lock)
{
    return lock->activeReaders == 0 && !lock->writerActive;
}

void TakeAsWriter(rw_lock* lock)
{
    lock->writerActive = 1;
    // Restarts the count, so readers arriving after this writer get a full batch again.
    lock->readersAdmitted = 0;
}

// The woken writer is counted here; it does not count itself again.
void HandToWaitingWriter(rw_lock* lock)
{
    // Runs with the mutex held: the lock is already marked as taken when the writer is signalled,
    // so no newcomer can slip in before it wakes.
    TakeAsWriter(lock);
    --lock->waitingWriters;
    qx_ReleaseSemaphore(lock->writerSemaphore, 1);
}

// The woken readers are counted here; they do not count themselves again.
void AdmitBatch(rw_lock* lock)
{
    // With 14 readers waiting, 10 become active and 4 stay counted as waiting until a later
    // handover. The mutex must be held here too.
    int32_t n = lock->waitingReaders <= kBatch ? lock->waitingReaders : kBatch;
    lock->activeReaders += n;
    lock->waitingReaders -= n;
    // Set, not added to, because a new batch begins. After a full batch of 10, newcomers queue as
    // long as a writer waits.
    lock->readersAdmitted = n;
    qx_ReleaseSemaphore(lock->readerSemaphore, n);
}

void TakeAsReader(rw_lock* lock)
{
    ++lock->activeReaders;
    ++lock->readersAdmitted;
}

// What differs between the two ways of taking the lock: the entry test, the bookkeeping on entry,
// and which counter and semaphore a blocked thread uses. Member pointers let Acquire serve both
// with one body.
struct Mode {
    bool (*mayEnter)(const rw_lock*);
    void (*take)(rw_lock*);
    int32_t rw_lock::*waiting;
    QxSyncSemaphore* rw_lock::*semaphore;
};
constexpr Mode kShared{&ReaderMayEnter, &TakeAsReader, &rw_lock::waitingReaders, &rw_lock::readerSemaphore};
constexpr Mode kExclusive{&WriterMayEnter, &TakeAsWriter, &rw_lock::waitingWriters, &rw_lock::writerSemaphore};

int Acquire(rw_lock* lock, const Mode& mode, bool wait)
{
    if (!IsRecord(lock))
        return RW_LOCK_BAD_ARGUMENT;
    CountersHeld held(lock);
    if (mode.mayEnter(lock)) {
        mode.take(lock);
        return RW_LOCK_OK;
    }
    if (!wait)
        return RW_LOCK_BUSY;
    // Counted while the mutex is still held, so the next unlock is sure to see this waiter. If
    // that unlock signals before the wait below begins, the semaphore keeps the signal.
    ++(lock->*mode.waiting);
    // Blocking with the mutex held would shut out the very unlock that has to wake this thread.
    held.Release();
    // Whoever lets this thread go has already counted it as the holder.
    qx_WaitSemaphore(lock->*mode.semaphore);
    return RW_LOCK_OK;
}

void CloseObjects(rw_lock* lock)
{
    qx_CloseMutex(lock->mutex);
    qx_CloseSemaphore(lock->readerSemaphore);
    qx_CloseSemaphore(lock->writerSemaphore);
}

}  // namespace

int rw_lock_make_security(SECURITY_ATTRIBUTES* attributes)
{
    if (!attributes)
        return RW_LOCK_BAD_ARGUMENT;
    SECURITY_DESCRIPTOR* descriptor = new (std::nothrow) SECURITY_DESCRIPTOR;
    if (!descriptor)
        return RW_LOCK_NO_MEMORY;
    descriptor->revision = QX_SECURITY_DESCRIPTOR_REVISION;
    descriptor->daclPresent = 1;
    descriptor->dacl = nullptr;
    attributes->nLength = sizeof(SECURITY_ATTRIBUTES);
    attributes->lpSecurityDescriptor = descriptor;
    attributes->bInheritHandle = 1;
    return RW_LOCK_OK;
}

int rw_lock_free_security(SECURITY_ATTRIBUTES* attributes)
{
    if (!attributes)
        return RW_LOCK_BAD_ARGUMENT;
    // Takes only a descriptor from rw_lock_make_security, as it is deleted as that type. A
    // repeated call finds null and does nothing.
    delete static_cast<SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
    attributes->lpSecurityDescriptor = nullptr;
    return RW_LOCK_OK;
}

int rw_lock_create(rw_lock** out, SECURITY_ATTRIBUTES* attributes)
{
    if (!out)
        return RW_LOCK_BAD_ARGUMENT;
    RwLockAllocHook hook = g_allocHook.load(std::memory_order_acquire);
    rw_lock* lock = static_cast<rw_lock*>(hook ? hook(sizeof(rw_lock)) : std::malloc(sizeof(rw_lock)));
    if (!lock)
        return RW_LOCK_NO_MEMORY;

    SECURITY_ATTRIBUTES built{};
    bool madeSecurity = false;
    // If the descriptor cannot be allocated, attributes stays null and creation goes on with that.
    if (!attributes && rw_lock_make_security(&built) == RW_LOCK_OK) {
        attributes = &built;
        madeSecurity = true;
    }
    lock->mutex = qx_CreateMutex(attributes);
    lock->readerSemaphore = qx_CreateSemaphore(attributes, 0, kSemaphoreMaximum);
    lock->writerSemaphore = qx_CreateSemaphore(attributes, 0, kSemaphoreMaximum);
    // Frees only the descriptor built here; attributes passed in remain the caller's.
    if (madeSecurity)
        rw_lock_free_security(&built);

    if (!lock->mutex || !lock->readerSemaphore || !lock->writerSemaphore) {
        CloseObjects(lock);
        std::free(lock);
        *out = nullptr;
        return RW_LOCK_BUSY;
    }
    // The record's memory comes uninitialised, so each counter is set before the magic makes the
    // record usable.
    lock->activeReaders = 0;
    lock->waitingReaders = 0;
    lock->writerActive = 0;
    lock->waitingWriters = 0;
    lock->readersAdmitted = 0;
    lock->magic = RW_LOCK_MAGIC;
    *out = lock;
    return RW_LOCK_OK;
}

int rw_lock_destroy(rw_lock** lock)
{
    if (!lock)
        return RW_LOCK_BAD_ARGUMENT;
    if (!*lock)
        return RW_LOCK_NOTHING;
    if (!IsRecord(*lock))
        return RW_LOCK_BAD_ARGUMENT;
    // The counters are not consulted, so the caller must make sure that no thread holds the lock
    // or waits on it.
    CloseObjects(*lock);
    (*lock)->magic = 0;
    std::free(*lock);
    *lock = nullptr;
    return RW_LOCK_OK;
}

int rw_lock_read(rw_lock* lock)
{
    return Acquire(lock, kShared, true);
}

int rw_lock_try_read(rw_lock* lock)
{
    return Acquire(lock, kShared, false);
}

int rw_lock_write(rw_lock* lock)
{
    return Acquire(lock, kExclusive, true);
}

int rw_lock_try_write(rw_lock* lock)
{
    return Acquire(lock, kExclusive, false);
}

int rw_unlock_read(rw_lock* lock)
{
    if (!IsRecord(lock))
        return RW_LOCK_BAD_ARGUMENT;
    CountersHeld held(lock);
    if (lock->activeReaders <= 0 || lock->writerActive)
        return RW_LOCK_NOT_HELD;
    // Only the last reader out hands over; earlier ones just lower the count. A waiting writer
    // goes first, otherwise the next batch of readers does.
    if (--lock->activeReaders == 0) {
        if (lock->waitingWriters > 0)
            HandToWaitingWriter(lock);
        else if (lock->waitingReaders > 0)
            AdmitBatch(lock);
    }
    return RW_LOCK_OK;
}

int rw_unlock_write(rw_lock* lock)
{
    if (!IsRecord(lock))
        return RW_LOCK_BAD_ARGUMENT;
    CountersHeld held(lock);
    if (!lock->writerActive || lock->activeReaders != 0)
        return RW_LOCK_NOT_HELD;
    lock->writerActive = 0;
    // Readers first here and writers first in rw_unlock_read: when both kinds keep waiting,
    // batches of readers and single writers take turns.
    if (lock->waitingReaders > 0)
        AdmitBatch(lock);
    else if (lock->waitingWriters > 0)
        HandToWaitingWriter(lock);
    return RW_LOCK_OK;
}

int rw_lock_get_state(rw_lock* lock, rw_lock_state* out)
{
    if (!IsRecord(lock) || !out)
        return RW_LOCK_BAD_ARGUMENT;
    CountersHeld held(lock);
    out->activeReaders = lock->activeReaders;
    out->waitingReaders = lock->waitingReaders;
    out->writerActive = lock->writerActive;
    out->waitingWriters = lock->waitingWriters;
    out->readersAdmitted = lock->readersAdmitted;
    return RW_LOCK_OK;
}

RwLockAllocHook rw_lock_set_alloc_hook(RwLockAllocHook hook)
{
    return g_allocHook.exchange(hook, std::memory_order_acq_rel);
}

CRwLock::CRwLock(SECURITY_ATTRIBUTES* attributes) : created(false), lock(nullptr)
{
    created = rw_lock_create(&lock, attributes) == RW_LOCK_OK;
}

CRwLock::~CRwLock()
{
    if (created)
        rw_lock_destroy(&lock);
    created = false;
}

int CRwLock::LockRead()
{
    return created ? rw_lock_read(lock) : RW_LOCK_NOTHING;
}

int CRwLock::LockWrite()
{
    return created ? rw_lock_write(lock) : RW_LOCK_NOTHING;
}

int CRwLock::UnlockRead()
{
    return created ? rw_unlock_read(lock) : RW_LOCK_NOTHING;
}

int CRwLock::UnlockWrite()
{
    return created ? rw_unlock_write(lock) : RW_LOCK_NOTHING;
}

int CRwLock::TryLockRead()
{
    return created ? rw_lock_try_read(lock) : RW_LOCK_NOTHING;
}

int CRwLock::TryLockWrite()
{
    return created ? rw_lock_try_write(lock) : RW_LOCK_NOTHING;
}

CRwLockReadGuard::CRwLockReadGuard(CRwLock* holder_) : holder(holder_)
{
    // The destructor repeats this test, and validity does not change during the holder's life, so
    // lock and unlock stay paired. The holder must outlive the guard; a null holder is accepted
    // and locks nothing.
    if (holder && holder->IsValid())
        holder->LockRead();
}

CRwLockReadGuard::~CRwLockReadGuard()
{
    if (holder && holder->IsValid())
        holder->UnlockRead();
}

CRwLockWriteGuard::CRwLockWriteGuard(CRwLock* holder_) : holder(holder_)
{
    // The lock is not recursive: a thread that already holds it in either mode would wait here for
    // itself.
    if (holder && holder->IsValid())
        holder->LockWrite();
}

CRwLockWriteGuard::~CRwLockWriteGuard()
{
    if (holder && holder->IsValid())
        holder->UnlockWrite();
}

CRwLock g_TextExtractCacheLock;
