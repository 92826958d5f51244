/*
 * Answers the kernel's ids for the calling process and the calling thread.
 */
#include "platform/qx_process.h"

#include <sys/syscall.h>
#include <unistd.h>

unsigned long qx_GetCurrentProcessId()
{
    return static_cast<unsigned long>(getpid());
}

unsigned long qx_GetCurrentThreadId()
{
    return static_cast<unsigned long>(syscall(SYS_gettid));
}
