/*
 * Routes all four allocators through one seam object local to this file, so they share whatever
 * fault callback was set last.
 */
#include "expr/qx_fs_Alloc.h"

#include "int_common/src/QxAllocSeam.h"

namespace {
QxAllocSeam g_seam;
}

void qx_fs_SetAllocFault(QxFsAllocFault fault)
{
    g_seam.SetFault(fault);
}

void* qx_fs_Malloc(size_t bytes)
{
    return g_seam.Malloc(bytes);
}

void* qx_fs_Calloc(size_t count, size_t size)
{
    return g_seam.Calloc(count, size);
}

char* qx_fs_Strndup(const char* text, size_t n)
{
    return g_seam.Strndup(text, n);
}

char* qx_fs_Strdup(const char* text)
{
    return g_seam.Strdup(text);
}
