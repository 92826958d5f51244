// The weekly schedule of a size filter: its stored text (42 letters A-P, the
// 21-byte week map) against the local time. Stateless; one shared instance
// serves every caller.
#pragma once

#include <cstdint>
#include <ctime>

#include "int_common/src/qxString.h"

class SizeJobWorker {
public:
    // An empty schedule means no restriction.
    bool IsScheduled(const struct tm& localTime, const cString& schedule) const;
    // The first 21 decoded bytes, the rest zero. Throws CQxError code 5 when
    // a long text's decode buffer cannot be had.
    void ParseSchedule(const cString& schedule, uint8_t bitmap[21]) const;
    // Only the bit of the time's weekday and hour; all zero for a time out
    // of range.
    void CurrentHourBitmap(const struct tm& time, uint8_t bitmap[21]) const;
};
