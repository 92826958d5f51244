/*
 * Wraps the C allocator for zero-terminated copies and raw buffers, asking an optional
 * process-wide hook before each allocation whether to refuse it.
 */
#include "settings/qx_fs_Alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<QxFsAllocFault> g_fault{nullptr};

bool Refused(size_t bytes)
{
    QxFsAllocFault fault = g_fault.load(std::memory_order_acquire);
    return fault && fault(bytes);
}

}  // namespace

void qx_fs_SetAllocFault(QxFsAllocFault fault)
{
    g_fault.store(fault, std::memory_order_release);
}

void* qx_fs_Malloc(size_t bytes)
{
    if (Refused(bytes))
        return nullptr;
    // A request for 0 bytes becomes 1, so null always means failure.
    return std::malloc(bytes ? bytes : 1);
}

void* qx_fs_Calloc(size_t count, size_t size)
{
    // Checked by division before multiplying, since a wrapped product would pass a wrong size to
    // the hook.
    if (size && count > static_cast<size_t>(-1) / size)
        return nullptr;
    if (Refused(count * size))
        return nullptr;
    return std::calloc(count ? count : 1, size ? size : 1);
}

char* qx_fs_Strndup(const char* text, size_t n)
{
    if (!text)
        return nullptr;
    auto* copy = static_cast<char*>(qx_fs_Malloc(n + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

char* qx_fs_Strdup(const char* text)
{
    return text ? qx_fs_Strndup(text, std::strlen(text)) : nullptr;
}
