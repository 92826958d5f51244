// The event record of a filter: what the host reads through the events
// query (the leading fields, laid out as tagQxSActionInfoHead) and the
// library's own storage behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "int_common/src/qxString.h"
#include "platform/pravix/pravix_records.h"
#include "qx_dedoz.h"

struct QxScanOption;

// The event kind of a DLP event of a version 3 filter.
inline constexpr uint32_t kDlpEventKind = 9;

struct tagQxSActionInfo {
    // Seen by the host; the three texts point at the record's own strings.
    uint32_t uiAction;
    uint32_t uiSectionIndex;
    const char* pszEventName;
    const char* pszEventText;
    uint32_t uiMatchOffset;
    uint32_t uiMatchLength;
    const char* pszMatchedContent;

    cString m_strEventName;
    cString m_strEventText;
    cString m_strMatchedContent;
    cString m_strForensicText;
    // The match detail of a DLP event; null while it is empty. Held by
    // pointer because the standard containers inside it are not
    // standard-layout, which the host offsets below rely on.
    std::unique_ptr<DlpMatchDetail> m_pDlpDetail;
    uint32_t m_uiForensicPosition;
    uint32_t m_uiForensicLength;
    uint32_t m_uiEventKind;  // 9 for a DLP event of a version 3 filter, else 0
    uint8_t m_bMatchedElements;

    // A non-empty matched text is kept as "[MATCHED CONTENT]" and the text.
    // For a ".REG." rule whose negated class "[^" consumed the byte before
    // the match, that byte is dropped, the offset raised and the length
    // lowered; a second "[^" drops the last byte too while one is left. The
    // length never goes below 0.
    tagQxSActionInfo(uint32_t action, uint32_t sectionIndex, const cString& name, const cString& text,
                     uint32_t offset, uint32_t length, const char* matchedText);
    // Copies take the whole detail; moves hand it over.
    tagQxSActionInfo(const tagQxSActionInfo& other);
    tagQxSActionInfo& operator=(const tagQxSActionInfo& other);
    tagQxSActionInfo(tagQxSActionInfo&& other) noexcept;
    tagQxSActionInfo& operator=(tagQxSActionInfo&& other) noexcept;
    ~tagQxSActionInfo() = default;

    // The DLP detail, made empty on first use.
    DlpMatchDetail& DlpDetail();

    // Takes the matches of a DLP event of the same name: the parts of every
    // template the two share receive the records of every new part, new
    // templates are appended, and a non-empty forensic text replaces the
    // window. Name, texts, action, location and masking rules stay.
    void MergeDlpEvent(const tagQxSActionInfo& other);

    // By event name, byte order.
    bool operator==(const tagQxSActionInfo& other) const;
    bool operator<(const tagQxSActionInfo& other) const;

    // Points the host's three texts at this record's strings.
    void pointAtOwnTexts();

private:
    tagQxSActionInfo() noexcept;  // empty, for the copies and moves
    // Every field of other, copied or moved as other is passed.
    template <class Other>
    void takeFrom(Other&& other);
};

// A DLP event's text rendered from its detail (other events are left as they
// are): XML with all forensic detail when fullXml is set; otherwise the brief
// text unless "DLP_EnableDetailScanResult" is on, then the plain text when
// "DLP_ScanResultFormat" is "plain_text" in any case, else XML. The options
// are read with the overrides given (null: the global values).
tagQxSActionInfo& FormatDlpEventText(tagQxSActionInfo& event, const QxScanOption* overrides, bool fullXml);

// The host reads the record through the head's layout.
static_assert(std::is_standard_layout_v<tagQxSActionInfo>, "event record is standard layout");
static_assert(offsetof(tagQxSActionInfo, uiAction) == offsetof(tagQxSActionInfoHead, uiAction));
static_assert(offsetof(tagQxSActionInfo, uiSectionIndex) == offsetof(tagQxSActionInfoHead, uiSectionIndex));
static_assert(offsetof(tagQxSActionInfo, pszEventName) == offsetof(tagQxSActionInfoHead, pszEventName));
static_assert(offsetof(tagQxSActionInfo, pszEventText) == offsetof(tagQxSActionInfoHead, pszEventText));
static_assert(offsetof(tagQxSActionInfo, uiMatchOffset) == offsetof(tagQxSActionInfoHead, uiMatchOffset));
static_assert(offsetof(tagQxSActionInfo, uiMatchLength) == offsetof(tagQxSActionInfoHead, uiMatchLength));
static_assert(offsetof(tagQxSActionInfo, pszMatchedContent) == offsetof(tagQxSActionInfoHead, pszMatchedContent));
static_assert(offsetof(tagQxSActionInfo, m_strEventName) >= sizeof(tagQxSActionInfoHead));
