#include "engine/QxScanSection.h"

#include <cstdlib>

#include "engine/QxCoreAlloc.h"
#include "engine/QxScanOption.h"
#include "options/OptionTable.h"

namespace {

void FreeList(MatchInfoList& list)
{
    for (MatchInfo* hit = list.first; hit;) {
        MatchInfo* next = hit->next;
        std::free(hit->pMatchedText);
        std::free(hit);
        hit = next;
    }
    list.first = nullptr;
    list.count = 0;
}

void FreeLists(MatchInfoList* lists, uint32_t count)
{
    if (!lists)
        return;
    for (uint32_t i = 0; i < count; ++i)
        FreeList(lists[i]);
}

}  // namespace

QxScanResultRow* createResultRows(uint32_t count)
{
    return static_cast<QxScanResultRow*>(qx_core_Calloc(count, sizeof(QxScanResultRow)));
}

void freeResultRows(QxScanResultRow* rows, uint32_t count)
{
    if (!rows)
        return;
    for (uint32_t i = 0; i < count; ++i)
        freeResultRows(rows[i].pSubRows, rows[i].uiSubRowCount);
    std::free(rows);
}

QxScanSection* createScanSection(QxScanOption* set)
{
    if (!set)
        return nullptr;
    auto* section = static_cast<QxScanSection*>(qx_core_Calloc(1, sizeof(QxScanSection)));
    if (!section)
        return nullptr;
    section->pScanOption = set;
    section->uiResultRowCount = set->uiFilterCount;
    section->pResultRows = createResultRows(set->uiFilterCount);
    if (!section->pResultRows) {
        freeScanSection(section);
        return nullptr;
    }
    const uint32_t lists = qx_core_ScanOption_listCount(set);
    if (lists) {
        section->uiListCount = lists;
        section->pHeaderLists = static_cast<MatchInfoList*>(qx_core_Calloc(lists, sizeof(MatchInfoList)));
        section->pContentLists = static_cast<MatchInfoList*>(qx_core_Calloc(lists, sizeof(MatchInfoList)));
        if (!section->pHeaderLists || !section->pContentLists) {
            freeScanSection(section);
            return nullptr;
        }
    }
    section->iHitLimit = GetOptionInt("MatchInfoNumLimitation", 32, nullptr);
    return section;
}

void freeScanSection(QxScanSection* section)
{
    if (!section)
        return;
    resetMatchInfoLists(section);
    std::free(section->pHeaderLists);
    std::free(section->pContentLists);
    freeResultRows(section->pResultRows, section->uiResultRowCount);
    std::free(section);
}

void resetMatchInfoLists(QxScanSection* section)
{
    if (!section)
        return;
    FreeLists(section->pHeaderLists, section->uiListCount);
    FreeLists(section->pContentLists, section->uiListCount);
    section->uiFieldCount = 0;
}

int32_t resetScanResults(QxScanSection* section)
{
    if (!section)
        return -1;
    for (uint32_t i = 0; i < section->uiResultRowCount; ++i) {
        section->pResultRows[i].uiMatched = 0;
        section->pResultRows[i].uiAction = 0;
    }
    return 0;
}

int32_t getScanOutcomes(QxScanSection* section, int* outcomes, uint32_t size)
{
    if (!section || !outcomes || static_cast<int32_t>(size) < 1)
        return -1;
    for (uint32_t i = 0; i < section->uiResultRowCount; ++i) {
        if (i >= size)
            return -1;
        outcomes[i] = static_cast<int>(section->pResultRows[i].uiMatched);
    }
    return 0;
}
