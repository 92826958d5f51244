/*
 * Runs readers and writers in threads of their own to check who gets the lock when it is released
 * and how many enter together. In the scripted tests the main thread takes the lock first, lets
 * the others queue up, and uses Await until the lock's counters or the threads' inside reports
 * show that a step is reached. Those threads hold the lock until a semaphore gives them a permit,
 * so no step depends on sleeping. The last test lets eight threads compete over plain data
 * instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <thread>
#include <vector>

#include "int_common/src/rw_lock.h"

namespace {

rw_lock_state State(rw_lock* lock)
{
    rw_lock_state s{};
    EXPECT_EQ(rw_lock_get_state(lock, &s), 0);
    return s;
}

// Spins until the lock's state or a thread's report says the step is reached.
// The deadline only turns a hang into a failure; it orders nothing.
template <class Pred>
void Await(Pred pred, const char* what)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "never reached: %s\n", what);
            // Aborts because threads still blocked in the lock or on a semaphore could not be
            // joined.
            std::abort();
        }
        std::this_thread::yield();
    }
}

// The brace lists give active readers, waiting readers, writer active, waiting writers and readers
// admitted, in that order: {10, 15, 0, 1, 10} is ten inside, fifteen queued and one writer
// waiting.
void ExpectState(rw_lock* lock, rw_lock_state want, const char* when)
{
    rw_lock_state s = State(lock);
    EXPECT_EQ(s.activeReaders, want.activeReaders) << when;
    EXPECT_EQ(s.waitingReaders, want.waitingReaders) << when;
    EXPECT_EQ(s.writerActive, want.writerActive) << when;
    EXPECT_EQ(s.waitingWriters, want.waitingWriters) << when;
    EXPECT_EQ(s.readersAdmitted, want.readersAdmitted) << when;
}

// A reader that holds the lock until it is given a permit to leave.
struct Readers {
    explicit Readers(rw_lock* l) : lock(l) {}
    rw_lock* lock;
    std::counting_semaphore<> leave{0};
    // Counts entries and is not lowered on leaving, so it reads 10, 20 and 25 after the three
    // batches.
    std::atomic<int> inside{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;

    void Start(int n)
    {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] {
                if (rw_lock_read(lock) != 0)
                    ++failures;
                ++inside;
                leave.acquire();
                if (rw_unlock_read(lock) != 0)
                    ++failures;
            });
    }
    // Needs a permit released for each thread first, or it waits for ever.
    void Join()
    {
        for (std::thread& t : threads)
            t.join();
    }
};

struct Writer {
    explicit Writer(rw_lock* l) : lock(l) {}
    rw_lock* lock;
    std::binary_semaphore leave{0};
    std::atomic<bool> inside{false};
    std::atomic<int> failures{0};
    std::thread thread;

    // To be called once per object: assigning over a thread that is still joinable would terminate
    // the program.
    void Start()
    {
        thread = std::thread([this] {
            if (rw_lock_write(lock) != 0)
                ++failures;
            inside = true;
            leave.acquire();
            // Cleared while the lock is still held; after the unlock the next writer could be
            // inside while this flag still said true.
            inside = false;
            if (rw_unlock_write(lock) != 0)
                ++failures;
        });
    }
};

TEST(RwLockThreads, BatchesOfTenWhileAWriterWaits)
{
    rw_lock* lock = nullptr;
    ASSERT_EQ(rw_lock_create(&lock, nullptr), 0);
    ASSERT_EQ(rw_lock_write(lock), 0);

    Readers readers(lock);
    readers.Start(25);
    // The readers must be queued before the writer starts, so that the counts below are exact.
    Await([&] { return State(lock).waitingReaders == 25; }, "25 readers waiting");
    Writer writer(lock);
    writer.Start();
    Await([&] { return State(lock).waitingWriters == 1; }, "writer waiting");

    // A leaving writer lets readers in first; the woken ones are counted by it.
    ASSERT_EQ(rw_unlock_write(lock), 0);
    ExpectState(lock, {10, 15, 0, 1, 10}, "right after the writer left");
    Await([&] { return readers.inside == 10; }, "first batch inside");
    ExpectState(lock, {10, 15, 0, 1, 10}, "first batch inside");
    EXPECT_EQ(rw_lock_try_read(lock), 2) << "an eleventh reader waits while a writer does";

    // The last reader out hands over to the waiting writer, not to the readers.
    readers.leave.release(10);
    Await([&] { return writer.inside.load(); }, "writer inside");
    ExpectState(lock, {0, 15, 1, 0, 0}, "writer took over");
    EXPECT_EQ(rw_lock_try_read(lock), 2);

    writer.leave.release();
    Await([&] { return readers.inside == 20; }, "second batch inside");
    writer.thread.join();
    ExpectState(lock, {10, 5, 0, 0, 10}, "second batch inside");
    // No writer waits now: the batch limit does not hold readers back.
    EXPECT_EQ(rw_lock_try_read(lock), 0);
    EXPECT_EQ(rw_unlock_read(lock), 0);

    // Last reader out with only readers waiting: the rest come in as one batch.
    readers.leave.release(10);
    Await([&] { return readers.inside == 25; }, "last batch inside");
    // The try above had brought readersAdmitted to 11; the new batch starts it again at 5.
    ExpectState(lock, {5, 0, 0, 0, 5}, "last batch inside");

    readers.leave.release(5);
    readers.Join();
    // Readers leaving do not reset the batch count; only a writer does.
    ExpectState(lock, {0, 0, 0, 0, 5}, "all gone");
    EXPECT_EQ(readers.failures, 0);
    EXPECT_EQ(writer.failures, 0);
    EXPECT_EQ(rw_lock_destroy(&lock), 0);
}

TEST(RwLockThreads, WriterHandsOverToAWaitingWriter)
{
    rw_lock* lock = nullptr;
    ASSERT_EQ(rw_lock_create(&lock, nullptr), 0);
    ASSERT_EQ(rw_lock_write(lock), 0);

    Writer first(lock), second(lock);
    first.Start();
    second.Start();
    Await([&] { return State(lock).waitingWriters == 2; }, "two writers waiting");

    ASSERT_EQ(rw_unlock_write(lock), 0);
    // writerActive is already 1 when the unlock returns: the lock passes straight to a waiting
    // writer and is not free in between.
    ExpectState(lock, {0, 0, 1, 1, 0}, "handed to one writer");
    Await([&] { return first.inside || second.inside; }, "a writer inside");
    // Which writer wins is open. The one inside stays there until its permit, so reading the flag
    // twice gives the same answer.
    Writer& now = first.inside ? first : second;
    Writer& next = first.inside ? second : first;
    EXPECT_FALSE(next.inside);
    EXPECT_EQ(rw_lock_try_write(lock), 2);
    EXPECT_EQ(rw_unlock_read(lock), 6);

    now.leave.release();
    Await([&] { return next.inside.load(); }, "the other writer inside");
    now.thread.join();
    ExpectState(lock, {0, 0, 1, 0, 0}, "second hand-over");
    next.leave.release();
    next.thread.join();
    ExpectState(lock, {0, 0, 0, 0, 0}, "free");
    EXPECT_EQ(first.failures + second.failures, 0);
    EXPECT_EQ(rw_lock_destroy(&lock), 0);
}

TEST(RwLockThreads, LastReaderHandsOverToAWaitingWriter)
{
    rw_lock* lock = nullptr;
    ASSERT_EQ(rw_lock_create(&lock, nullptr), 0);
    ASSERT_EQ(rw_lock_read(lock), 0);
    ASSERT_EQ(rw_lock_read(lock), 0);

    Writer writer(lock);
    writer.Start();
    Await([&] { return State(lock).waitingWriters == 1; }, "writer waiting");
    EXPECT_EQ(rw_lock_try_read(lock), 0) << "only 2 of 10 admitted so far";
    EXPECT_EQ(rw_unlock_read(lock), 0);
    EXPECT_EQ(rw_unlock_read(lock), 0);
    // Two of the three reads are released, but the count of admitted readers stays at 3.
    ExpectState(lock, {1, 0, 0, 1, 3}, "one reader left");
    EXPECT_EQ(rw_unlock_read(lock), 0);
    ExpectState(lock, {0, 0, 1, 0, 0}, "writer counted by the last reader");
    Await([&] { return writer.inside.load(); }, "writer inside");
    writer.leave.release();
    writer.thread.join();
    EXPECT_EQ(writer.failures, 0);
    EXPECT_EQ(rw_lock_destroy(&lock), 0);
}

// Plain data under the guards: a broken lock shows as a data race or a torn pair.
TEST(RwLockThreads, GuardsKeepDataConsistent)
{
    CRwLock holder;
    ASSERT_TRUE(holder.IsValid());
    // Outside a write a + b is 0; between the two writer steps it is 1, which a reader let in too
    // early could see.
    long a = 0, b = 0;
    std::atomic<int> writersInside{0};
    std::atomic<int> torn{0}, overlap{0};
    constexpr int kThreads = 8, kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Each thread writes in one round of five, shifted by t so that the threads do not
                // all write in the same round.
                if ((i + t) % 5 == 0) {
                    CRwLockWriteGuard guard(&holder);
                    if (writersInside.fetch_add(1) != 0)
                        ++overlap;
                    ++a;
                    --b;
                    writersInside.fetch_sub(1);
                } else {
                    CRwLockReadGuard guard(&holder);
                    if (writersInside.load() != 0)
                        ++overlap;
                    if (a + b != 0)
                        ++torn;
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(overlap, 0);
    // 400 writes in each of 8 threads give 3200; kRounds has to stay a multiple of 5 for this to
    // be exact.
    EXPECT_EQ(a, kThreads * kRounds / 5);
    // Succeeds only if each guard has released its hold.
    EXPECT_EQ(holder.TryLockWrite(), 0);
    EXPECT_EQ(holder.UnlockWrite(), 0);
}

}  // namespace
