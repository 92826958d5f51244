// Named mutex stand-in for the ini files: an exclusive flock on a lock file
// in the temporary folder. The lock goes when its holder dies, and separate
// opens exclude each other within one process too, so threads and processes
// serialise alike. One thread must not lock two opens of one name at once:
// the second would wait on the first.
#pragma once

#include <cstdint>
#include <string>

struct QxNamedMutex;

// Creates or opens the mutex of a name given by its MD5 digest, not owned;
// NULL when it cannot be made (the caller then goes without a lock).
QxNamedMutex* qx_CreateNamedMutexOfDigest(const uint8_t (&digest)[16]);
// Waits without time limit.
void qx_LockNamedMutex(QxNamedMutex* mutex);
void qx_UnlockNamedMutex(QxNamedMutex* mutex);
void qx_CloseNamedMutex(QxNamedMutex* mutex);

// The lock file of a name: "qxini-" and the digest in hexadecimal, in
// TMPDIR, else the system temporary folder. Names may be longer than a file
// name can be, so the lock is found by digest.
std::string qx_NamedMutexPathOfDigest(const uint8_t (&digest)[16]);
