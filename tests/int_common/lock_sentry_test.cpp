/*
 * Checks the calls a CLockSentry makes through a callback: one when it is constructed and one when
 * it leaves scope, with the same group, index, file text and line. Record serves as that callback
 * and appends to g_calls, which the fixture empties before a test starts. The tests hold the
 * sentry in an inner scope or lambda, so the exit call is already recorded when the whole list is
 * compared.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "int_common/src/LockSentry.h"

namespace {

struct Call {
    int group;
    int index;
    int action;
    std::string file;
    int line;

    bool operator==(const Call&) const = default;
};

std::vector<Call> g_calls;

signed char Record(QxESync group, unsigned short index, QxELockAct action, const char* file, int line)
{
    // A null file is stored as "(null)", which differs from the empty text the null-path row
    // expects, so a null handed through shows up as a mismatch.
    g_calls.push_back({group, index, action, file ? file : "(null)", line});
    return 0;
}

void PrintTo(const Call& c, std::ostream* os)
{
    *os << "(" << c.group << "," << c.index << "," << c.action << ",\"" << c.file << "\"," << c.line << ")";
}

class LockSentry : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
};

TEST_F(LockSentry, CallsTheCallbackOnEntryAndExit)
{
    // 81 characters in total; the row expects the first 63, which are the backslash and 62 of the
    // 80 x's.
    const std::string longTail = "\\" + std::string(80, 'x');
    struct Case {
        QxESync group;
        uint16_t index;
        QxELockAct action;
        const char* path;
        // Action expected on exit: Acquire gives 1, AcquireShared 3 and AcquireExclusive 5, while
        // the rows that start with a release action give 1.
        int release;
        std::string file;
    } cases[] = {
        {QxESync_Mutex, 0, QxELockAct_Acquire, "..\\GlobalVar", 1, "\\GlobalVar"},
        {QxESync_Mutex, 2, QxELockAct_Acquire, "GlobalVar.cpp", 1, "GlobalVar.cpp"},
        {QxESync_RwLock, 0, QxELockAct_AcquireShared, "/src/dispatch/HandleTable.cpp", 3, "/HandleTable.cpp"},
        {QxESync_RwLock, 4, QxELockAct_AcquireExclusive, "c:\\a/b\\Extract.cpp", 5, "\\Extract.cpp"},
        {QxESync_RwLock, 5, QxELockAct_ReleaseShared, "x", 1, "x"},
        {QxESync_RwLock, 5, QxELockAct_ReleaseExclusive, "", 1, ""},
        {QxESync_Mutex, 1, QxELockAct_Release, nullptr, 1, ""},
        {QxESync_Mutex, 0xFFFF, QxELockAct_Acquire, longTail.c_str(), 1, longTail.substr(0, 63)},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        {
            CLockSentry sentry(&Record, c.group, c.index, c.action, c.path, 77);
            ASSERT_EQ(g_calls.size(), 1u);
        }
        std::vector<Call> want = {{c.group, c.index, c.action, c.file, 77}, {c.group, c.index, c.release, c.file, 77}};
        EXPECT_EQ(g_calls, want) << (c.path ? c.path : "(null)");
    }
}

TEST_F(LockSentry, WithoutCallbackCallsNothing)
{
    {
        CLockSentry sentry(nullptr, QxESync_RwLock, 0, QxELockAct_AcquireExclusive, "..\\GlobalVar", 1);
    }
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(LockSentry, ReleasesWhenAnExceptionLeavesTheScope)
{
    auto guarded = [] {
        CLockSentry sentry(&Record, QxESync_RwLock, 0, QxELockAct_AcquireShared, "/a/Find.cpp", 9);
        throw std::runtime_error("lookup failed");
    };
    EXPECT_THROW(guarded(), std::runtime_error);
    std::vector<Call> want = {{1, 0, 2, "/Find.cpp", 9}, {1, 0, 3, "/Find.cpp", 9}};
    EXPECT_EQ(g_calls, want);
}

TEST_F(LockSentry, MacroUsesTheStoredCallbackAndCallerPosition)
{
    qx_SetLockCallback(&Record);
    ASSERT_EQ(qx_GetLockCallback(), &Record);
    int line = 0;
    {
        // The macro must stay on the line right after this one, or the expected line number is
        // off.
        line = __LINE__ + 1;
        QX_LOCK_SENTRY(sentry, QxESync_Mutex, 2, QxELockAct_Acquire);
    }
    std::vector<Call> want = {{0, 2, 0, "/lock_sentry_test.cpp", line}, {0, 2, 1, "/lock_sentry_test.cpp", line}};
    EXPECT_EQ(g_calls, want);
}

}  // namespace
