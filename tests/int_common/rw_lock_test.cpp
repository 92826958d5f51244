/*
 * Checks the lock's result codes and counters from a single thread, so blocking calls are made
 * only where they are granted at once or must be refused. Expected codes are 0 for success, 6 for
 * releasing something not held, 2 for a try that would have to wait, and 3 for a bad argument.
 * Hooks make the creation of kernel objects or the allocation fail, and the live-object count then
 * shows whether anything stayed behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "int_common/src/rw_lock.h"

namespace {

// With 8-byte pointers: 4 for the length, 4 padding, 8 for the pointer, 4 for the inherit flag and
// 4 padding.
static_assert(sizeof(SECURITY_ATTRIBUTES) == 24, "Windows layout");

// The order must match the names array in Name, which is indexed by the value.
enum Op { Read, Write, TryRead, TryWrite, UnlockRead, UnlockWrite };

int Apply(Op op, rw_lock* lock)
{
    switch (op) {
    case Read:
        return rw_lock_read(lock);
    case Write:
        return rw_lock_write(lock);
    case TryRead:
        return rw_lock_try_read(lock);
    case TryWrite:
        return rw_lock_try_write(lock);
    case UnlockRead:
        return rw_unlock_read(lock);
    case UnlockWrite:
        return rw_unlock_write(lock);
    }
    return -1;
}

const char* Name(Op op)
{
    static const char* names[] = {"read", "write", "try_read", "try_write", "unlock_read", "unlock_write"};
    return names[op];
}

rw_lock_state State(rw_lock* lock)
{
    rw_lock_state s{};
    EXPECT_EQ(rw_lock_get_state(lock, &s), 0);
    return s;
}

// Fails the creation of the n-th kernel object from now on (1-based).
int g_failAt = 0;
// Has to go back to 0 before each use of FailNth: with g_failAt at 2 the calls see 1, 2, 3 and
// only the second is refused.
int g_seen = 0;
bool FailNth(QxSyncKind)
{
    return ++g_seen != g_failAt;
}
bool FailAll(QxSyncKind)
{
    return false;
}
void* NoMemory(std::size_t)
{
    return nullptr;
}

TEST(RwLock, ResultCodesInOneThread)
{
    rw_lock* lock = nullptr;
    ASSERT_EQ(rw_lock_create(&lock, nullptr), 0);
    ASSERT_NE(lock, nullptr);
    // The code and the counters expected after each step; a step builds on the state left by the
    // one before. After two reads, TryWrite is refused with 2 and changes nothing. readersAdmitted
    // stays at 2 while the readers leave and goes to 0 when a writer gets in.
    struct Step {
        Op op;
        int code;
        int active, writer, admitted;
    } steps[] = {
        {UnlockRead, 6, 0, 0, 0},  {UnlockWrite, 6, 0, 0, 0}, {TryRead, 0, 1, 0, 1},
        {Read, 0, 2, 0, 2},        {TryWrite, 2, 2, 0, 2},    {UnlockWrite, 6, 2, 0, 2},
        {UnlockRead, 0, 1, 0, 2},  {UnlockRead, 0, 0, 0, 2},  {UnlockRead, 6, 0, 0, 2},
        {Write, 0, 0, 1, 0},       {TryRead, 2, 0, 1, 0},     {TryWrite, 2, 0, 1, 0},
        {UnlockRead, 6, 0, 1, 0},  {UnlockWrite, 0, 0, 0, 0}, {UnlockWrite, 6, 0, 0, 0},
        {TryWrite, 0, 0, 1, 0},    {UnlockWrite, 0, 0, 0, 0}, {Read, 0, 1, 0, 1},
        {UnlockRead, 0, 0, 0, 1},
    };
    int n = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(Apply(s.op, lock), s.code) << "step " << n << " " << Name(s.op);
        rw_lock_state st = State(lock);
        EXPECT_EQ(st.activeReaders, s.active) << "step " << n;
        EXPECT_EQ(st.writerActive, s.writer) << "step " << n;
        EXPECT_EQ(st.readersAdmitted, s.admitted) << "step " << n;
        EXPECT_EQ(st.waitingReaders, 0);
        EXPECT_EQ(st.waitingWriters, 0);
        ++n;
    }
    // No writer waits: the batch limit does not apply.
    for (int i = 0; i < 25; ++i)
        ASSERT_EQ(rw_lock_try_read(lock), 0) << i;
    // The 1 is the read in the second-last row; its release did not lower the count.
    EXPECT_EQ(State(lock).readersAdmitted, 1 + 25);
    for (int i = 0; i < 25; ++i)
        ASSERT_EQ(rw_unlock_read(lock), 0) << i;
    EXPECT_EQ(rw_lock_destroy(&lock), 0);
    EXPECT_EQ(lock, nullptr);
}

TEST(RwLock, BadArgumentsGiveThree)
{
    rw_lock* lock = nullptr;
    ASSERT_EQ(rw_lock_create(&lock, nullptr), 0);
    // Flipping one bit makes the magic wrong, so even the blocking calls must return 3 instead of
    // waiting.
    lock->magic ^= 1;
    for (Op op : {Read, Write, TryRead, TryWrite, UnlockRead, UnlockWrite}) {
        EXPECT_EQ(Apply(op, nullptr), 3) << Name(op);
        EXPECT_EQ(Apply(op, lock), 3) << Name(op);
    }
    rw_lock_state st;
    EXPECT_EQ(rw_lock_get_state(lock, &st), 3);
    EXPECT_EQ(rw_lock_get_state(nullptr, &st), 3);

    rw_lock* damaged = lock;
    EXPECT_EQ(rw_lock_destroy(&lock), 3);
    EXPECT_EQ(lock, damaged) << "a damaged record is left alone";
    // The pointer was kept, so the record can be mended and then destroyed properly.
    lock->magic = RW_LOCK_MAGIC;
    EXPECT_EQ(rw_lock_try_write(lock), 0) << "still usable once mended";
    EXPECT_EQ(rw_unlock_write(lock), 0);
    EXPECT_EQ(rw_lock_destroy(&lock), 0);

    EXPECT_EQ(rw_lock_destroy(&lock), 1) << "pointer to NULL";
    EXPECT_EQ(rw_lock_destroy(nullptr), 3);
    EXPECT_EQ(rw_lock_create(nullptr, nullptr), 3);
}

TEST(RwLock, CreationFailureLeavesNothingBehind)
{
    // Compared with a baseline, not with 0, because locks living outside the test, such as
    // g_TextExtractCacheLock, may count too.
    const int64_t baseline = qx_SyncLiveObjects();
    for (int failAt = 1; failAt <= 3; ++failAt) {
        g_failAt = failAt;
        g_seen = 0;
        qx_SetSyncCreateHook(&FailNth);
        // Starts as a non-null dummy, so that null afterwards proves that create cleared it; it is
        // not dereferenced here.
        rw_lock* lock = reinterpret_cast<rw_lock*>(&g_seen);
        EXPECT_EQ(rw_lock_create(&lock, nullptr), 2) << failAt;
        qx_SetSyncCreateHook(nullptr);
        EXPECT_EQ(g_seen, 3) << "all three objects are attempted";
        EXPECT_EQ(lock, nullptr) << failAt;
        EXPECT_EQ(qx_SyncLiveObjects(), baseline) << failAt;
    }

    rw_lock_set_alloc_hook(&NoMemory);
    rw_lock* lock = nullptr;
    EXPECT_EQ(rw_lock_create(&lock, nullptr), 4);
    rw_lock_set_alloc_hook(nullptr);
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(qx_SyncLiveObjects(), baseline);
}

TEST(RwLock, SecurityForAnyProcess)
{
    SECURITY_ATTRIBUTES sa{};
    ASSERT_EQ(rw_lock_make_security(&sa), 0);
    EXPECT_EQ(sa.nLength, 24u);
    EXPECT_EQ(sa.bInheritHandle, 1);
    const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(sa.lpSecurityDescriptor);
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(sd->revision, 1);
    EXPECT_EQ(sd->daclPresent, 1);
    // Present but null: Windows then grants access to everyone, whereas a present, empty list
    // would grant it to no one.
    EXPECT_EQ(sd->dacl, nullptr);

    // Given attributes are used and stay the caller's.
    rw_lock* lock = nullptr;
    ASSERT_EQ(rw_lock_create(&lock, &sa), 0);
    EXPECT_EQ(sa.lpSecurityDescriptor, sd);
    EXPECT_EQ(rw_lock_destroy(&lock), 0);

    EXPECT_EQ(rw_lock_free_security(&sa), 0);
    EXPECT_EQ(sa.lpSecurityDescriptor, nullptr);
    EXPECT_EQ(rw_lock_make_security(nullptr), 3);
    EXPECT_EQ(rw_lock_free_security(nullptr), 3);
}

TEST(RwLock, HolderAndGuards)
{
    EXPECT_TRUE(g_TextExtractCacheLock.IsValid());

    CRwLock holder;
    ASSERT_TRUE(holder.IsValid());
    {
        // The extra read taken by hand is given back by hand; the guard's own read ends with the
        // scope.
        CRwLockReadGuard guard(&holder);
        EXPECT_EQ(holder.TryLockWrite(), 2);
        EXPECT_EQ(holder.TryLockRead(), 0);
        EXPECT_EQ(holder.UnlockRead(), 0);
    }
    {
        CRwLockWriteGuard guard(&holder);
        EXPECT_EQ(holder.TryLockRead(), 2);
        EXPECT_EQ(holder.UnlockRead(), 6);
    }
    EXPECT_EQ(holder.TryLockWrite(), 0) << "both guards released";
    EXPECT_EQ(holder.UnlockWrite(), 0);
    EXPECT_EQ(holder.LockRead(), 0);
    EXPECT_EQ(holder.UnlockRead(), 0);
    EXPECT_EQ(holder.LockWrite(), 0);
    EXPECT_EQ(holder.UnlockWrite(), 0);
    EXPECT_EQ(holder.UnlockWrite(), 6);
}

TEST(RwLock, HolderThatFailedToCreateDoesNothing)
{
    const int64_t baseline = qx_SyncLiveObjects();
    qx_SetSyncCreateHook(&FailAll);
    {
        CRwLock holder;
        // Only the constructor needs the failure; the hook goes before the calls on the empty
        // holder.
        qx_SetSyncCreateHook(nullptr);
        EXPECT_FALSE(holder.IsValid());
        EXPECT_EQ(holder.LockRead(), 1);
        EXPECT_EQ(holder.LockWrite(), 1);
        EXPECT_EQ(holder.UnlockRead(), 1);
        EXPECT_EQ(holder.UnlockWrite(), 1);
        EXPECT_EQ(holder.TryLockRead(), 1);
        EXPECT_EQ(holder.TryLockWrite(), 1);
        // Guards on such a holder must also pass without effect, both when built and when they
        // leave the scope.
        CRwLockReadGuard read(&holder);
        CRwLockWriteGuard write(&holder);
    }
    qx_SetSyncCreateHook(nullptr);
    EXPECT_EQ(qx_SyncLiveObjects(), baseline);
}

}  // namespace
