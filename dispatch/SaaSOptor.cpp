#include "dispatch/SaaSOptor.h"

#include <atomic>
#include <cstdlib>

#include "dispatch/HandleTable.h"
#include "int_common/src/LockSentry.h"

namespace {

std::atomic<int> g_allocFault{0};

void* ZeroedBlock(size_t size)
{
    int n = g_allocFault.load(std::memory_order_relaxed);
    while (n > 0) {
        if (g_allocFault.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
            if (n == 1)
                return nullptr;
            break;
        }
    }
    return std::calloc(1, size);
}

}  // namespace

bool AllocSaaSOptor(tagSaaSOptor** out)
{
    if (!out)
        return false;
    auto* optor = static_cast<tagSaaSOptor*>(ZeroedBlock(sizeof(tagSaaSOptor)));
    if (!optor)
        return false;
    optor->ppHandle = static_cast<void**>(ZeroedBlock(sizeof(void*)));
    if (!optor->ppHandle) {
        std::free(optor);
        return false;
    }
    *out = optor;
    return true;
}

void FreeSaaSOptor(tagSaaSOptor* optor)
{
    if (!optor)
        return;
    std::free(optor->ppHandle);
    std::free(optor);
}

CClassifyInfo* ResolveSaaSOptor(const tagSaaSOptor* optor, const HandleTable* table)
{
    if (!optor || !optor->ppHandle || !*optor->ppHandle)
        return nullptr;
    if (optor->bIsSaaS) {
        const auto* section = static_cast<const tagQxData*>(*optor->ppHandle);
        return static_cast<CClassifyInfo*>(section->mpData);
    }
    if (!table)
        return nullptr;
    uint32_t handle = *static_cast<const uint32_t*>(*optor->ppHandle);
    QX_LOCK_SENTRY(lock, QxESync_RwLock, 0, QxELockAct_AcquireShared);
    return table->Find(handle);
}

void SetSaaSOptorAllocFaultForTest(int n)
{
    g_allocFault.store(n > 0 ? n : 0, std::memory_order_relaxed);
}
