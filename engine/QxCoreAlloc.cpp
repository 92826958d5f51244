#include "engine/QxCoreAlloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<QxCoreAllocFault> g_fault{nullptr};

bool Refused(size_t bytes)
{
    QxCoreAllocFault fault = g_fault.load(std::memory_order_relaxed);
    return fault && fault(bytes);
}
}  // namespace

void* qx_core_Malloc(size_t bytes)
{
    return Refused(bytes) ? nullptr : std::malloc(bytes ? bytes : 1);
}

void* qx_core_Calloc(size_t count, size_t size)
{
    if (size && count > static_cast<size_t>(-1) / size)
        return nullptr;
    const size_t bytes = count * size;
    return Refused(bytes) ? nullptr : std::calloc(bytes ? bytes : 1, 1);
}

char* qx_core_Strdup(const char* text)
{
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(qx_core_Malloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

void qx_core_SetAllocFault(QxCoreAllocFault fault)
{
    g_fault.store(fault);
}
