// The lexer-cache purge: which files of a cache folder go, counted in
// calendar days from their ".meta" times.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/QxBuildingApi.h"
#include "support/qx_tool.h"
#include "support/scratch_dir.h"
#include "support/test_archives.h"

namespace {

// Exercises the purge over a scratch folder holding old and fresh cache files beside entries that
// merely look like them, then compares the folder listing with the names expected to stay. The
// purge reads its time through a clock hook: a case installs FixedClock, sets g_now, and can move
// g_now between runs. The hook outlives a single call, so the fixture removes it after every case.
// Two further cases check the day arithmetic against Python and run the purge as a separate
// program under faketime.
int64_t g_now = 0;

bool FixedClock(int64_t* now)
{
    *now = g_now;
    return true;
}

// Reports failure without touching the out value. A purge run with this clock must delete nothing
// and still leave the code at 0.
bool NoClock(int64_t*)
{
    return false;
}

// Builds a UTC time, so expected ages do not depend on the machine's time zone. Months are given
// from 1: Utc(2025, 3, 1, 10, 0) stores tm_year 125 and tm_mon 2.
int64_t Utc(int y, int mon, int d, int h, int m)
{
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = m;
    return static_cast<int64_t>(timegm(&t));
}

// Nine little-endian 32-bit fields of the calendar-time record.
void WriteMeta(const std::string& path, int y, int mon, int d, int h, int m)
{
    // Seconds come first, the month counts from 0 and the year from 1900. 2025-02-20 10:00 becomes
    // 0, 0, 10, 20, 1, 125 and three zeros, 36 bytes in all.
    const int32_t fields[9] = {0, m, h, d, mon - 1, y - 1900, 0, 0, 0};
    std::string bytes;
    // Shifting out the low byte first fixes the byte order whatever the host uses: 125 is written
    // as 7D 00 00 00.
    for (int32_t f : fields)
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((static_cast<uint32_t>(f) >> (8 * i)) & 0xFF);
    qxtest_WriteFile(path, bytes);
}

class LexerPurge : public ::testing::Test {
protected:
    void TearDown() override { qx_SetPurgeClockForTest(nullptr); }

    // The cache folder every case starts from.
    std::string Populate(const std::string& name)
    {
        const std::string dir = qxtest_ScratchDir(name);
        // Nine calendar days before 1 March 2025. The .bin and .acc files carry no date and must
        // go together with this .meta.
        WriteMeta(dir + "/DFA_old_cis.meta", 2025, 2, 20, 10, 0);
        qxtest_WriteFile(dir + "/DFA_old_cis.bin", "table");
        qxtest_WriteFile(dir + "/DFA_old_cis.acc", "accepts");
        // One calendar day before 1 March but, at 10:00 that day, only ten and a half hours old.
        WriteMeta(dir + "/DFA_new_cs.meta", 2025, 2, 28, 23, 30);
        qxtest_WriteFile(dir + "/DFA_new_cs.bin", "table");
        // Without a .meta beside it there is no date to judge this table by, so it stays.
        qxtest_WriteFile(dir + "/DFA_lone_cs.bin", "table");
        // These two are old enough but lack the exact prefix "DFA_", one of them by case alone.
        WriteMeta(dir + "/xyz.meta", 2020, 1, 1, 0, 0);
        WriteMeta(dir + "/dfa_lower.meta", 2020, 1, 1, 0, 0);
        // The directory and the FIFO match by name but are not regular files. Opening a FIFO for
        // reading would normally block until a writer came.
        std::filesystem::create_directory(dir + "/DFA_c.meta");
        EXPECT_EQ(::mkfifo((dir + "/DFA_f.meta").c_str(), 0600), 0);
        // One byte short of the 36-byte record, so it holds no complete date.
        qxtest_WriteFile(dir + "/DFA_short.meta", std::string(35, '\0'));
        // The link leads to a valid old record. Both the link and its target must survive.
        WriteMeta(dir + "/target", 2020, 1, 1, 0, 0);
        EXPECT_EQ(::symlink("target", (dir + "/DFA_link.meta").c_str()), 0);
        return dir;
    }
};

TEST_F(LexerPurge, RefusedArguments)
{
    // These values lie just outside the accepted range; 1 and 365, tried below, are its ends.
    for (int days : {0, -1, 366}) {
        int code = QX_E_NO_MEMORY;  // a negative code does not stop it
        kvqx_hf_PurgeOutDatedLexerCache(&code, "/nowhere", days);
        EXPECT_EQ(code, QX_E_INVALID_ARGUMENT) << days;
    }
    for (const char* folder : {static_cast<const char*>(nullptr), ""}) {
        int code = 0;
        kvqx_hf_PurgeOutDatedLexerCache(&code, folder, 5);
        EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    }
    for (int days : {1, 365}) {
        int code = 0;
        kvqx_hf_PurgeOutDatedLexerCache(&code, "/nowhere/at/all", days);  // only logged
        EXPECT_EQ(code, 0) << days;
    }
    // A null code pointer must be tolerated even though there is nowhere to report to.
    kvqx_hf_PurgeOutDatedLexerCache(nullptr, "/nowhere", 1);
}

TEST_F(LexerPurge, OnlyRegularCacheFilesOldEnoughGo)
{
    const std::string dir = Populate("purge-main");
    qx_SetPurgeClockForTest(&FixedClock);
    g_now = Utc(2025, 3, 1, 10, 0);
    int code = 0;
    kvqx_hf_PurgeOutDatedLexerCache(&code, dir.c_str(), 5);
    EXPECT_EQ(code, 0);
    // The comparison includes order: names are listed by byte value, upper case before lower case.
    const std::vector<std::string> kept = {"DFA_c.meta",    "DFA_f.meta",     "DFA_link.meta", "DFA_lone_cs.bin",
                                           "DFA_new_cs.bin", "DFA_new_cs.meta", "DFA_short.meta", "dfa_lower.meta",
                                           "target",         "xyz.meta"};
    EXPECT_EQ(qxtest_FolderEntries(dir), kept);

    // Yesterday 23:30 is not a day old at 10:00, and is at 23:45.
    kvqx_hf_PurgeOutDatedLexerCache(&code, dir.c_str(), 1);
    EXPECT_EQ(qxtest_FolderEntries(dir), kept);
    // Now 24 hours and 15 minutes after the .meta time, so the time of day counts and not just the
    // date.
    g_now = Utc(2025, 3, 1, 23, 45);
    // A trailing slash on the folder must lead to the same files.
    kvqx_hf_PurgeOutDatedLexerCache(&code, (dir + "/").c_str(), 1);
    EXPECT_EQ(code, 0);
    std::vector<std::string> after = kept;
    std::erase(after, "DFA_new_cs.bin");
    std::erase(after, "DFA_new_cs.meta");
    EXPECT_EQ(qxtest_FolderEntries(dir), after);

    qx_SetPurgeClockForTest(&NoClock);
    // Old enough to go at any setting, so its survival shows that the failed clock stopped the
    // purge.
    WriteMeta(dir + "/DFA_again.meta", 2020, 1, 1, 0, 0);
    kvqx_hf_PurgeOutDatedLexerCache(&code, dir.c_str(), 1);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/DFA_again.meta"));
}

// A path longer than the walk allows is skipped, never cut short onto
// another file.
TEST_F(LexerPurge, PathsThatDoNotFitAreSkipped)
{
    const std::string base = qxtest_ScratchDir("purge-long");
    const std::string fits = "DFA_y.meta";  // its path is exactly 519 characters
    // Takes off the file name, the slash before it, the base and the two slashes around the first
    // filler folder. With a 60-character base, room is 446, split 223 and 223.
    const size_t room = 519 - fits.size() - 1 - base.size() - 2;
    // A base that is too long would wrap this unsigned value to a huge one, which fails here. The
    // limit also keeps each half at 250 or less, within the usual 255-byte name limit.
    ASSERT_LE(room, 500u);
    const std::string dir = base + "/" + std::string(room / 2, 'a') + "/" + std::string(room - room / 2, 'b');
    ASSERT_EQ(dir.size() + 1 + fits.size(), 519u);
    std::filesystem::create_directories(dir);
    // Four characters longer than the name that fits, so its path has 523 characters and is
    // skipped despite its age.
    WriteMeta(dir + "/DFA_x_cis.meta", 2020, 1, 1, 0, 0);
    WriteMeta(dir + "/" + fits, 2020, 1, 1, 0, 0);
    qxtest_WriteFile(dir + "/DFA_y.bin", "t");
    qx_SetPurgeClockForTest(&FixedClock);
    g_now = Utc(2025, 3, 1, 10, 0);
    int code = 0;
    kvqx_hf_PurgeOutDatedLexerCache(&code, dir.c_str(), 30);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(qxtest_FolderEntries(dir), std::vector<std::string>{"DFA_x_cis.meta"});
}

TEST(LexerPurgeDays, AgreeWithPython)
{
    if (!qxtest_HaveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    struct Pair {
        int y1, m1, d1, y2, m2, d2;
    };
    // Covers leap and common Februaries, year ends and the century rule: 2000 gives 2 days, 1900
    // gives 1. The last pair runs backwards and gives -1.
    std::vector<Pair> pairs = {{2023, 2, 28, 2023, 3, 1}, {2024, 2, 28, 2024, 3, 1}, {2023, 12, 31, 2024, 1, 1},
                               {2024, 12, 31, 2025, 1, 1}, {2000, 2, 28, 2000, 3, 1}, {1900, 2, 28, 1900, 3, 1},
                               {2025, 3, 1, 2025, 2, 28}};
    EXPECT_EQ(qx_CalendarDays(2023, 2, 28, 2023, 3, 1), 1);
    EXPECT_EQ(qx_CalendarDays(2024, 2, 28, 2024, 3, 1), 2);
    // The fixed seed repeats the same pairs in every run.
    std::mt19937 random(20250301);
    for (int i = 0; i < 200; ++i) {
        // Stopping at 28 or 30 keeps every drawn date valid without looking at the year.
        auto day = [&](int m) { return 1 + static_cast<int>(random() % (m == 2 ? 28 : 30)); };
        const int m1 = 1 + static_cast<int>(random() % 12), m2 = 1 + static_cast<int>(random() % 12);
        const int y1 = 1990 + static_cast<int>(random() % 50);
        pairs.push_back({y1, m1, day(m1), y1 + static_cast<int>(random() % 3), m2, day(m2)});
    }
    std::string script = "from datetime import date\nfor a in [";
    std::string ours;
    for (const Pair& p : pairs) {
        std::ostringstream row;
        row << "(" << p.y1 << "," << p.m1 << "," << p.d1 << "," << p.y2 << "," << p.m2 << "," << p.d2 << "),";
        script += row.str();
        ours += std::to_string(qx_CalendarDays(p.y1, p.m1, p.d1, p.y2, p.m2, p.d2)) + "\n";
    }
    script += "]:\n    print((date(a[3],a[4],a[5]) - date(a[0],a[1],a[2])).days)\n";
    // Both sides print one number per line in the same pair order, so a plain text comparison is
    // enough.
    EXPECT_EQ(qxtest_Run("python3 -c " + qxtest_Quote(script)), ours);
}

// The purge run as a program under faketime, with the system's own clock.
TEST_F(LexerPurge, UnderFaketime)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "faketime is not preloaded into sanitizer builds";
#else
    if (!qxtest_HaveTool("faketime"))
        GTEST_SKIP() << "faketime is not installed";
    const std::string dir = Populate("purge-faketime");
    const std::string program = std::string(QX_TEST_BINARY_DIR) + "/api/lexer_purge_fixture";
    // TZ=UTC makes the faked 10:00 agree with the times in the .meta files. The lambda also
    // demands exit status 0, which the program returns even when the purge refuses its arguments.
    auto run = [&](const char* days) {
        int status = -1;
        std::string said = qxtest_Run("TZ=UTC faketime '2025-03-01 10:00:00' " + qxtest_Quote(program) + " " +
                                          qxtest_Quote(dir) + " " + days,
                                      &status);
        EXPECT_EQ(status, 0);
        return said;
    };
    EXPECT_EQ(run("0"), "81d10008\n");
    EXPECT_EQ(run("-1"), "81d10008\n");
    EXPECT_EQ(run("366"), "81d10008\n");
    EXPECT_EQ(run("1"), "0\n");
    EXPECT_EQ(qxtest_Run("ls " + qxtest_Quote(dir)),
              "DFA_c.meta\nDFA_f.meta\nDFA_link.meta\nDFA_lone_cs.bin\nDFA_new_cs.bin\nDFA_new_cs.meta\n"
              "DFA_short.meta\ndfa_lower.meta\ntarget\nxyz.meta\n");
#endif
}

}  // namespace
