/*
 * Runs a Python script that compares the verdicts of the qev_validate tool with those of
 * python-stdnum, and skips when no Python with that module is found. The scratch folder gets the
 * data file, the name list and the validator library side by side, because the start looks for the
 * other two beside the data file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/qx_tool.h"

#ifndef QX_QEV_VXE_STANDIN_DIR
#  error "the validator library stand-in folder is not known"
#endif

namespace {

// A Python that has python-stdnum, or "".
std::string PythonWithStdnum()
{
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        // Starts at -1, so only a real exit status of 0 selects this Python.
        int status = -1;
        qxtest_Run(std::string(python) + " -c 'import stdnum' 2>/dev/null", &status);
        if (status == 0)
            return python;
    }
    return "";
}

TEST(QevStdnum, NoDisagreementOutsideThePinnedList)
{
    const std::string python = PythonWithStdnum();
    if (python.empty())
        GTEST_SKIP() << "python3-stdnum missing";
    const std::string dir = qxtest_ScratchDir("qev_stdnum");
    // Both totals are zero: the sections must be present but may be empty.
    qxtest_WriteFile(dir + "/etyv", "SSN-GROUP-TOTAL=0\nPHONE-NUMBER-AREA-CODE-TOTAL=0\n");
    qxtest_WriteFile(dir + "/spanish-name.txt", "FIRST-NAME-TOTAL=1\njuan\nLAST-NAME-TOTAL=1\nluna\n");
    std::filesystem::copy_file(std::string(QX_QEV_VXE_STANDIN_DIR) + "/libqev_vxe_dll.so",
                               dir + "/libqev_vxe_dll.so");
    const std::string script = std::string(QX_TEST_SOURCE_DIR) + "/qev/qev_stdnum.py";
    const std::string tool = std::string(QX_TEST_BINARY_DIR) + "/qev/qev_validate";
    int status = -1;
    const std::string out = qxtest_Run(python + " " + qxtest_Quote(script) + " " + qxtest_Quote(tool) + " " +
                                           qxtest_Quote(dir + "/etyv") + " 26 2>&1",
                                       &status);
    std::cout << out;
    EXPECT_EQ(status, 0) << out;
    // A zero exit status is not enough; the output must also mention iban.
    EXPECT_NE(out.find("iban"), std::string::npos);
}

}  // namespace
