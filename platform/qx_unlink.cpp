/*
 * Deletes a file by path and answers whether it is gone, asking an optional test fault first.
 */
#include "platform/qx_unlink.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<QxDeleteFaultFn> g_fault{nullptr};

}  // namespace

bool qx_DeleteFile(const char* path)
{
    if (!path || !*path)
        return false;
    // A fault that answers true leaves the file in place.
    if (QxDeleteFaultFn fault = g_fault.load(std::memory_order_acquire); fault && fault(path))
        return false;
    return unlink(path) == 0 || errno == ENOENT;
}

void qx_SetDeleteFileFaultForTest(QxDeleteFaultFn fault)
{
    g_fault.store(fault, std::memory_order_release);
}
