/*
 * Picks the filters of a compiled set that a scan evaluates and records what they find. A scan
 * fetches a record by option type, asks whether it takes the part, and marks a filter that fired
 * in both the result row and the section action. An evaluation calls BeginEvent before it adds its
 * event and EndEvent after it. The forensic helpers keep the buffer of the classify info
 * terminated and its text bounded.
 */
#include "dlp/DlpFilterCommon.h"

#include <cstring>

#include "dlp/DlpScan.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_FilterStruc.h"
#include "state/ClassifyInfo.h"

namespace dlpscan {

const void* RecordOfType(const QxScanOption* compiled, uint32_t i, uint32_t optionType)
{
    if (!compiled || !compiled->ppFilters || i >= compiled->uiFilterCount)
        return nullptr;
    const tagQxSFilterOption* holder = compiled->ppFilters[i];
    // The holder's option type and the kind of its record must both agree, since callers cast the
    // returned pointer straight to that type's record.
    if (!holder || holder->eOptionType != optionType || !holder->pFilterStruc ||
        qx_fs_GetRecordKind(holder->pFilterStruc) != qx_fs_KindOfOptionType(optionType))
        return nullptr;
    return holder->pFilterStruc;
}

void FillTemplateNames(const QxScanOption* compiled, PravixNameSet& names)
{
    names.clear();
    for (uint32_t i = 0; compiled && compiled->ppTemplateNames && i < compiled->uiTemplateNameCount; ++i)
        if (compiled->ppTemplateNames[i])
            names.insert(compiled->ppTemplateNames[i]);
}

bool ListsField(const tagQxSScanPart& part, const char* fieldName)
{
    return FindDlpFieldIndexInList(fieldName, &part.f_map_strExportedFields) >= 0 ||
           FindDlpFieldIndexInList(fieldName, &part.f_map_strAttachFields) >= 0;
}

bool TakesPart(const tagQxSScanPart& part, signed char isBody, const char* fieldName)
{
    // A field scan goes by the lists alone; the body and attachment switches are not looked at.
    if (fieldName)
        return ListsField(part, fieldName);
    return isBody ? part.bScanBody != 0 : part.bScanAttachment != 0;
}

void MarkFired(CClassifyInfo* info, uint32_t index, uint32_t strip)
{
    const uint32_t action = strip ? 2 : 1;
    QxScanSection* section = info->pScanSection;
    // The row is optional; the section action below is set either way.
    if (section && section->pResultRows && index < section->uiResultRowCount) {
        section->pResultRows[index].uiMatched = 1;
        section->pResultRows[index].uiAction = action;
    }
    info->SetSectionAction(index, action);
}

cString ContentEventName(const CClassifyInfo* info, bool withBody)
{
    return ContentEventName(info, info->m_strEntityName, withBody);
}

cString ContentEventName(const CClassifyInfo* info, const cString& entity, bool withBody)
{
    cString name = entity;
    // pScanSection is read only when withBody is set, and must not be null then.
    if (withBody && GetOptionBool("UniqueMailBodyEventFormat", false, info->pScanSection->pScanOption))
        name += ":BODY";
    name += ":CONTENT";
    return name;
}

void BeginEvent(CClassifyInfo* info, const cString& eventName)
{
    info->SetMessagePart(0, "NOT MODIFY");
    info->m_vecMatchedText.clear();
    info->SetMessagePart(4, eventName);
}

void EndEvent(CClassifyInfo* info, uint32_t index, const cString& eventText)
{
    info->SetMessagePart(8, eventText);
    if (info->m_pSlots && index < static_cast<uint32_t>(info->m_iSlotCount))
        info->m_pSlots[index].strIndex.Format("%u", index);
}

std::string ForensicText(const CClassifyInfo* info)
{
    const char* buffer = info->m_pForensicBuffer;
    if (!buffer)
        return {};
    return std::string(buffer, strnlen(buffer, info->ForensicDataLimit()));
}

void EndForensicBuffer(CClassifyInfo* info)
{
    if (info->m_pForensicBuffer)
        info->m_pForensicBuffer[info->m_uiForensicCapacity] = 0;
}

}  // namespace dlpscan
