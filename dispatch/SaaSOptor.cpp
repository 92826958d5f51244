/*
 * Builds, frees and reads the operator record, which is made of two heap blocks. The caller fills
 * the cell after AllocSaaSOptor, and FreeSaaSOptor releases the record and its cell but not what
 * the cell points to. Both blocks come through one allocation seam, so a test can make either one
 * fail by count.
 */
#include "dispatch/SaaSOptor.h"

#include <atomic>
#include <cstdlib>

#include "state/HandleTable.h"
#include "int_common/src/LockSentry.h"
#include "int_common/src/QxAllocSeam.h"

namespace {

QxAllocSeam g_seam;
std::atomic<int> g_faultCountdown{0};

// The n-th allocation from the setting on fails.
bool NthFails(size_t)
{
    // fetch_sub returns the value before the decrement. With n = 2 the first allocation sees 2 and
    // passes, and the second sees 1 and fails.
    return g_faultCountdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

void* ZeroedBlock(size_t size)
{
    return g_seam.Calloc(1, size);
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
    // The target is read as a 32-bit number here, so bIsSaaS must match what the cell was filled
    // with.
    uint32_t handle = *static_cast<const uint32_t*>(*optor->ppHandle);
    QX_LOCK_SENTRY(lock, QxESync_RwLock, 0, QxELockAct_AcquireShared);
    return table->Find(handle);
}

void SetSaaSOptorAllocFaultForTest(int n)
{
    g_faultCountdown.store(n > 0 ? n : 0, std::memory_order_relaxed);
    g_seam.SetFault(n > 0 ? NthFails : nullptr);
}
