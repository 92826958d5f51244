// Heap blocks of the compiled filter set, the scan section and the
// per-message state. Every block is released with std::free. A seam lets
// tests make any single allocation fail.
#pragma once

#include <cstddef>

void* qx_core_Malloc(size_t bytes);
// Zero-filled; NULL also when count * size overflows. A count of 0 gives a
// valid block of one byte so that NULL always means failure.
void* qx_core_Calloc(size_t count, size_t size);
// NULL for a NULL text.
char* qx_core_Strdup(const char* text);

// True when the fault seam refuses a block of this size: asked by pools
// before they hand out a kept record, so a refused allocation still fails.
bool qx_core_AllocRefused(size_t bytes);

// Asked before every allocation above; true makes it fail. NULL: none fail.
using QxCoreAllocFault = bool (*)(size_t bytes);
void qx_core_SetAllocFault(QxCoreAllocFault fault);
