/*
 * Checks how a weekly schedule written as letters is decoded into 21 bytes of hour bits and
 * matched against a given time. The table test asks IsScheduled for yes or no, while the bitmap
 * test reads the bytes that CurrentHourBitmap and ParseSchedule write. A day takes three bytes,
 * Sunday first, so Monday 11:00 is byte 1*3 + 11/8 = 4, bit 11%8 = 3.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "engine/SizeJobWorker.h"

namespace {

// The date fields stay the same whatever wday is passed, so the cases hold only if the weekday is
// read from tm_wday.
struct tm at(int wday, int hour, int minute)
{
    struct tm t {};
    t.tm_wday = wday;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_mday = 17;
    t.tm_mon = 5;
    t.tm_year = 124;
    return t;
}

// Byte 4 = 0x08 (Monday 11:00-11:59) as letters: "AI".
std::string mondayEleven(size_t letters = 42)
{
    std::string s(letters, 'A');
    // Two letters make a byte, high half first, so letter 9 is the low half of byte 4.
    s[9] = 'I';
    return s;
}

TEST(WeeklySchedule, Table)
{
    struct Case {
        const char* what;
        std::string schedule;
        struct tm time;
        bool scheduled;
    };
    std::string longer = mondayEleven() + "PPPPPPPPPP";
    std::string tailOn = std::string(42, 'A') + "PP";  // bytes past 21 do not count
    // Hour 24 of Monday would land on Tuesday's first bit, which is set in that row, so the
    // expected false needs a range check on the hour.
    const Case cases[] = {
        {"empty is always", "", at(3, 4, 0), true},
        {"all A is never", std::string(42, 'A'), at(1, 11, 30), false},
        {"Monday 11:30", mondayEleven(), at(1, 11, 30), true},
        {"Monday 11:00", mondayEleven(), at(1, 11, 0), true},
        {"Monday 12:00", mondayEleven(), at(1, 12, 0), false},
        {"Monday 10:59", mondayEleven(), at(1, 10, 59), false},
        {"Sunday 11:30", mondayEleven(), at(0, 11, 30), false},
        {"one letter", "P", at(0, 0, 0), false},
        {"longer text, first 21 bytes", longer, at(1, 11, 30), true},
        {"longer text, later bytes ignored", tailOn, at(6, 23, 0), false},
        {"'0' counts 15", std::string(42, '0'), at(6, 23, 59), true},
        {"odd length ignores the last letter", std::string(41, 'A') + "P", at(6, 23, 0), false},
        {"odd length keeps the pairs", mondayEleven(43), at(1, 11, 15), true},
        {"short text", "AAAAAAAAAI", at(1, 11, 15), true},
        {"short text, Saturday", "AAAAAAAAAI", at(6, 11, 15), false},
        {"weekday out of range", std::string(42, 'P'), at(7, 11, 0), false},
        {"hour out of range", std::string(42, 'P'), at(1, 24, 0), false},
    };
    SizeJobWorker worker;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(worker.IsScheduled(c.time, cString(c.schedule.c_str())), c.scheduled);
    }
}

TEST(WeeklySchedule, Bitmaps)
{
    SizeJobWorker worker;
    uint8_t map[21];
    worker.CurrentHourBitmap(at(1, 11, 30), map);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(map[i], i == 4 ? 0x08 : 0) << i;
    worker.CurrentHourBitmap(at(6, 23, 0), map);
    EXPECT_EQ(map[20], 0x80);

    // Far more than 64 bytes of letters: decoded on the heap, first 21 kept.
    std::string huge(1000, 'B');
    worker.ParseSchedule(cString(huge.c_str()), map);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(map[i], 0x11) << i;
    // The map still holds 0x11 in each byte; a lone letter makes no pair, so the call has to write
    // zeros over them.
    worker.ParseSchedule(cString("P"), map);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(map[i], 0) << i;
}

}  // namespace
