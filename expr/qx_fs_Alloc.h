// Heap blocks of filter records and holders. Every block is released with
// std::free. A seam lets tests make any single allocation fail.
#pragma once

#include <cstddef>

void* qx_fs_Malloc(size_t bytes);
// Zero-filled; NULL also when count * size overflows.
void* qx_fs_Calloc(size_t count, size_t size);
// NULL for a NULL text.
char* qx_fs_Strdup(const char* text);
// The first n bytes of text and a NUL.
char* qx_fs_Strndup(const char* text, size_t n);

// Asked before every allocation above; true makes it fail. NULL: none fail.
using QxFsAllocFault = bool (*)(size_t bytes);
void qx_fs_SetAllocFault(QxFsAllocFault fault);
