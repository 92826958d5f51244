/*
 * Creates, finds and destroys per-message states under numeric handles. Open hands out the next
 * free number and records the state in the map, Find looks it up, and Close reads the outcomes out
 * before deleting it. The destructor deletes whatever is still open.
 */
#include "state/HandleTable.h"

#include <new>

#include "state/ClassifyInfo.h"
#include "engine/QxScanSection.h"
#include "int_common/src/QxError.h"

namespace {

uint32_t After(uint32_t handle)
{
    // Wrapping from 4294967295 to 1 skips 0, which Open reports when no state was made.
    return handle == UINT32_MAX ? 1 : handle + 1;
}

}  // namespace

HandleTable::~HandleTable()
{
    DestroyAll();
}

bool HandleTable::Open(uint32_t& handle, const tagQxSGlobalMsgInfo* messageInfo, uint32_t sectionCount,
                       CQxSScanOption* scanOption, QxScanSection* scanSection)
{
    handle = 0;
    // A state without scan option could never be closed.
    if (!scanOption) {
        freeScanSection(scanSection);
        QX_THROW(8);
    }
    if (m_map.size() >= UINT32_MAX) {
        freeScanSection(scanSection);
        QX_THROW(5);
    }
    CClassifyInfo* info = new CClassifyInfo(messageInfo, sectionCount, scanOption, scanSection);
    if (!info) {
        freeScanSection(scanSection);
        QX_THROW(5);
    }
    uint32_t next = m_nextHandle;
    // Ends, because the size check above leaves at least one non-zero number free.
    while (m_map.count(next))
        next = After(next);
    try {
        m_map.emplace(next, info);
    } catch (const std::bad_alloc&) {
        delete info;
        QX_THROW(5);
    }
    // Set only once the map holds the state, so a failed insert leaves the handle 0 and the
    // counter unmoved.
    handle = next;
    m_nextHandle = After(next);

    info->SetLargeMessageFlag();
    return true;
}

CClassifyInfo* HandleTable::Find(uint32_t handle) const
{
    auto found = m_map.find(handle);
    return found == m_map.end() ? nullptr : found->second;
}

bool HandleTable::Close(const uint32_t& handle, int* outcomes, uint32_t outcomeCount)
{
    auto found = m_map.find(handle);
    if (found == m_map.end() || !found->second || !found->second->m_pScanOption)
        return false;
    CClassifyInfo* info = found->second;
    if (outcomes && outcomeCount > 0)
        info->CopyOutcomes(outcomes, outcomeCount);
    delete info;
    m_map.erase(found);
    return true;
}

void HandleTable::DestroyAll()
{
    for (auto& [handle, info] : m_map)
        delete info;
    m_map.clear();
}
