// Kernel-object stand-ins for the library's own reader/writer lock: an
// unnamed mutex, unnamed counting semaphores, and the security records that
// creation accepts. The objects are private to the process, so the security
// attributes are taken and not used.
#pragma once

#include <cstdint>

// Windows layout: 24 bytes on a 64-bit build.
struct SECURITY_ATTRIBUTES {
    uint32_t nLength;
    void* lpSecurityDescriptor;
    int32_t bInheritHandle;
};

// A DACL that is present and NULL lets any process use the object.
struct SECURITY_DESCRIPTOR {
    uint8_t revision;
    uint8_t daclPresent;
    void* dacl;
};

constexpr uint8_t QX_SECURITY_DESCRIPTOR_REVISION = 1;

struct QxSyncMutex;
struct QxSyncSemaphore;

// NULL when the object cannot be made.
QxSyncMutex* qx_CreateMutex(const SECURITY_ATTRIBUTES* attributes);
// Waits without time limit.
void qx_WaitMutex(QxSyncMutex* mutex);
void qx_ReleaseMutex(QxSyncMutex* mutex);
void qx_CloseMutex(QxSyncMutex* mutex);

// NULL for a count outside 0..maximum, a maximum below 1, or when the object
// cannot be made.
QxSyncSemaphore* qx_CreateSemaphore(const SECURITY_ATTRIBUTES* attributes, int32_t initialCount,
                                    int32_t maximumCount);
// Waits without time limit for a count above 0 and takes one.
void qx_WaitSemaphore(QxSyncSemaphore* semaphore);
// Adds count; false, and nothing changes, when count is below 1 or the
// result would pass the maximum.
bool qx_ReleaseSemaphore(QxSyncSemaphore* semaphore, int32_t count);
void qx_CloseSemaphore(QxSyncSemaphore* semaphore);

// Test seams. The hook is asked before each creation; false makes it fail.
enum class QxSyncKind { Mutex, Semaphore };
using QxSyncCreateHook = bool (*)(QxSyncKind kind);
// Returns the hook it replaces; NULL restores normal creation.
QxSyncCreateHook qx_SetSyncCreateHook(QxSyncCreateHook hook);
// Objects created and not yet closed.
int64_t qx_SyncLiveObjects();
