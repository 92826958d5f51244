// Elapsed wall time from the high-resolution performance counter.
#pragma once

#include <cstdint>

class CStopwatch {
public:
    CStopwatch();
    void Start();
    void Stop();
    double GetElapsedSeconds() const;

    int64_t start;
    int64_t stop;
    int64_t frequency;
};
