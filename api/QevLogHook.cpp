/*
 * Forwards the entity library's log lines to the QX log: the installed hook maps the level, drops
 * lines the log is not set to take, and formats the rest into a string of the measured size.
 */
#include "api/QevLogHook.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "int_common/src/qxLog.h"
#include "qev/src/qevLog.h"

namespace {

int LevelOf(int qevLevel)
{
    switch (qevLevel) {
    case QEV_LOG_TRACE: return QX_LOG_TRACE;
    case QEV_LOG_ERROR: return QX_LOG_ERROR;
    case QEV_LOG_WARNING: return QX_LOG_WARNING;
    case QEV_LOG_DETAIL: return QX_LOG_DETAIL;
    default: return 0;
    }
}

// The entity library formats its own lines (file, line and function).
int Forward(int qevLevel, const char* format, va_list args)
{
    const int level = LevelOf(qevLevel);
    if (level == 0 || !qxDebugTestLevel(level))
        return 0;
    va_list again;
    // Measuring uses up a va_list, so it runs on a copy and args stays usable for the real write.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (n < 0)
        return 0;
    std::string text(static_cast<size_t>(n), '\0');
    // The extra 1 is room for the terminating 0, which lands on the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    QX_LOG(level, "%s", text.c_str());
    return n;
}

}  // namespace

void qx_InstallQevLogHook()
{
    qev_SetLogHook(Forward);
}

void qx_ClearQevLogHook()
{
    qev_SetLogHook(nullptr);
}
