// The section-action texts of the filter kinds: the slot's index text and
// notification formatted with the kind's filter-type text.
#pragma once

#include <cstdint>

class CClassifyInfo;

// False for a NULL state, else true whatever the formatting gives.
bool FormatSizeSectionAction(CClassifyInfo* info, uint32_t sectionIndex);
bool FormatRivazidiSectionAction(CClassifyInfo* info, uint32_t sectionIndex);
bool FormatDlpSectionAction(CClassifyInfo* info, uint32_t sectionIndex);
