/*
 * Puts a fault hook in front of malloc, calloc and realloc: Refused asks it about the size before
 * the heap is touched. The string copies allocate through Malloc and so obey the same hook.
 */
#include "int_common/src/QxAllocSeam.h"

#include <cstdlib>
#include <cstring>

bool QxAllocSeam::Refused(size_t bytes) const
{
    const Fault fault = fault_.load(std::memory_order_acquire);
    return fault && fault(bytes);
}

void* QxAllocSeam::Malloc(size_t bytes) const
{
    return Refused(bytes) ? nullptr : std::malloc(bytes ? bytes : 1);
}

void* QxAllocSeam::Calloc(size_t count, size_t size) const
{
    // Dividing finds the overflow before the product is formed; the hook is not asked in that
    // case.
    if (size && count > static_cast<size_t>(-1) / size)
        return nullptr;
    const size_t bytes = count * size;
    return Refused(bytes) ? nullptr : std::calloc(bytes ? bytes : 1, 1);
}

void* QxAllocSeam::Realloc(void* block, size_t bytes) const
{
    // A refusal leaves the old block valid, just as a failed realloc does.
    return Refused(bytes) ? nullptr : std::realloc(block, bytes);
}

char* QxAllocSeam::Strndup(const char* text, size_t n) const
{
    if (!text)
        return nullptr;
    auto* copy = static_cast<char*>(Malloc(n + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

char* QxAllocSeam::Strdup(const char* text) const
{
    return text ? Strndup(text, std::strlen(text)) : nullptr;
}
