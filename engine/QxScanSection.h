// The keyword matching state of one message: one hit list per pattern id for
// header fields and one for content, and one result row per filter of the
// compiled filter set. A section belongs to one message and is used by one
// thread at a time; it has no lock.
#pragma once

#include <cstdint>

#include "int_common/src/BitArray.h"

struct DfaMultiStartScratch;
struct DfaSharedScratch;
struct QxScanOption;
struct QxScanSection;

// One hit. Lists are newest first.
struct MatchInfo {
    int32_t iHeaderIndex;  // exported-field index, -1 for content or a name without one
    uint32_t nWordIndex;
    uint32_t nOffset;
    uint32_t nLength;
    char* pMatchedText;  // NUL-terminated copy, only with "EnableMatchedContent"; owned
    int32_t nBufLen;
    uint32_t uiBoundary;  // 1: begins at a word boundary, 2: ends at one
    MatchInfo* next;
    // The scan of the entity that found the hit: offsets and word indexes
    // restart with every field, so only hits of one field compare.
    uint32_t uiField;
    uint8_t uiPooled;  // from the section's record pool; 0: a heap block of its own
};

struct MatchInfoList {
    MatchInfo* first;
    int32_t count;  // records added to the list
};

// The outcome of one filter over the whole message.
struct QxScanResultRow {
    uint32_t uiMatched;     // 0 or 1
    uint32_t uiAction;      // 0 none, 1 record, 2 strip
    uint32_t uiPartsFound;  // standard-filter part bits, accumulated over entities
    QxScanResultRow* pSubRows;  // one per imported filter of a spam filter, or NULL
    uint32_t uiSubRowCount;
};

// 0 word character, 1 separator, 2 a character of 256 or above that delimits.
using QxSeparatorTest = int (*)(const char* position, uint32_t* charLength, const QxScanSection* section);

struct QxScanSection {
    QxScanOption* pScanOption;  // not owned
    QxScanResultRow* pResultRows;
    uint32_t uiResultRowCount;
    // What one qx_core_ScanSection_scan works on; valid only during it.
    const char* pBufStart;
    const char* pBufEnd;
    const BitArray* pSeparators;
    int8_t bSingleByte;
    QxSeparatorTest fnIsSeparator;
    const char* pLastWord;
    uint32_t uiLastWordLength;
    uint32_t uiLastWordIndex;
    MatchInfo* pCaseInsensitiveMatchInfo;
    int8_t bHeaderField;
    // Hit lists, uiListCount heads each (largest pattern id + 1); NULL when
    // the set has no patterns.
    uint32_t uiListCount;
    MatchInfoList* pHeaderLists;
    MatchInfoList* pContentLists;
    int32_t iHitLimit;  // "MatchInfoNumLimitation"
    uint32_t uiFieldCount;  // scans since the lists were last reset
    // Seconds: keyword scanning, type detection and extraction, DLP scanning.
    double dPerformance[3];
    // QX_SCAN_ROAD_AUTO: the set's fast road where it serves; tests and
    // benchmarks set QX_SCAN_ROAD_REFERENCE to compare with the driver.
    uint8_t uiRoad;
    DfaMultiStartScratch* pRoadScratch;  // made on first use of the fast road
    DfaSharedScratch* pSharedScratch;    // made on first use of the shared driver
    // The separator test of the ASCII bytes during one scan on the fast
    // road, filled as bytes are met: 0 not known yet, 1 word byte, 2 separator.
    uint8_t aAsciiSeparators[128];
    // Record pool: free records, and the blocks they come from (freed with
    // the section).
    MatchInfo* pFreeRecords;
    void* pRecordBlocks;
};

enum : uint8_t {
    QX_SCAN_ROAD_AUTO = 0,
    QX_SCAN_ROAD_REFERENCE = 1,
};

// A zeroed record from the section's pool; NULL when the allocation fault
// seam refuses a record or memory runs out. Released with
// qx_core_ScanSection_releaseRecord, which also frees its text and takes
// records that are heap blocks of their own.
MatchInfo* qx_core_ScanSection_takeRecord(QxScanSection* section);
void qx_core_ScanSection_releaseRecord(QxScanSection* section, MatchInfo* record);

// NULL for a NULL set or when memory runs out (nothing left allocated).
QxScanSection* createScanSection(QxScanOption* set);
// NULL accepted.
void freeScanSection(QxScanSection* section);
// Frees every hit of both list arrays; the arrays stay. NULL accepted.
void resetMatchInfoLists(QxScanSection* section);
// Clears matched and action of every row; -1 for NULL, else 0.
int32_t resetScanResults(QxScanSection* section);
// Row i's matched word into outcomes[i]. 0 when every row was written; -1
// for a NULL argument, a size below 1, or more rows than size (the first
// size rows are written then).
int32_t getScanOutcomes(QxScanSection* section, int* outcomes, uint32_t size);

// count zeroed rows; NULL when memory runs out.
QxScanResultRow* createResultRows(uint32_t count);
// Frees the rows and, by their sub-row counts, their sub-rows. NULL accepted.
void freeResultRows(QxScanResultRow* rows, uint32_t count);
