// Scoped hold of one of the host's locks: acquires in the constructor and
// releases in the destructor, also when an exception leaves the scope. Does
// nothing when the host gave no lock callback.
#pragma once

#include <cstdint>

#include "int_common/src/QxLockCallback.h"
#include "qx_dedoz.h"

class CLockSentry {
public:
    CLockSentry(QxFnLockCallback callback, QxESync group, uint16_t index, QxELockAct action, const char* file,
                int line);
    ~CLockSentry();
    CLockSentry(const CLockSentry&) = delete;
    CLockSentry& operator=(const CLockSentry&) = delete;

private:
    QxFnLockCallback callback;
    uint32_t group;
    uint32_t index;
    uint32_t action;
    char file[64];
    int32_t line;
    uint32_t releaseAction;
};

// A sentry named `name` on the host's stored callback, with the caller's
// source position.
#define QX_LOCK_SENTRY(name, group, index, action) \
    CLockSentry name(qx_GetLockCallback(), (group), (index), (action), __FILE__, __LINE__)
