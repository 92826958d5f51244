/*
 * Exercises the logging macros against captured output instead of a real log. The fixture starts a
 * capture, a test sets the switch and level with qxDebugSet, logs, and then takes the captured
 * lines for comparison. g_evaluated counts how often a log argument was computed, which shows
 * whether a suppressed macro skips its arguments.
 */
#include <gtest/gtest.h>

#include <string>

#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"

namespace {

int g_evaluated = 0;

int sideEffect()
{
    return ++g_evaluated;
}

class QxLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxDebugCaptureStart();
        g_evaluated = 0;
    }
    void TearDown() override
    {
        // Switch and level outlast a test, so they are reset here to keep one test from affecting
        // the next.
        qxDebugCaptureStop();
        qxDebugSet(false, 0);
    }
};

// A separate function, so that the signature at the end of the log line is known in full.
void writer(const char* what)
{
    QX_LOG(QX_LOG_WARNING, "value %s", what);
}

TEST_F(QxLog, DisabledLevelEvaluatesNoArgument)
{
    qxDebugSet(true, 40);
    QX_LOG(QX_LOG_TRACE, "n=%d", sideEffect());
    QX_LOG(QX_LOG_DETAIL, "n=%d", sideEffect());
    EXPECT_EQ(g_evaluated, 0);
    QX_LOG(QX_LOG_ERROR, "n=%d", sideEffect());
    EXPECT_EQ(g_evaluated, 1);
    // With the switch off even an error is dropped, although the level of 80 would admit it.
    qxDebugSet(false, 80);
    QX_LOG(QX_LOG_ERROR, "n=%d", sideEffect());
    EXPECT_EQ(g_evaluated, 1);
    EXPECT_EQ(qxDebugCaptureTake().size(), 1u);
}

TEST_F(QxLog, LinesEndWithTheWritersSignature)
{
    qxDebugSet(true, 80);
    writer("%s%n");  // data is an argument, never the format
    QX_LOG(QX_LOG_TRACE, "<<<entry>>>");
    auto lines = qxDebugCaptureTake();
    ASSERT_EQ(lines.size(), 2u);
    // The {anonymous} spelling is the one GCC gives in its function signatures.
    EXPECT_EQ(lines[0].text, "value %s%n #<void {anonymous}::writer(const char*)>#");
    EXPECT_EQ(lines[0].level, 40);
    EXPECT_NE(lines[0].file.find("qxlog_test.cpp"), std::string::npos);
    EXPECT_GT(lines[0].line, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines[1].text.rfind("<<<entry>>> #<", 0), 0u);
    EXPECT_EQ(lines[1].text.back(), '#');
}

TEST_F(QxLog, CaughtErrorLine)
{
    qxDebugSet(true, 20);
    try {
        QX_THROW(0x1302);
    } catch (const CQxError& e) {
        QX_LOG_QXERROR(e);
    }
    auto lines = qxDebugCaptureTake();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.rfind("file: /qxlog_test.cpp, line: ", 0), 0u) << lines[0].text;
    // Error number 0x1302 appears as its full result code, in lowercase hex without a prefix.
    EXPECT_NE(lines[0].text.find(", error: 81d11302 #<"), std::string::npos) << lines[0].text;
}

TEST_F(QxLog, HexDumpAndCallsAfterCleanupAreHarmless)
{
    qxDebugSet(true, 80);
    const unsigned char data[] = {0x00, 0x1f, 0xff};
    QX_HEXDUMP(QX_LOG_DETAIL, data, 3);
    auto lines = qxDebugCaptureTake();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "00 1f ff");
    // From here on the macros must neither evaluate arguments nor add lines, and the capture
    // calls, including those in TearDown, must still be callable.
    qxDebugCleanup();
    QX_LOG(QX_LOG_ERROR, "after %d", sideEffect());
    QX_HEXDUMP(QX_LOG_ERROR, data, 3);
    qxDebugDlpLog(20, "x");
    EXPECT_EQ(g_evaluated, 0);
    EXPECT_TRUE(qxDebugCaptureTake().empty());
}

}  // namespace
