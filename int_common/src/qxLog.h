// Log calls. The level test runs first; arguments are evaluated only when the
// line is written. The format must be a string literal: data never becomes a
// format. Every line ends with " #<signature>#" of the writing function.
#pragma once

#include "platform/qxdebug/qxDebug.h"

enum : int {
    QX_LOG_ERROR = 20,
    QX_LOG_WARNING = 40,
    QX_LOG_NOTICE = 50,
    QX_LOG_TRACE = 60,
    QX_LOG_OUTPUT = 61,
    QX_LOG_DETAIL = 80,
};

#define QX_LOG(level, format, ...)                                                             \
    do {                                                                                       \
        if (qxDebugTestLevel(level))                                                           \
            qxDebugWrite(__FILE__, __LINE__, (level), format " #<%s>#" __VA_OPT__(, ) __VA_ARGS__, \
                         __PRETTY_FUNCTION__);                                                 \
    } while (0)

#define QX_HEXDUMP(level, data, count)                                    \
    do {                                                                  \
        if (qxDebugTestLevel(level))                                      \
            qxDebugHexDump(__FILE__, __LINE__, (level), (count), (data)); \
    } while (0)

// The line every caught CQxError produces.
#define QX_LOG_QXERROR(err) \
    QX_LOG(QX_LOG_ERROR, "file: %s, line: %d, error: %x", (err).GetFile(), (err).GetLine(), \
           static_cast<unsigned>((err).GetErrorCode()))
