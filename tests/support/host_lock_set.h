// Real locks behind a host's lock callback: the three mutexes of group 0 and
// the six reader/writer locks of group 1. Header only, without the test
// framework, so that the benchmarks' host uses it too.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "qx_dedoz.h"

struct HostLockSet {
    std::mutex mutexes[3];
    std::shared_mutex rwLocks[6];

    // False for a lock or action the library does not have.
    bool Act(QxESync group, unsigned short index, QxELockAct action)
    {
        if (group == QxESync_Mutex && index < 3) {
            if (action == QxELockAct_Acquire)
                mutexes[index].lock();
            else if (action == QxELockAct_Release)
                mutexes[index].unlock();
            else
                return false;
            return true;
        }
        if (group != QxESync_RwLock || index >= 6)
            return false;
        switch (action) {
        case QxELockAct_AcquireShared: rwLocks[index].lock_shared(); return true;
        case QxELockAct_ReleaseShared: rwLocks[index].unlock_shared(); return true;
        case QxELockAct_AcquireExclusive: rwLocks[index].lock(); return true;
        case QxELockAct_ReleaseExclusive: rwLocks[index].unlock(); return true;
        default: return false;
        }
    }
};
