// Process and thread ids for the log library's initialise call.
#pragma once

unsigned long qx_GetCurrentProcessId();
unsigned long qx_GetCurrentThreadId();
