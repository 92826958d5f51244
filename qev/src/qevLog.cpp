/*
 * Sends log calls to one hook held in an atomic, which can be set or cleared while other threads
 * log. Both variadic entry points share one dispatcher.
 */
#include "qev/src/qevLog.h"

#include <atomic>
#include <cstring>

namespace {

// Installed at the host's start-up while scan threads may already log.
std::atomic<QevLogHook> g_hook{nullptr};

int Dispatch(int level, const char* format, va_list args)
{
    if (level < 1 || level > 5)
        return -1;
    // Loaded once, so the null test and the call use the same pointer even if the hook is cleared
    // in between.
    QevLogHook hook = g_hook.load(std::memory_order_acquire);
    return hook ? hook(level, format, args) : 0;
}

}  // namespace

void qev_SetLogHook(QevLogHook hook)
{
    g_hook.store(hook, std::memory_order_release);
}

int qev_Log(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = Dispatch(level, format, args);
    va_end(args);
    return result;
}

int qev_Log2(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = Dispatch(level, format, args);
    va_end(args);
    return result;
}

const char* qevFileName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    // The later separator wins: "a/b\c.cpp" gives "c.cpp".
    const char* last = slash > backslash ? slash : backslash;
    return last ? last + 1 : path;
}
