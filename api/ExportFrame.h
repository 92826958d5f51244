// What every export has in common: the error-code rules, the argument
// checks, the boundary that no exception crosses, the operator record of the
// section exports and the engine timer around scans.
#pragma once

#include <cstdint>

#include "dispatch/SaaSOptor.h"
#include "qx_dedoz.h"

#define QX_EXPORT extern "C" QX_API

// When the sticky test of a negative code on entry comes: after the argument
// checks (A), before them (B), or not at all (None).
enum class QxOrder { A, B, None };

// The entry checks: false when the export must return its failure value now. A
// failed check stores QX_E_INVALID_ARGUMENT.
bool qx_Enter(int* pErrorCode, QxOrder order, bool argumentsValid);

// A non-null record of that type with a payload.
bool qx_IsTag(const tagQxData* record, uint32_t type);
constexpr uint32_t kQxScanOptionTag = 1;
constexpr uint32_t kQxFilterTag = 2;
constexpr uint32_t kQxSectionTag = 4;

inline signed char qx_Flag(signed char flag)
{
    return flag ? 1 : 0;
}

// Stores the code of the exception being handled (CQxError its own,
// bad_alloc QX_E_NO_MEMORY, anything else QX_E_NOT_INITIALISED after a
// level-20 line with its text). Only inside a catch handler.
void qx_StoreCurrentException(int* pErrorCode) noexcept;

// Throws when a test asked for it.
void qx_FrameTestSeam();
// Timer 1 of the DLP engine, reset before a scan and cleared after it.
void qx_ScanTimerReset();
void qx_ScanTimerClear();

// Runs body inside the boundary; with a value, failure is returned when
// anything was thrown.
template <class Body>
void qx_Guarded(int* pErrorCode, Body&& body) noexcept
{
    try {
        qx_FrameTestSeam();
        body();
    } catch (...) {
        qx_StoreCurrentException(pErrorCode);
    }
}

template <class R, class Body>
R qx_Guarded(int* pErrorCode, R failure, Body&& body) noexcept
{
    try {
        qx_FrameTestSeam();
        return body();
    } catch (...) {
        qx_StoreCurrentException(pErrorCode);
    }
    return failure;
}

// The shared stand-in of an export whose work is not in this build yet: a
// level-20 line and QX_E_NOT_INITIALISED.
int qx_NotBuilt(const char* exportName);
// The frame's call of it: the code stored inside the boundary.
void qx_NotYet(int* pErrorCode, const char* exportName);
// Releases: a negative code on entry stays as it is.
void qx_NotYetKeepNegative(int* pErrorCode, const char* exportName);
// The same behind an operator record.
void qx_NotYetWithOptor(int* pErrorCode, const char* exportName, void* cell, bool saas, bool scan);

// A section export's frame around body(optor): builds the operator
// record over cell (QX_E_OPERATOR_RECORD when it cannot), resets engine
// timer 1 around scans, frees the record and clears the timer afterwards.
template <class R, class Body>
R qx_WithOptor(int* pErrorCode, void* cell, bool saas, bool scan, R failure, Body&& body)
{
    tagSaaSOptor* optor = nullptr;
    if (!AllocSaaSOptor(&optor)) {
        *pErrorCode = QX_E_OPERATOR_RECORD;
        return failure;
    }
    *optor->ppHandle = cell;
    optor->bIsSaaS = saas ? 1 : 0;
    if (scan)
        qx_ScanTimerReset();
    struct Release {
        tagSaaSOptor* optor;
        bool scan;
        ~Release()
        {
            FreeSaaSOptor(optor);
            if (scan)
                qx_ScanTimerClear();
        }
    } release{optor, scan};
    return body(optor);
}

// Tests: the next n frame boundaries throw (kind 1 a CQxError of code 0x1307,
// 2 bad_alloc, 3 a runtime_error "seam"); 0 turns it off.
void qx_SetFrameThrowForTest(int kind, int n);
