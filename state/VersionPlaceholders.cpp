/*
 * Fills the version and line break placeholders into the notification of each slot whose action is
 * not 0.
 */
#include "state/VersionPlaceholders.h"

#include "state/ClassifyInfo.h"

void ReplaceLineBreaks(cString& text)
{
    ReplaceAllInString(text, "%CRLF%", "\n");
}

void ReplaceVersionPlaceholders(CClassifyInfo* info)
{
    if (!info || !info->m_pSlots)
        return;
    for (int32_t i = 0; i < info->m_iSlotCount; ++i) {
        SectionSlot& slot = info->m_pSlots[i];
        if (slot.uiAction == 0)
            continue;
        ReplaceAllInString(slot.strNotification, "%filter_version%", QX_FILTER_VERSION);
        ReplaceAllInString(slot.strNotification, "%scan_engine_version%", info->m_strEngineVersion);
        // Comes last, so a "%CRLF%" brought in by the engine version is replaced too.
        ReplaceLineBreaks(slot.strNotification);
    }
}
