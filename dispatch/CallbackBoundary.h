// The exception boundary of every callback the virus-scan engine calls: no
// exception may unwind through the engine's frames. Whatever escapes a
// callback body (and what it calls of the member-name operations) is caught
// here: a CQxError gives its interface code, std::bad_alloc 0x81D10005,
// anything else 0x81D1130D; the code goes to the record's m_nResult (so that
// every later callback refuses), the message state's entity name and the
// record's m_uLayer are put back as they were when the callback was entered,
// a level-20 line names the callback, and the callback answers failValue.
#pragma once

#include <cstdint>

#include "int_common/src/qxString.h"

struct tagSFileEntityInfo;
class CClassifyInfo;

// The code of the exception being handled; call only inside a catch handler.
int32_t CurrentCallbackExceptionCode() noexcept;

// What one callback call must put back when its body throws.
class QxCallbackScope {
public:
    // entity may be null; then nothing is saved and Fail only logs.
    explicit QxCallbackScope(tagSFileEntityInfo* entity) noexcept;
    QxCallbackScope(const QxCallbackScope&) = delete;
    QxCallbackScope& operator=(const QxCallbackScope&) = delete;

    // Inside a catch handler: logs, stores the code in m_nResult, restores
    // the entity name and the layer; returns the code.
    int32_t Fail(const char* callback) noexcept;

private:
    tagSFileEntityInfo* m_entity;
    CClassifyInfo* m_info = nullptr;
    uint32_t m_layer = 0;
    cString m_name;
    bool m_haveName = false;
};

// Runs body() (an int) inside the boundary; failValue when it threw.
template <class Body>
int RunCallbackBoundary(const char* callback, tagSFileEntityInfo* entity, int failValue, Body&& body) noexcept
{
    QxCallbackScope scope(entity);
    try {
        return body();
    } catch (...) {
        scope.Fail(callback);
        return failValue;
    }
}
