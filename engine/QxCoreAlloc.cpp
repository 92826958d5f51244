/*
 * Every function forwards to one shared allocation seam, so a fault set through
 * qx_core_SetAllocFault reaches the allocation calls and the qx_core_AllocRefused query alike.
 */
#include "engine/QxCoreAlloc.h"

#include "int_common/src/QxAllocSeam.h"

namespace {
QxAllocSeam g_seam;
}

void* qx_core_Malloc(size_t bytes)
{
    return g_seam.Malloc(bytes);
}

void* qx_core_Calloc(size_t count, size_t size)
{
    return g_seam.Calloc(count, size);
}

char* qx_core_Strdup(const char* text)
{
    return g_seam.Strdup(text);
}

bool qx_core_AllocRefused(size_t bytes)
{
    return g_seam.Refused(bytes);
}

void qx_core_SetAllocFault(QxCoreAllocFault fault)
{
    g_seam.SetFault(fault);
}
