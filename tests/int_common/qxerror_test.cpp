/*
 * Tests what a CQxError keeps from its construction: the tail of the source path, the line, and a
 * result code built from the error number. The last test sends one through QX_THROW and checks
 * that a copy of the caught object carries the same values.
 */
#include <gtest/gtest.h>

#include <string>

#include "int_common/src/QxError.h"

namespace {

TEST(QxError, FileTextFromTheLastSeparator)
{
    struct Case {
        const char* path;
        const char* file;
    } cases[] = {
        {"C:\\src\\int_common\\qxString.cpp", "\\qxString.cpp"},
        {"/work/int_common/src/qxString.cpp", "/qxString.cpp"},
        {"mixed/dir\\name.cpp", "\\name.cpp"},
        {"mixed\\dir/name.cpp", "/name.cpp"},
        {"plain.cpp", "plain.cpp"},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        CQxError e(5, c.path, 12);
        EXPECT_STREQ(e.GetFile(), c.file) << (c.path ? c.path : "(null)");
        EXPECT_EQ(e.GetLine(), 12);
    }
    // 101 characters, of which GetFile keeps 63: the backslash and 62 n's.
    std::string longName = "\\" + std::string(100, 'n');
    CQxError cut(1, longName.c_str(), 1);
    EXPECT_EQ(std::string(cut.GetFile()), longName.substr(0, 63));
}

TEST(QxError, ResultCodeKeepsTheLow16Bits)
{
    struct Case {
        uint32_t code;
        // 0x81D10000 combined with the low 16 bits of the code: 0x12345 is cut to 0x2345 and gives
        // 0x81D12345.
        uint32_t result;
    } cases[] = {{5, 0x81D10005u}, {0x1305, 0x81D11305u}, {0x12345, 0x81D12345u}, {0xFFFF0018u, 0x81D10018u}, {0, 0x81D10000u}};
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(CQxError(c.code, "f", 0).GetErrorCode()), c.result) << c.code;
    EXPECT_EQ(static_cast<uint32_t>(QX_RESULT_OK), 0x01D10000u);
}

TEST(QxError, ThrownByValueCaughtByReference)
{
    int line = 0;
    try {
        // QX_THROW has to follow on the very next line for this number to match.
        line = __LINE__ + 1;
        QX_THROW(0x18);
    } catch (const CQxError& e) {
        CQxError copy(e);
        EXPECT_EQ(static_cast<uint32_t>(copy.GetErrorCode()), 0x81D10018u);
        EXPECT_EQ(copy.GetLine(), line);
        EXPECT_STREQ(copy.GetFile(), "/qxerror_test.cpp");
        // Leaving here is the passing path; FAIL below is reached only if nothing was thrown.
        return;
    }
    FAIL();
}

}  // namespace
