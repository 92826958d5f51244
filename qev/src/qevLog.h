// The entity library's logging: one hook, unset by default, so that the
// library stays silent unless its host installs a forwarder.
#pragma once

#include <cstdarg>

// Levels of the library's own lines.
enum : int {
    QEV_LOG_TRACE = 2,    // the resolved validator library path
    QEV_LOG_ERROR = 3,
    QEV_LOG_WARNING = 4,
    QEV_LOG_DETAIL = 5,   // the American name table
};

using QevLogHook = int (*)(int level, const char* format, va_list args);

// Installs the hook; null clears it.
void qev_SetLogHook(QevLogHook hook);

// Levels 1 to 5 go to the hook and return its result (0 without one);
// other levels return -1.
int qev_Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
int qev_Log2(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The source file name after its last separator.
const char* qevFileName(const char* path);

// One library line: "<tag> - (file:line):: #<function>#" and the message.
#define QEV_LOG_LINE(level, tag, format, ...)                                                         \
    qev_Log((level), tag " - (%s:%d):: #<%s>#" format, qevFileName(__FILE__), __LINE__, __func__ \
            __VA_OPT__(, ) __VA_ARGS__)

// Matchers, normalisers, utilities and the American name table.
#define QEV_LOG_NULL(level, format, ...) QEV_LOG_LINE(level, "Error [null]", format __VA_OPT__(, ) __VA_ARGS__)
// Validation.
#define QEV_LOG_QEV(level, format, ...) QEV_LOG_LINE(level, "Error [qev]", format __VA_OPT__(, ) __VA_ARGS__)
