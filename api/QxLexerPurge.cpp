// Deletes automaton cache pairs whose creation is at least a number of days
// old.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "api/QxBuildingApi.h"
#include "int_common/src/qxLog.h"
#include "kvaslex/DFA_TableFile.h"

namespace {

// The longest file path the cache walk builds; longer ones are skipped
// rather than cut, so that no other file is ever deleted.
constexpr size_t kMaxPath = 519;
constexpr const char kMeta[] = ".meta";
// sizeof counts the closing NUL, so 6 - 1 gives the 5 characters that are compared and cut off.
constexpr size_t kMetaLength = sizeof(kMeta) - 1;

// Leaves now untouched when the system has no time to give, so the caller must test the result
// first.
bool SystemClock(int64_t* now)
{
    const time_t t = std::time(nullptr);
    if (t == static_cast<time_t>(-1))
        return false;
    *now = static_cast<int64_t>(t);
    return true;
}

// Atomic because a test may swap the clock while another thread purges. Relaxed order is enough,
// as the pointer is the only thing handed over.
std::atomic<QxPurgeClock> g_clock{&SystemClock};

// The number of a date counted in days from 1 January 1970, so 2 January 1970 gives 1. timegm
// reads the fields as UTC, where midnight is a whole multiple of 86400, so the division loses
// nothing.
int64_t MidnightDay(int year, int month, int day)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return static_cast<int64_t>(timegm(&t)) / 86400;
}

// The length test comes first: it keeps the suffix pointer inside the name and stops prefix and
// suffix from overlapping. The shortest name that passes is the 8 characters of "DFA.meta".
bool IsCacheMeta(const char* name)
{
    const size_t n = std::strlen(name);
    return n >= 3 + kMetaLength && std::strncmp(name, "DFA", 3) == 0 &&
           std::strcmp(name + n - kMetaLength, kMeta) == 0;
}

// A failure is logged and not reported, so the caller goes on with the next file of the set.
void Delete(const std::string& path, const char* what)
{
    if (::unlink(path.c_str()) == 0)
        QX_LOG(QX_LOG_DETAIL, "Success to delete %s %s", what, path.c_str());
    else
        QX_LOG(QX_LOG_DETAIL, "LastError(%d) Failed to delete %s %s", errno, what, path.c_str());
}

// The age of one ".meta" in days, or -1 when it cannot be read.
int64_t AgeOf(const std::string& path, const std::tm& now)
{
    // The entries follow the layout of std::tm: minute at 1, hour at 2, day at 3, month from 0 at
    // 4, years since 1900 at 5.
    int32_t created[9] = {};
    if (!DFA_ReadMetaFile(path.c_str(), created))
        return -1;
    int64_t age = qx_CalendarDays(created[5] + 1900, created[4] + 1, created[3], now.tm_year + 1900,
                                  now.tm_mon + 1, now.tm_mday);
    // A last day that is not yet full does not count. Created on the 1st at 18:00 and seen on the
    // 3rd at 09:30, the dates differ by 2, but 570 minutes are less than 1080, so the age is 1. An
    // age of 0 is left alone, as -1 would mean unreadable.
    if (age > 0 && now.tm_hour * 60 + now.tm_min < created[2] * 60 + created[1])
        --age;
    return age;
}

}  // namespace

// Negative when the second date is the earlier one. From 28 February to 1 March 2024 it gives 2,
// because the leap day counts.
int64_t qx_CalendarDays(int y1, int m1, int d1, int y2, int m2, int d2)
{
    return MidnightDay(y2, m2, d2) - MidnightDay(y1, m1, d1);
}

// A null clock brings the system clock back.
void qx_SetPurgeClockForTest(QxPurgeClock clock)
{
    g_clock.store(clock ? clock : &SystemClock, std::memory_order_relaxed);
}

// Only bad arguments set an error code. Without a usable time or an open folder the purge logs,
// deletes nothing and leaves pErrorCode as it was.
void qx_hf_PurgeOutDatedLexerCache(int* pErrorCode, const char* cacheFolder, int days)
{
    if (!pErrorCode) {
        QX_LOG(QX_LOG_ERROR, "pErrorCode is NULL!");
        return;
    }
    if (days < 1 || days > 365 || !cacheFolder || !*cacheFolder) {
        QX_LOG(QX_LOG_ERROR, "Parameter is invalid");
        *pErrorCode = QX_E_INVALID_ARGUMENT;
        return;
    }
    int64_t seconds = 0;
    std::tm now{};
    const bool known = g_clock.load(std::memory_order_relaxed)(&seconds);
    const time_t t = static_cast<time_t>(seconds);
    if (!known || !gmtime_r(&t, &now)) {
        QX_LOG(QX_LOG_DETAIL, "Can't get current time skip purge files");
        return;
    }
    QX_LOG(QX_LOG_DETAIL, "Current time yYear %d yday %d", now.tm_year, now.tm_yday);
    QX_LOG(QX_LOG_DETAIL, "Current time hour %d min %d", now.tm_hour, now.tm_min);

    std::string folder(cacheFolder);
    if (folder.back() != '/')
        folder += '/';
    DIR* listing = ::opendir(cacheFolder);
    if (!listing) {
        QX_LOG(QX_LOG_DETAIL, "Failed to FindFirstFileW in %s*%s", folder.c_str(), kMeta);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (!IsCacheMeta(entry->d_name))
            continue;
        const std::string path = folder + entry->d_name;
        if (path.size() > kMaxPath) {
            QX_LOG(QX_LOG_DETAIL, "Path of %s is longer than %zu, skip it", entry->d_name, kMaxPath);
            continue;
        }
        // Only regular files: a FIFO would block the read, a link lead elsewhere.
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        QX_LOG(QX_LOG_DETAIL, "Find one file %s", path.c_str());
        const int64_t age = AgeOf(path, now);
        if (age < 0) {
            QX_LOG(QX_LOG_DETAIL, "File %s can't be deserialize, skip it", path.c_str());
            continue;
        }
        // The limit itself is purged: with days at 7, a file of age 7 goes and one of age 6 stays.
        if (age < days)
            continue;
        QX_LOG(QX_LOG_DETAIL, "Purge the file %s due to last day(%d) >= %d", path.c_str(), static_cast<int>(age),
               days);
        // Both sibling names are one character shorter than the ".meta" path, so they keep within
        // kMaxPath as well.
        const std::string stem = path.substr(0, path.size() - kMetaLength);
        Delete(path, "szMetaFilePath");
        Delete(stem + ".bin", "BinFileName");
        Delete(stem + ".acc", "AccFileName");
    }
    ::closedir(listing);
}
