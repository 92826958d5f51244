// A host lock callback with real locks (three mutexes of group 0, six
// reader/writer locks of group 1) that records every call, for tests that
// check which locks the library takes and for tests that run threads.
#pragma once

#include <gtest/gtest.h>

#include <thread>
#include <tuple>
#include <vector>

#include "qx_dedoz.h"

// (group, index, action)
using HostLockCall = std::tuple<int, int, int>;
// A call with the thread that made it.
struct HostLockRecord {
    HostLockCall call;
    std::thread::id thread;
};

// Stores the callback as the library's lock callback (once per process).
void qxtest_InstallHostLocks();
signed char qxtest_HostLock(QxESync group, unsigned short index, QxELockAct action, const char* file, int line);
// The calls since the last take, in order; recording is on at start.
std::vector<HostLockCall> qxtest_TakeHostLockCalls();
// The same, each with its thread.
std::vector<HostLockRecord> qxtest_TakeHostLockRecords();
void qxtest_RecordHostLocks(bool on);
// A test environment that installs the callback for the whole program, with
// recording on or off; hand it to ::testing::AddGlobalTestEnvironment.
::testing::Environment* qxtest_HostLocksEnvironment(bool record);
