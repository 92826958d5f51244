/*
 * Measures the time between Start and Stop by dividing the counter difference by the frequency
 * read at construction; a zero frequency gives 0.0 seconds.
 */
#include "int_common/src/Stopwatch.h"

#include "platform/qx_clock.h"

CStopwatch::CStopwatch() : start(0), stop(0), frequency(qx_QueryPerformanceFrequency()) {}

void CStopwatch::Start()
{
    start = qx_QueryPerformanceCounter();
}

void CStopwatch::Stop()
{
    stop = qx_QueryPerformanceCounter();
}

double CStopwatch::GetElapsedSeconds() const
{
    if (frequency == 0)
        return 0.0;
    return static_cast<double>(stop - start) / static_cast<double>(frequency);
}
