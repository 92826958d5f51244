// Clocks: the performance counter (monotonic nanoseconds) and the wall clock
// in seconds. Tests replace either source.
#pragma once

#include <cstdint>

int64_t qx_QueryPerformanceCounter();
int64_t qx_QueryPerformanceFrequency();
// Seconds since 1970-01-01 UTC.
int64_t qx_TimeSeconds();

using QxClockFn = int64_t (*)();
// nullptr restores the system clock.
void qx_SetPerformanceCounterForTest(QxClockFn fn);
void qx_SetTimeSecondsForTest(QxClockFn fn);
