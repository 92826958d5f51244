#include "state/ClassifyInfo.h"

#include <cstdlib>
#include <new>

#include "engine/QxCoreAlloc.h"
#include "engine/QxScanSection.h"
#include "int_common/src/QxError.h"

void* CClassifyInfo::operator new(size_t bytes) noexcept
{
    return qx_core_Malloc(bytes);
}

void CClassifyInfo::operator delete(void* block) noexcept
{
    std::free(block);
}

CClassifyInfo::CClassifyInfo(const tagQxSGlobalMsgInfo* messageInfo, uint32_t sectionCount,
                             CQxSScanOption* scanOption, QxScanSection* scanSection)
    : m_pScanOption(scanOption), pScanSection(scanSection), m_strEngineVersion("N/A")
{
    m_pMsgInfo = static_cast<tagQxSGlobalMsgInfo*>(qx_core_Calloc(1, sizeof(tagQxSGlobalMsgInfo)));
    if (m_pMsgInfo && messageInfo)
        *m_pMsgInfo = *messageInfo;
    if (m_pMsgInfo && sectionCount) {
        m_pSlots = static_cast<SectionSlot*>(qx_core_Calloc(sectionCount, sizeof(SectionSlot)));
        if (m_pSlots) {
            for (uint32_t i = 0; i < sectionCount; ++i)
                new (&m_pSlots[i]) SectionSlot();
            m_iSlotCount = static_cast<int32_t>(sectionCount);
        }
    }
    if (!m_pMsgInfo || (sectionCount && !m_pSlots)) {
        release();
        QX_THROW(5);
    }
}

CClassifyInfo::~CClassifyInfo()
{
    release();
}

cString& CClassifyInfo::GetEntityName(cString& out) const
{
    out = m_strEntityName;
    return out;
}

void CClassifyInfo::release()
{
    freeScanSection(pScanSection);
    pScanSection = nullptr;
    std::free(m_pMsgInfo);
    m_pMsgInfo = nullptr;
    for (int32_t i = 0; i < m_iSlotCount; ++i)
        m_pSlots[i].~SectionSlot();
    std::free(m_pSlots);
    m_pSlots = nullptr;
    m_iSlotCount = 0;
}
