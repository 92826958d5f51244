/*
 * Stamps a slot's action text with a fixed filter-type label, each public function passing its own
 * label to one helper that checks the state and forwards the call to it.
 */
#include "rules/QxSectionAction.h"

#include "state/ClassifyInfo.h"

namespace {

bool Format(CClassifyInfo* info, uint32_t sectionIndex, const char* filterType)
{
    if (!info)
        return false;
    info->FormatSectionAction(sectionIndex, filterType);
    return true;
}

}  // namespace

bool FormatSizeSectionAction(CClassifyInfo* info, uint32_t sectionIndex)
{
    return Format(info, sectionIndex, "Message Size Filter");
}

bool FormatRivazidiSectionAction(CClassifyInfo* info, uint32_t sectionIndex)
{
    return Format(info, sectionIndex, "General Content Filter");
}

bool FormatDlpSectionAction(CClassifyInfo* info, uint32_t sectionIndex)
{
    return Format(info, sectionIndex, "DLP Compliance Filter");
}
