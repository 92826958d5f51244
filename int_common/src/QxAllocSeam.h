// Heap blocks of plain records, released with std::free, behind a seam that
// lets tests make any single allocation fail. Each subsystem keeps one seam,
// so that a test can fail the allocations of one subsystem alone.
#pragma once

#include <atomic>
#include <cstddef>

class QxAllocSeam {
public:
    // Asked before every allocation; true makes it fail. NULL: none fail.
    using Fault = bool (*)(size_t bytes);

    // A request of 0 bytes gives a block of one byte, so NULL always means failure.
    void* Malloc(size_t bytes) const;
    // Zero-filled; NULL also when count * size overflows.
    void* Calloc(size_t count, size_t size) const;
    void* Realloc(void* block, size_t bytes) const;
    // The first n bytes of text and a NUL; NULL for a NULL text.
    char* Strndup(const char* text, size_t n) const;
    char* Strdup(const char* text) const;

    void SetFault(Fault fault) { fault_.store(fault, std::memory_order_release); }

    // The answer of the fault hook for a block of this size; for records
    // handed out again from a pool, which must fail where an allocation would.
    bool Refused(size_t bytes) const;

private:

    std::atomic<Fault> fault_{nullptr};
};
