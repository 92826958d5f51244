// The host's lock callback: stored the first time a non-NULL one arrives and
// never replaced or cleared afterwards.
#pragma once

#include "qx_dedoz.h"

// Stores cb when none is stored yet; returns the callback in force.
QxFnLockCallback qx_SetLockCallback(QxFnLockCallback cb);
// NULL until the host gave one.
QxFnLockCallback qx_GetLockCallback();
