// Named mutexes by name: the platform's lock files are found by the MD5 of
// the name.
#pragma once

#include <string>

#include "platform/qx_named_mutex.h"

// Creates or opens the mutex of that name, not owned; NULL when it cannot
// be made (the caller then goes without a lock).
QxNamedMutex* qx_CreateNamedMutex(const char* name);
// The lock file of a name: "qxini-" and the MD5 of the name in hexadecimal.
std::string qx_NamedMutexPath(const char* name);
