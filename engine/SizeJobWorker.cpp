/*
 * Decides whether a local time falls inside a weekly schedule by turning both into 21-byte maps,
 * one bit per hour of the week, and looking for a bit they share. IsScheduled drives the two map
 * builders and keeps no state.
 */
#include "engine/SizeJobWorker.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "int_common/src/QxError.h"
#include "int_common/src/Uuid.h"

namespace {
constexpr size_t kMapBytes = 21;
// Stored schedules are 42 letters; those decode on the stack.
constexpr size_t kStackBytes = 64;
}  // namespace

void SizeJobWorker::ParseSchedule(const cString& schedule, uint8_t bitmap[21]) const
{
    std::memset(bitmap, 0, kMapBytes);
    size_t count = schedule.length > 0 ? static_cast<size_t>(schedule.length) / 2 : 0;
    // A one-letter text decodes nothing, so nothing is written.
    if (count == 0)
        return;
    uint8_t local[kStackBytes];
    std::unique_ptr<uint8_t[]> heap;
    uint8_t* decoded = local;
    if (count > kStackBytes) {
        heap.reset(new (std::nothrow) uint8_t[count]);
        if (!heap)
            QX_THROW(5);
        decoded = heap.get();
    }
    // Zero or a negative result leaves the map all zero, so a text that does not decode permits no
    // hour.
    int got = LettersToBytes(schedule, decoded, count);
    if (got > 0)
        std::memcpy(bitmap, decoded, std::min(static_cast<size_t>(got), kMapBytes));
}

void SizeJobWorker::CurrentHourBitmap(const struct tm& time, uint8_t bitmap[21]) const
{
    std::memset(bitmap, 0, kMapBytes);
    if (time.tm_wday < 0 || time.tm_wday > 6 || time.tm_hour < 0 || time.tm_hour > 23)
        return;
    // Three bytes per day, one bit per hour: weekday 3 at 13:00 gives byte 3 * 3 + 13 / 8 = 10 and
    // bit 5, value 0x20.
    bitmap[time.tm_wday * 3 + time.tm_hour / 8] = static_cast<uint8_t>(1u << (time.tm_hour % 8));
}

bool SizeJobWorker::IsScheduled(const struct tm& localTime, const cString& schedule) const
{
    if (schedule.length == 0)
        return true;
    uint8_t allowed[kMapBytes];
    uint8_t now[kMapBytes];
    ParseSchedule(schedule, allowed);
    CurrentHourBitmap(localTime, now);
    for (size_t i = 0; i < kMapBytes; ++i)
        if (allowed[i] & now[i])
            return true;
    return false;
}
