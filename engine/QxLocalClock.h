// The local time the size filters test their schedule against. Tests put a
// fixed time in place of the system clock.
#pragma once

#include <ctime>

// Fills *out with the current local time; false when it cannot be had.
using QxLocalClock = bool (*)(struct tm* out);

// time() converted with localtime_r.
bool qx_SystemLocalTime(struct tm* out);

// The clock in force (the system one unless a test set another).
bool qx_LocalTimeNow(struct tm* out);

// NULL puts the system clock back. Safe while other threads read the time.
void qx_SetLocalClock(QxLocalClock clock);
