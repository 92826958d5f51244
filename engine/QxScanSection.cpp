/*
 * Manages the memory and results of one message's keyword scan. Creation sizes the result rows by
 * the set's filter count and the two list arrays by its list count. Hits come from a pooled free
 * list that grows a block at a time; resetting the lists returns pooled hits to it, so later scans
 * reuse them without new blocks. The blocks themselves are freed only with the section, after its
 * lists have been emptied.
 */
#include "engine/QxScanSection.h"

#include <cstdlib>

#include <cstring>

#include "engine/QxCoreAlloc.h"
#include "engine/QxScanOption.h"
#include "kvaslex/DFA_MultiStart.h"
#include "kvaslex/DFA_ScanShared.h"
#include "options/OptionTable.h"

namespace {

// Records are taken from blocks of this many and go back to the section's
// free list when the lists are reset.
constexpr uint32_t kRecordsPerBlock = 64;

// The blocks form a chain headed by the section's pRecordBlocks, which holds it as a void pointer
// because this type is local here. The chain is used only for freeing; free records are linked
// separately through their own next.
struct RecordBlock {
    RecordBlock* next;
    MatchInfo records[kRecordsPerBlock];
};

void FreeList(QxScanSection* section, MatchInfoList& list)
{
    for (MatchInfo* hit = list.first; hit;) {
        // Read before the release, which either frees the record or reuses its next as the
        // free-list link.
        MatchInfo* next = hit->next;
        qx_core_ScanSection_releaseRecord(section, hit);
        hit = next;
    }
    list.first = nullptr;
    list.count = 0;
}

void FreeLists(QxScanSection* section, MatchInfoList* lists, uint32_t count)
{
    if (!lists)
        return;
    for (uint32_t i = 0; i < count; ++i)
        FreeList(section, lists[i]);
}

}  // namespace

MatchInfo* qx_core_ScanSection_takeRecord(QxScanSection* section)
{
    // The seam is asked for every record, as when each was a block of its own.
    if (!section || qx_core_AllocRefused(sizeof(MatchInfo)))
        return nullptr;
    if (!section->pFreeRecords) {
        auto* block = static_cast<RecordBlock*>(qx_core_Malloc(sizeof(RecordBlock)));
        if (!block)
            return nullptr;
        block->next = static_cast<RecordBlock*>(section->pRecordBlocks);
        section->pRecordBlocks = block;
        // Counting down leaves records[0] at the head, so records are handed out in address order.
        // With 64 to a block, a 65th record in use at once brings in a second block.
        for (uint32_t i = kRecordsPerBlock; i-- > 0;) {
            block->records[i].next = section->pFreeRecords;
            section->pFreeRecords = &block->records[i];
        }
    }
    MatchInfo* record = section->pFreeRecords;
    section->pFreeRecords = record->next;
    // Clears the free-list link and whatever an earlier hit left behind, so uiPooled has to be set
    // afterwards.
    std::memset(record, 0, sizeof(MatchInfo));
    record->uiPooled = 1;
    return record;
}

void qx_core_ScanSection_releaseRecord(QxScanSection* section, MatchInfo* record)
{
    if (!record)
        return;
    std::free(record->pMatchedText);
    record->pMatchedText = nullptr;
    if (!record->uiPooled) {
        std::free(record);
    } else if (section) {
        record->next = section->pFreeRecords;
        section->pFreeRecords = record;
    }  // else its block goes with the section
}

QxScanResultRow* createResultRows(uint32_t count)
{
    return static_cast<QxScanResultRow*>(qx_core_Calloc(count, sizeof(QxScanResultRow)));
}

// Recurses before freeing, since the sub-row pointers and counts live in the rows themselves.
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
        // The section was zeroed, so members not yet set are null and the normal teardown also
        // handles a half-built section.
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
    // Must come first: it walks the list arrays and touches records inside the blocks, both of
    // which are freed below.
    resetMatchInfoLists(section);
    std::free(section->pHeaderLists);
    std::free(section->pContentLists);
    for (auto* block = static_cast<RecordBlock*>(section->pRecordBlocks); block;) {
        RecordBlock* next = block->next;
        std::free(block);
        block = next;
    }
    delete section->pRoadScratch;
    delete section->pSharedScratch;
    freeResultRows(section->pResultRows, section->uiResultRowCount);
    std::free(section);
}

void resetMatchInfoLists(QxScanSection* section)
{
    if (!section)
        return;
    FreeLists(section, section->pHeaderLists, section->uiListCount);
    FreeLists(section, section->pContentLists, section->uiListCount);
    // Field numbers can restart because no hit is left that carries an old one.
    section->uiFieldCount = 0;
}

int32_t resetScanResults(QxScanSection* section)
{
    if (!section)
        return -1;
    for (uint32_t i = 0; i < section->uiResultRowCount; ++i) {
        // Only these two words are cleared; uiPartsFound and the sub-rows keep their values.
        section->pResultRows[i].uiMatched = 0;
        section->pResultRows[i].uiAction = 0;
    }
    return 0;
}

int32_t getScanOutcomes(QxScanSection* section, int* outcomes, uint32_t size)
{
    // The signed cast also rejects sizes above 0x7FFFFFFF.
    if (!section || !outcomes || static_cast<int32_t>(size) < 1)
        return -1;
    for (uint32_t i = 0; i < section->uiResultRowCount; ++i) {
        if (i >= size)
            return -1;
        outcomes[i] = static_cast<int>(section->pResultRows[i].uiMatched);
    }
    return 0;
}
