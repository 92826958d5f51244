// What every target shares: the option table set up once, and a check that
// aborts, so that libFuzzer keeps the input.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "options/OptionTable.h"

#define QX_FUZZ_CHECK(cond)                                                             \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

// A fuzz target's verdict: the fault is printed and the run aborts.
#define QX_FUZZ_VERDICT(fault)                                  \
    do {                                                        \
        const std::string qxFault = (fault);                    \
        if (!qxFault.empty())                                   \
            std::fprintf(stderr, "%s\n", qxFault.c_str());      \
        QX_FUZZ_CHECK(qxFault.empty());                         \
    } while (0)

inline void qxFuzzInitOptions()
{
    static const bool ready = InitOptionVariables();
    QX_FUZZ_CHECK(ready);
}

// A folder of this process's own for the files a target writes, also the
// home of the ini lock files (TMPDIR); removed when the run ends normally.
inline const std::string& qxFuzzScratchDir()
{
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/qx_fuzz_XXXXXX";
        QX_FUZZ_CHECK(mkdtemp(templ.data()) != nullptr);
        QX_FUZZ_CHECK(setenv("TMPDIR", templ.c_str(), 1) == 0);
        static std::string removeAtExit;
        removeAtExit = templ;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return templ;
    }();
    return dir;
}
