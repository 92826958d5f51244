/*
 * Keeps one process-wide code page number in an atomic; setting 0 puts the default back.
 */
#include "platform/qx_codepage.h"

#include <atomic>

namespace {

constexpr uint32_t kDefaultCodePage = 1252;
std::atomic<uint32_t> g_codePage{kDefaultCodePage};

}  // namespace

uint32_t qx_GetACP()
{
    return g_codePage.load(std::memory_order_relaxed);
}

void qx_SetACPForTest(uint32_t codePage)
{
    g_codePage.store(codePage ? codePage : kDefaultCodePage, std::memory_order_relaxed);
}
