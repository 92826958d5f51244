/*
 * Holds the scan state of one message and answers the host's query for the filters that fired. The
 * constructor acquires the message copy, the section slots and the forensic buffer from the C
 * heap, and release gives them back both from the destructor and when construction fails. Setters
 * record sizes, flags and scan needs along the way. QueryScanResult then links the texts of the
 * fired slots into a chain of nodes that the object keeps and frees itself.
 */
#include "state/ClassifyInfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/QxCoreAlloc.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "int_common/src/QxError.h"
#include "options/OptionTable.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/GlobalVar.h"
#include "state/VersionPlaceholders.h"

namespace {

constexpr int kDefaultForensicSize = 100;
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;
// Must not exceed the length of the key and value arrays in tagQxSPairLink, which QueryScanResult
// fills up to this count.
constexpr size_t kEntriesPerNode = 10;

}  // namespace

// Being noexcept, a null result makes the new-expression skip the constructor.
void* CClassifyInfo::operator new(size_t bytes) noexcept
{
    return qx_core_Malloc(bytes);
}

// Also runs when the constructor throws, which returns the object's own block after error 5.
void CClassifyInfo::operator delete(void* block) noexcept
{
    std::free(block);
}

CClassifyInfo::CClassifyInfo(const tagQxSGlobalMsgInfo* messageInfo, uint32_t sectionCount,
                             CQxSScanOption* scanOption, QxScanSection* scanSection)
    : m_pScanOption(scanOption), pScanSection(scanSection), m_strEngineVersion("N/A")
{
    // Whether a DLP filter of the option looks at bodies or attachments.
    if (scanOption) {
        m_bDlpScansBody = scanOption->m_bDlpScansBody;
        m_bDlpScansAttachment = scanOption->m_bDlpScansAttachment;
    }
    m_pMsgInfo = static_cast<tagQxSGlobalMsgInfo*>(qx_core_Calloc(1, sizeof(tagQxSGlobalMsgInfo)));
    // Without message info the copy stays all zero.
    if (m_pMsgInfo && messageInfo)
        *m_pMsgInfo = *messageInfo;
    if (m_pMsgInfo && sectionCount) {
        m_pSlots = static_cast<SectionSlot*>(qx_core_Calloc(sectionCount, sizeof(SectionSlot)));
        if (m_pSlots) {
            // The slots hold strings and a vector, so each is constructed in place in the raw
            // block. The count is set afterwards, because release destroys that many slots.
            for (uint32_t i = 0; i < sectionCount; ++i)
                new (&m_pSlots[i]) SectionSlot();
            m_iSlotCount = static_cast<int32_t>(sectionCount);
        }
    }
    // Each allocation is tried only if the ones before it succeeded, so the single test of the
    // forensic buffer below catches a failure of any of them. No slots are needed when
    // sectionCount is 0.
    if (m_pMsgInfo && (!sectionCount || m_pSlots)) {
        const int size = GetOptionInt("DLP_MaxForensicDataSize", kDefaultForensicSize, overrides());
        // A setting of 100 gives capacity 100 and a block of 101 bytes; a setting of -5 gives
        // capacity 0 and a block of 8.
        const uint32_t capacity = static_cast<uint32_t>(std::max(size, 0));
        // At least the 8 bytes that are zeroed.
        m_pForensicBuffer = static_cast<char*>(qx_core_Malloc(std::max<size_t>(size_t(capacity) + 1, 8)));
        if (m_pForensicBuffer) {
            std::memset(m_pForensicBuffer, 0, 8);
            m_uiForensicCapacity = capacity;
        }
    }
    if (!m_pForensicBuffer) {
        // The destructor does not run for an object whose constructor throws, so the cleanup is
        // called by hand.
        release();
        QX_THROW(5);
    }
}

CClassifyInfo::~CClassifyInfo()
{
    release();
}

// Already usable in the constructor's body, since the initialiser list has set the scan section by
// then.
const QxScanOption* CClassifyInfo::overrides() const
{
    return pScanSection ? pScanSection->pScanOption : nullptr;
}

cString& CClassifyInfo::GetEntityName(cString& out) const
{
    out = m_strEntityName;
    return out;
}

cString& CClassifyInfo::GetFileName(cString& out) const
{
    out = m_strFileName;
    return out;
}

// The value 0xFFFFFFFF itself is lowered too, so no real size can be taken for the unknown mark.
uint32_t CClassifyInfo::SaturatedSize(uint64_t size)
{
    return size >= kUnknownSize ? kUnknownSize - 1 : static_cast<uint32_t>(size);
}

void CClassifyInfo::SetEntitySize(uint64_t size)
{
    m_uiEntitySize = SaturatedSize(size);
}

void CClassifyInfo::SetAttachmentSize(uint64_t size)
{
    // The cast keeps the bits: a saturated size is stored as -2 and stays distinct from the
    // initial -1. Sizes from 2 GiB up read as negative until cast back to unsigned.
    m_iAttachmentSize = static_cast<int32_t>(SaturatedSize(size));
}

void SectionSlot::Reset()
{
    uiAction = 0;
    strIndex = "";
    strNotification = "";
    vecEvents.clear();
}

void CClassifyInfo::SetLargeMessageFlag()
{
    // The shared pointer keeps this settings copy alive for the whole call, even if another one is
    // put in force meanwhile.
    if (const std::shared_ptr<const tagQxSGlobalSettingInfo> settings = GetGlobalSettingInfo())
        SetLargeMessageFlag(*settings);
}

void CClassifyInfo::SetLargeMessageFlag(const tagQxSGlobalSettingInfo& settings)
{
    if (!m_pMsgInfo)
        return;
    // The shift turns mebibytes into bytes: 3 becomes 3145728, and a message of exactly that size
    // counts as large.
    const uint32_t frontScanBytes = settings.MaxFrontScanSize << 20;
    m_bLargeMessage = m_pMsgInfo->MessageSize >= frontScanBytes ? 1 : 0;
}

void CClassifyInfo::CopyOutcomes(int* outcomes, uint32_t count) const
{
    std::memset(outcomes, 0, sizeof(int) * count);
    getScanOutcomes(pScanSection, outcomes, count);
}

void CClassifyInfo::AssignScanSummary(const CQxSScanOption& scanOption)
{
    m_ullNeededSize = scanOption.m_ullNeedSize;
    m_bNeedWholeContent = scanOption.m_bNeedWholeMessage;
    // Stored with the opposite sense of the option's flag.
    m_bSkipAttachmentContent = scanOption.m_bNeedAttachContent ? 0 : 1;
    m_bDlpScansBody = scanOption.m_bDlpScansBody;
    m_bDlpScansAttachment = scanOption.m_bDlpScansAttachment;
}

uint32_t CClassifyInfo::ForensicDataLimit() const
{
    const int size = GetOptionInt("DLP_MaxForensicDataSize", kDefaultForensicSize, overrides());
    // If the option rises from 100 to 500 after creation the limit stays 100; if it falls to 50
    // the limit is 50.
    return std::min(static_cast<uint32_t>(std::max(size, 0)), m_uiForensicCapacity);
}

bool CClassifyInfo::QueryScanResult(const tagQxSPairLink** chain)
{
    if (!chain)
        return false;
    // Ends the life of the chain given out by the previous query.
    freeResultChain();
    *chain = nullptr;
    m_pResultChain = static_cast<tagQxSPairLink*>(qx_core_Calloc(1, sizeof(tagQxSPairLink)));
    if (!m_pResultChain)
        QX_THROW(5);
    size_t fired = 0;
    for (int32_t i = 0; i < m_iSlotCount; ++i)
        fired += m_pSlots[i].uiAction != 0;
    if (fired == 0)
        return true;
    // Called before any text pointer is taken, since a string changed later could move its buffer.
    ReplaceVersionPlaceholders(this);
    tagQxSPairLink* node = m_pResultChain;
    size_t used = 0;
    for (int32_t i = 0; i < m_iSlotCount; ++i) {
        SectionSlot& slot = m_pSlots[i];
        if (slot.uiAction == 0)
            continue;
        // A node is added only when a further entry needs it: 23 fired slots give nodes of 10, 10
        // and 3, and exactly 10 give a single node. Zeroed memory leaves unused entries and the
        // last link null.
        if (used == kEntriesPerNode) {
            node->next = static_cast<tagQxSPairLink*>(qx_core_Calloc(1, sizeof(tagQxSPairLink)));
            // The nodes made so far already hang on m_pResultChain, so the next query or release
            // frees them.
            if (!node->next)
                QX_THROW(5);
            node = node->next;
            used = 0;
        }
        node->key[used] = slot.strIndex.data;
        node->value[used] = slot.strNotification.data;
        ++used;
    }
    *chain = m_pResultChain;
    return true;
}

void CClassifyInfo::freeResultChain()
{
    while (m_pResultChain) {
        tagQxSPairLink* next = m_pResultChain->next;
        std::free(m_pResultChain);
        m_pResultChain = next;
    }
}

// Leaves each pointer null and the counts 0, so it works on a half-built object and can be
// repeated. The scan option is not owned and is left alone.
void CClassifyInfo::release()
{
    freeScanSection(pScanSection);
    pScanSection = nullptr;
    std::free(m_pMsgInfo);
    m_pMsgInfo = nullptr;
    freeResultChain();
    // Only the array is freed here; the events it points at belong to the slots destroyed below.
    std::free(m_ppEvents);
    m_ppEvents = nullptr;
    for (int32_t i = 0; i < m_iSlotCount; ++i)
        m_pSlots[i].~SectionSlot();
    std::free(m_pSlots);
    m_pSlots = nullptr;
    m_iSlotCount = 0;
    std::free(m_pForensicBuffer);
    m_pForensicBuffer = nullptr;
    m_uiForensicCapacity = 0;
}
