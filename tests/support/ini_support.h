// Helpers of the ini, settings-text and read-buffer tests.
#pragma once

#include <cstdlib>
#include <string>

#include "support/qx_tool.h"

// The ini files' lock files go to TMPDIR: tests keep them in a scratch
// folder of their own, removed when the process ends, instead of the system
// temporary folder. Call before any lock is made (a namespace-scope
// initialiser does); later calls keep the same folder.
inline bool qxtest_LockFilesInScratch()
{
    const char* tmp = std::getenv("QX_TEST_TMP");
    if (!tmp || !*tmp)
        return false;
    static const QxScratchDir locks("ini-locks");
    return setenv("TMPDIR", locks.path().c_str(), 1) == 0;
}
