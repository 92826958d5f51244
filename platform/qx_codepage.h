// The process's ANSI code page, which picks the virus-scan engine's
// character environment. Linux has none: 1252 unless a test sets another.
#pragma once

#include <cstdint>

uint32_t qx_GetACP();
// 0 restores the default.
void qx_SetACPForTest(uint32_t codePage);
