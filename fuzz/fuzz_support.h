// What every target shares: the option table set up once, and a check that
// aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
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
