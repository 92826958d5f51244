// The message parts and section slots of the per-message state.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "state/ClassifyInfo.h"
#include "engine/QxCoreAlloc.h"
#include "engine/QxScanOption.h"
#include "int_common/src/QxError.h"
#include "int_common/src/qxString.h"
#include "int_common/src/Utf8Cvt.h"
#include "settings/GlobalVar.h"

namespace {

constexpr uint32_t kMessagePartCount = 9;
constexpr uint32_t kEventNamePart = 4;

}  // namespace

cString& CClassifyInfo::GetMessagePart(uint32_t kind)
{
    // An unknown kind reads part 4 instead of failing, so 9 or 12 gives the same text as 4 and the
    // index stays below 9.
    return m_strMessagePart[kind < kMessagePartCount ? kind : kEventNamePart];
}

void CClassifyInfo::SetMessagePart(uint32_t kind, const cString& text)
{
    // Unlike the getter, an unknown kind is ignored here, since falling back would overwrite part
    // 4.
    if (kind < kMessagePartCount)
        m_strMessagePart[kind] = text;
}

bool CClassifyInfo::AddEvent(const tagQxSActionInfo& event)
{
    // The count is checked for being positive before the cast, which would turn a negative count
    // into a huge bound.
    if (!m_pSlots || m_iSlotCount <= 0 || event.uiSectionIndex >= static_cast<uint32_t>(m_iSlotCount))
        return false;
    std::vector<tagQxSActionInfo>& events = m_pSlots[event.uiSectionIndex].vecEvents;
    // The sort below would move an event handed in from the slot itself.
    if (!events.empty() && &event >= events.data() && &event < events.data() + events.size())
        return AddEvent(tagQxSActionInfo(event));
    if (event.m_uiEventKind == kDlpEventKind) {
        // Events are appended unsorted, so the slot is put in order right before the binary
        // search, which depends on it. An equal DLP event absorbs the new one; other kinds skip
        // this and are appended even when equal.
        std::stable_sort(events.begin(), events.end());
        const auto same = std::lower_bound(events.begin(), events.end(), event);
        if (same != events.end() && *same == event) {
            same->MergeDlpEvent(event);
            return true;
        }
    }
    events.push_back(event);
    return true;
}

bool CClassifyInfo::SetSectionAction(uint32_t index, uint32_t action)
{
    if (!m_pSlots || m_iSlotCount <= 0 || index >= static_cast<uint32_t>(m_iSlotCount))
        return false;
    SectionSlot& slot = m_pSlots[index];
    slot.uiAction = action;
    // Covers the events already in the slot; one added later keeps the action it came with.
    for (tagQxSActionInfo& event : slot.vecEvents)
        event.uiAction = action;
    return true;
}

bool CClassifyInfo::SetSectionActionText(uint32_t index, uint32_t action, const cString& notification)
{
    if (!SetSectionAction(index, action))
        return false;
    m_pSlots[index].strNotification = notification;
    return true;
}

bool CClassifyInfo::FormatSectionAction(uint32_t index, const char* filterType)
{
    if (!m_pSlots || m_iSlotCount <= 0 || index >= static_cast<uint32_t>(m_iSlotCount))
        return false;
    SectionSlot& slot = m_pSlots[index];
    slot.strIndex.Format("%u", index);
    ReplaceAllInString(slot.strNotification, "%filter_type%", filterType ? filterType : "");
    ReplaceAllInString(slot.strNotification, "%action%", GetMessagePart(0));
    // The shared pointer keeps the settings alive while charset is in use. The conversion comes
    // last so that it also covers the texts just filled in.
    const std::shared_ptr<const tagQxSGlobalSettingInfo> settings = GetGlobalSettingInfo();
    const char* charset = settings ? settings->NotifyCharset : nullptr;
    if (charset && *charset) {
        CUtf8Converter converter(charset);
        converter.FromUtf8(slot.strNotification, QX_CASE_NONE);
    }
    return true;
}

bool CClassifyInfo::QueryEvents(const tagQxSActionInfo*** events, uint64_t* count)
{
    if (!events || !count)
        return false;
    // Ends the life of the array that an earlier query handed out.
    std::free(m_ppEvents);
    m_ppEvents = nullptr;
    *count = 0;
    size_t total = 0;
    for (int32_t i = 0; i < m_iSlotCount; ++i)
        total += m_pSlots[i].vecEvents.size();
    if (total == 0)
        return true;
    // The array points into the slots' vectors, so adding an event, which can sort or reallocate
    // them, makes an earlier result stale.
    m_ppEvents = static_cast<const tagQxSActionInfo**>(qx_core_Calloc(total, sizeof(*m_ppEvents)));
    if (!m_ppEvents)
        QX_THROW(5);
    size_t n = 0;
    for (int32_t i = 0; i < m_iSlotCount; ++i) {
        for (tagQxSActionInfo& event : m_pSlots[i].vecEvents)
            m_ppEvents[n++] = &FormatDlpEventText(event, overrides(), m_bScanMode2 != 0);
    }
    *events = m_ppEvents;
    *count = total;
    return true;
}
