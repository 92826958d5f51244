/*
 * Serves the library's lock callback with real locks and keeps a log of the calls. A call is first
 * appended to g_calls under g_recordLock, if recording is on, and then carried out on g_locks. The
 * take functions empty that log, so two takes in a row do not return the same call twice.
 */
#include "support/host_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "int_common/src/QxLockCallback.h"
#include "support/host_lock_set.h"

namespace {

HostLockSet g_locks;
std::mutex g_recordLock;
std::vector<HostLockRecord> g_calls;
std::atomic<bool> g_recording{true};

class HostLocksEnvironment : public ::testing::Environment {
public:
    explicit HostLocksEnvironment(bool record) : m_record(record) {}
    void SetUp() override
    {
        qxtest_InstallHostLocks();
        qxtest_RecordHostLocks(m_record);
    }

private:
    bool m_record;
};

}  // namespace

signed char qxtest_HostLock(QxESync group, unsigned short index, QxELockAct action, const char*, int)
{
    // Logged before the lock is acted on, so an acquire appears even while it still waits. The
    // guard ends with this block; held across Act, it would stall other threads' calls behind a
    // waiting one.
    if (g_recording.load()) {
        std::lock_guard<std::mutex> guard(g_recordLock);
        g_calls.push_back({{group, index, action}, std::this_thread::get_id()});
    }
    if (!g_locks.Act(group, index, action))
        ADD_FAILURE() << "unexpected action " << action << " on lock " << group << "/" << index;
    return 1;
}

void qxtest_InstallHostLocks()
{
    ASSERT_EQ(qx_SetLockCallback(qxtest_HostLock), &qxtest_HostLock);
}

std::vector<HostLockRecord> qxtest_TakeHostLockRecords()
{
    std::lock_guard<std::mutex> guard(g_recordLock);
    std::vector<HostLockRecord> records;
    // Swapping under the guard copies and clears in one step, so no call is lost in between.
    records.swap(g_calls);
    return records;
}

std::vector<HostLockCall> qxtest_TakeHostLockCalls()
{
    std::vector<HostLockCall> calls;
    for (const HostLockRecord& record : qxtest_TakeHostLockRecords())
        calls.push_back(record.call);
    return calls;
}

void qxtest_RecordHostLocks(bool on)
{
    g_recording.store(on);
}

::testing::Environment* qxtest_HostLocksEnvironment(bool record)
{
    return new HostLocksEnvironment(record);
}
