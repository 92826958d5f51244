/*
 * Tests the conversion between a readable week schedule such as "MON:9-17" and its stored form of
 * 42 letters, two for each of 21 bytes, with three bytes a day from Sunday on. The expected
 * letters are built here by lettersOf and storedOf, so a mistake in the tested code cannot cancel
 * itself out. Cases go from text to letters and back, from letters alone, through the size job's
 * schedule check, and through random maps.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/SizeJobWorker.h"
#include "settings/qx_fs_FilterOption.h"

namespace {

// The stored form of a map, written out here without the codec under test.
std::string lettersOf(const uint8_t map[21])
{
    std::string s;
    for (int i = 0; i < 21; ++i) {
        // The high half of the byte comes first, and 0 to 15 become A to P: 0x02 gives "AC" and
        // 0xFF gives "PP".
        s += static_cast<char>('A' + (map[i] >> 4));
        s += static_cast<char>('A' + (map[i] & 15));
    }
    return s;
}

// A run of hours within one day, both ends included; day 0 is Sunday.
struct Hours {
    int day;
    int first;
    int last;
};

// Hour h of day d is bit h % 8 of byte 3 * d + h / 8. For Monday 9 to 17, hours 9 to 15 set bits 1
// to 7 of byte 4 (0xFE), and hours 16 and 17 set bits 0 and 1 of byte 5 (0x03).
std::string storedOf(std::initializer_list<Hours> hours)
{
    uint8_t map[21] = {};
    for (const Hours& h : hours)
        for (int hour = h.first; hour <= h.last; ++hour)
            map[3 * h.day + hour / 8] |= static_cast<uint8_t>(1 << (hour % 8));
    return lettersOf(map);
}

const std::string kNone(42, 'A');
const std::string kAll(42, 'P');

// Day names match in any case but must be exact, and a bad item is dropped while the others count.
// A missing number reads as 0, so "3,,5" gives 0, 3 and 5, and text after a complete number or
// range is ignored. Formatting sorts the days and joins neighbouring hours, so the text that comes
// back may differ from the input.
TEST(TimeRestriction, ParseAndFormat)
{
    struct Case {
        const char* text;
        std::string stored;
        const char* formatted;
    };
    const Case cases[] = {
        {"allon", kAll, "ALLON"},
        {"AllOff", kNone, "ALLOFF"},
        {"", kNone, "ALLOFF"},
        {"MON:9-17", storedOf({{1, 9, 17}}), "MON:9-17"},
        {"MON:8,9,10", storedOf({{1, 8, 10}}), "MON:8-10"},
        {"SUN:0-23", storedOf({{0, 0, 23}}), "SUN:0-23"},
        {"SAT:22,23", storedOf({{6, 22, 23}}), "SAT:22-23"},
        {"MON:9-17\tmon:20", storedOf({{1, 9, 17}, {1, 20, 20}}), "MON:9-17,20"},
        {"MON:17-9\tMON:24\tXYZ:5\tMON5", kNone, "ALLOFF"},
        {"MON:", storedOf({{1, 0, 0}}), "MON:0"},
        {"MON:3,,5", storedOf({{1, 0, 0}, {1, 3, 3}, {1, 5, 5}}), "MON:0,3,5"},
        {"MON:-5", storedOf({{1, 0, 5}}), "MON:0-5"},
        {"MON:-", storedOf({{1, 0, 0}}), "MON:0"},
        {"MON: 7", storedOf({{1, 7, 7}}), "MON:7"},
        {"MON:+7", storedOf({{1, 7, 7}}), "MON:7"},
        {"MON:7 ,9 ", storedOf({{1, 7, 7}, {1, 9, 9}}), "MON:7,9"},
        {" MON:7", kNone, "ALLOFF"},
        {"MON :7", kNone, "ALLOFF"},
        {"MONDAY:7", kNone, "ALLOFF"},
        {"MON:3-", kNone, "ALLOFF"},
        {"MON:1-3-5", storedOf({{1, 1, 3}}), "MON:1-3"},
        {"MON:4294967303", kNone, "ALLOFF"},  // 2^32 + 7 must not read as 7
        {"MON:99999999999999999999999-23", kNone, "ALLOFF"},
        {"MON:5x", storedOf({{1, 5, 5}}), "MON:5"},
        {"\tTUE:1\t", storedOf({{2, 1, 1}}), "TUE:1"},
        {"SUN:23\tSAT:0\tWED:5,7,6", storedOf({{0, 23, 23}, {3, 5, 7}, {6, 0, 0}}), "SUN:23\tWED:5-7\tSAT:0"},
        {"sun:0-23\tMon:0-23\ttue:0-23\tWED:0-23\tthu:0-23\tfri:0-23\tsat:0-23", kAll, "ALLON"},
        {"ALLON\tMON:1", storedOf({{1, 1, 1}}), "MON:1"},  // ALLON only as the whole text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The old content shows that parsing replaces the string and does not append to it.
        cString stored("stale");
        EXPECT_EQ(&qx_fs_ParseTimeRestriction(stored, c.text), &stored);
        EXPECT_EQ(std::string(stored.data), c.stored);
        cString text;
        EXPECT_EQ(&qx_fs_FormatTimeRestriction(text, stored.data), &text);
        EXPECT_STREQ(text.data, c.formatted);
    }
    cString stored;
    EXPECT_EQ(std::string(qx_fs_ParseTimeRestriction(stored, nullptr).data), kNone);
}

// An item whose hour lies beyond 23 is ignored whole: none of its hours
// reaches the week map, so the size filter is not scheduled then.
TEST(TimeRestriction, AnHourBeyondTheDayLeavesTheItemUnscheduled)
{
    struct Case {
        const char* text;
        int hour;
        bool scheduled;
    } cases[] = {
        {"MON:9-24", 10, false}, {"MON:23-24", 23, false}, {"MON:24", 0, false},
        {"MON:9-23", 10, true},  {"MON:9-23", 23, true},   {"MON:23", 23, true},
    };
    SizeJobWorker worker;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.hour));
        cString stored;
        qx_fs_ParseTimeRestriction(stored, c.text);
        struct tm monday {};
        monday.tm_wday = 1;
        monday.tm_hour = c.hour;
        EXPECT_EQ(worker.IsScheduled(monday, stored), c.scheduled);
        // Tuesday's first hours stay clear too.
        struct tm tuesday {};
        tuesday.tm_wday = 2;
        // Monday's hour 24 would land here: 3 * 1 + 24 / 8 is byte 6, the first byte of Tuesday.
        EXPECT_FALSE(worker.IsScheduled(tuesday, stored));
    }
}

// Bytes that a short text does not supply count as empty hours. "AAAAAB" ends in a third byte of
// 1, whose lowest bit is hour 16 of Sunday.
TEST(TimeRestriction, FormatOfStoredTexts)
{
    struct Case {
        std::string stored;
        const char* formatted;
    };
    const Case cases[] = {
        {"", "ALLOFF"},
        {"PP", "SUN:0-7"},
        {"AAPPA", "SUN:8-15"},               // the odd letter is ignored
        {std::string(43, 'P'), "ALLON"},     // 21 pairs fit
        {std::string(44, 'P'), "ALLOFF"},    // 22 pairs do not: nothing is decoded
        {std::string(42, '0'), "ALLON"},     // ('0' - 'A') & 15 is 15
        {"AAAAAB", "SUN:16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        cString text;
        EXPECT_STREQ(qx_fs_FormatTimeRestriction(text, c.stored.c_str()).data, c.formatted);
    }
    cString text;
    EXPECT_STREQ(qx_fs_FormatTimeRestriction(text, nullptr).data, "ALLOFF");
}

// A run continues over a byte boundary: 0x80 is hour 7 and 0x01 in the next byte is hour 8, giving
// "7-8".
TEST(TimeRestriction, DayHoursRuns)
{
    struct Case {
        uint8_t day[3];
        const char* hours;
    };
    const Case cases[] = {
        {{0, 0, 0}, ""},
        {{0x01, 0, 0}, "0"},
        {{0, 0, 0x80}, "23"},
        {{0xFF, 0xFF, 0xFF}, "0-23"},
        {{0x80, 0x01, 0}, "7-8"},
        {{0x55, 0, 0xC0}, "0,2,4,6,22-23"},
    };
    for (const Case& c : cases) {
        cString out("stale");
        qx_fs_FormatDayHours(out, c.day);
        EXPECT_STREQ(out.data, c.hours);
    }
}

TEST(TimeRestriction, RandomMapsSurviveFormatAndParse)
{
    // A fixed seed gives the same maps in every run, so a failure can be repeated.
    std::mt19937 rng(4242);
    for (int round = 0; round < 200; ++round) {
        uint8_t map[21];
        for (auto& b : map) {
            // Sparse, dense and full bytes alike.
            switch (rng() % 4) {
            case 0: b = 0; break;
            case 1: b = 0xFF; break;
            default: b = static_cast<uint8_t>(rng()); break;
            }
        }
        // The first two rounds force the full and the empty map, which have texts of their own,
        // ALLON and ALLOFF, and would hardly come up by chance.
        if (round == 0)
            std::fill(std::begin(map), std::end(map), 0xFF);
        if (round == 1)
            std::fill(std::begin(map), std::end(map), 0);
        std::string stored = lettersOf(map);
        SCOPED_TRACE(stored);
        cString text, back;
        qx_fs_FormatTimeRestriction(text, stored.c_str());
        qx_fs_ParseTimeRestriction(back, text.data);
        EXPECT_EQ(std::string(back.data), stored);
    }
}

}  // namespace
