// The per-message scan state: what the library knows about one message from
// the opening of its scan section to its close. It has no lock of its own:
// calls on one section must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "state/ActionInfo.h"
#include "int_common/src/qxString.h"
#include "platform/pravix/pravix.h"
#include "qx_dedoz.h"

class CQxSScanOption;
struct QxScanOption;
struct QxScanSection;

// One per filter index of the scan option.
struct SectionSlot {
    uint32_t uiAction = 0;  // 0 while the filter has not fired
    cString strIndex;         // the filter index as "%u"
    cString strNotification;  // notification text after placeholder replacement
    std::vector<tagQxSActionInfo> vecEvents;  // the filter's events, in order

    // Back to "not fired": action 0, both texts and the events emptied.
    void Reset();
};

class CClassifyInfo {
public:
    // Takes the scan section over. When memory runs out the section is freed
    // and CQxError 5 is thrown.
    CClassifyInfo(const tagQxSGlobalMsgInfo* messageInfo, uint32_t sectionCount, CQxSScanOption* scanOption,
                  QxScanSection* scanSection);
    ~CClassifyInfo();
    CClassifyInfo(const CClassifyInfo&) = delete;
    CClassifyInfo& operator=(const CClassifyInfo&) = delete;

    // The state's memory comes from the seamed heap; a failed allocation
    // gives NULL from the new-expression instead of throwing.
    static void* operator new(size_t bytes) noexcept;
    static void operator delete(void* block) noexcept;

    // Message parts 0 to 8; reading any other kind gives part 4, setting one
    // is ignored.
    cString& GetMessagePart(uint32_t kind);
    void SetMessagePart(uint32_t kind, const cString& text);
    // The slot operations refuse (false) an index not below the slot count.
    // A copy of the event is appended to its slot's events; a DLP event
    // first sorts the slot's events by name (stably) and is merged into the
    // first one of its name when there is one.
    bool AddEvent(const tagQxSActionInfo& event);
    // The slot's action, copied into each of its events.
    bool SetSectionAction(uint32_t index, uint32_t action);
    bool SetSectionActionText(uint32_t index, uint32_t action, const cString& notification);
    // Index text, "%filter_type%" and "%action%" placeholders, then the
    // notification charset of the settings: no charset leaves the text, a
    // failed conversion empties it.
    bool FormatSectionAction(uint32_t index, const char* filterType);
    // out becomes a copy of the entity name (file name); returns out.
    cString& GetEntityName(cString& out) const;
    cString& GetFileName(cString& out) const;
    // The DLP engine's results of the message's parts, for its merge at the
    // end of the message.
    DlpPartResultList& GetMultipartScanResults() { return m_vecMultipartResult; }

    // Every event of every slot, in slot order, DLP events rendered anew
    // (full XML in scan mode 2).
    // The array and its texts live until the next query or the close; with
    // no events *events is not written. False for a null output. Throws
    // CQxError 5 when the array cannot be had.
    bool QueryEvents(const tagQxSActionInfo*** events, uint64_t* count);
    // The index and notification texts of the slots that fired, ten to a
    // node; *chain is null when none fired. The nodes point into the slots'
    // strings and live until the next query or the close. False for a null
    // output. Throws CQxError 5 when a node cannot be had.
    bool QueryScanResult(const tagQxSPairLink** chain);

    // The one way sizes are set: a size of 4 GiB or more is kept as
    // 0xFFFFFFFE, since 0xFFFFFFFF means "unknown".
    static uint32_t SaturatedSize(uint64_t size);
    void SetEntitySize(uint64_t size);
    void SetAttachmentSize(uint64_t size);

    // The large-message flag from the settings copy in force: a message at
    // least as large as its front-scan size; left as it is before start-up.
    void SetLargeMessageFlag();
    // The same from a settings copy the caller already holds.
    void SetLargeMessageFlag(const tagQxSGlobalSettingInfo& settings);
    // count outcomes, zeroed first, then filled from the scan section.
    void CopyOutcomes(int* outcomes, uint32_t count) const;
    // The scan needs of a prepared scan option, copied into the state.
    void AssignScanSummary(const CQxSScanOption& scanOption);

    // The forensic bytes users may write: the option in force, but never
    // more than the buffer allocated at creation holds.
    uint32_t ForensicDataLimit() const;

    cString m_strMessagePart[9];
    cString m_strEntityName;
    cString m_strFileName;
    uint8_t m_bLargeMessage = 0;
    DlpPartResultList m_vecMultipartResult;
    CQxSScanOption* m_pScanOption;  // not owned
    QxScanSection* pScanSection;    // owned
    tagQxSGlobalMsgInfo* m_pMsgInfo = nullptr;  // own copy
    cString m_strEngineVersion;
    uint32_t m_uiEntitySize = 0;
    uint32_t m_uiEntityType = 0;
    std::vector<int32_t> m_vecOleFileTypeID;
    int32_t m_iAttachmentSize = -1;
    uint8_t m_bNoContent = 0;
    uint64_t m_ullNeededSize = 0;
    uint8_t m_bNeedWholeContent = 0;
    uint8_t m_bSkipAttachmentContent = 1;
    uint8_t m_bDlpScansAttachment = 0;
    uint8_t m_bDlpScansBody = 0;
    SectionSlot* m_pSlots = nullptr;
    int32_t m_iSlotCount = 0;
    std::list<cString> m_vecMatchedText;
    tagQxSPairLink* m_pResultChain = nullptr;       // last scan-result query
    const tagQxSActionInfo** m_ppEvents = nullptr;  // last events query
    uint8_t m_bInOleEmbed = 0;
    // "DLP_MaxForensicDataSize" + 1 bytes as read at creation, the first 8
    // zeroed; the capacity excludes the extra byte.
    char* m_pForensicBuffer = nullptr;
    uint32_t m_uiForensicCapacity = 0;
    uint8_t m_bFileAttributeOnly = 0;
    int64_t m_llFaSizeLimit = 0;
    uint8_t m_bScanMode2 = 0;

private:
    void release();
    void freeResultChain();
    // The overrides of the scan section's compiled filter set, or null.
    const QxScanOption* overrides() const;
};
