#include "support/host_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "int_common/src/QxLockCallback.h"

namespace {

std::mutex g_mutexes[3];
std::shared_mutex g_rwLocks[6];
std::mutex g_recordLock;
std::vector<HostLockCall> g_calls;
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
    if (g_recording.load()) {
        std::lock_guard<std::mutex> guard(g_recordLock);
        g_calls.emplace_back(group, index, action);
    }
    if (group == QxESync_Mutex && index < 3) {
        if (action == QxELockAct_Acquire)
            g_mutexes[index].lock();
        else if (action == QxELockAct_Release)
            g_mutexes[index].unlock();
    } else if (group == QxESync_RwLock && index < 6) {
        switch (action) {
        case QxELockAct_AcquireShared: g_rwLocks[index].lock_shared(); break;
        case QxELockAct_ReleaseShared: g_rwLocks[index].unlock_shared(); break;
        case QxELockAct_AcquireExclusive: g_rwLocks[index].lock(); break;
        case QxELockAct_ReleaseExclusive: g_rwLocks[index].unlock(); break;
        default: ADD_FAILURE() << "unexpected action " << action << " on lock " << index; break;
        }
    } else {
        ADD_FAILURE() << "unknown lock " << group << "/" << index;
    }
    return 1;
}

void qxtest_InstallHostLocks()
{
    ASSERT_EQ(qx_SetLockCallback(qxtest_HostLock), &qxtest_HostLock);
}

std::vector<HostLockCall> qxtest_TakeHostLockCalls()
{
    std::lock_guard<std::mutex> guard(g_recordLock);
    std::vector<HostLockCall> calls;
    calls.swap(g_calls);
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
