// Helpers of the ini, settings-text and read-buffer tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/qx_tool.h"

// The ini files' lock files go to TMPDIR: tests keep them in their scratch
// folder instead of the system temporary folder. Call once, before any lock
// is made (a namespace-scope initialiser does).
inline bool qxtest_LockFilesInScratch()
{
    const char* tmp = std::getenv("QX_TEST_TMP");
    if (!tmp || !*tmp)
        return false;
    std::error_code ec;
    std::filesystem::create_directories(tmp, ec);
    return setenv("TMPDIR", tmp, 1) == 0;
}

