// What the scanning targets share: separator sets, and a scan of a prepared
// scan option whose every hit must lie inside the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "engine/QxScanSectionScan.h"
#include "fuzz/fuzz_support.h"
#include "int_common/src/BitArray.h"
#include "int_common/src/QxError.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "support/scanopt_support.h"

// NUL and the given bytes; kept for the whole run.
inline BitArray* qxFuzzSeparatorSet(const char* bytes)
{
    BitArray* set = BitArray_Create(256);
    BitArray_Set(set, 0, 1);
    for (const char* p = bytes; *p; ++p)
        BitArray_Set(set, static_cast<unsigned char>(*p), 1);
    return set;
}

// Every hit of the body lists as offset << 32 | length, each checked to lie
// inside the text.
inline std::vector<uint64_t> qxFuzzHitsInside(const QxScanSection* section, size_t length)
{
    std::vector<uint64_t> hits;
    for (uint32_t id = 0; section->pContentLists && id < section->uiListCount; ++id)
        for (const MatchInfo* r = section->pContentLists[id].first; r; r = r->next) {
            QX_FUZZ_CHECK(uint64_t{r->nOffset} + r->nLength <= length);
            hits.push_back(uint64_t{r->nOffset} << 32 | r->nLength);
        }
    return hits;
}

// A scan option of the one filter, prepared and scanning the text as a body
// field: the prepare gives one of its results, and a prepared option scans
// with every hit inside the text.
inline void qxFuzzPrepareAndScan(tagQxSFilterOption* holder, const char* text, uint32_t length)
{
    CQxSScanOption option("fuzz", "utf-8");
    tagQxData* record = scanopt::Wrap(holder);
    if (!option.AddFilter(record)) {
        scanopt::Free(holder);
        std::free(record);
        return;
    }
    const int32_t prepared = option.Prepare();
    QX_FUZZ_CHECK(prepared == QX_RESULT_OK || prepared == static_cast<int32_t>(0x81D11303u) ||
                  prepared == static_cast<int32_t>(0x81D11320u));
    QX_FUZZ_CHECK((prepared == QX_RESULT_OK) == option.IsPrepared());
    if (prepared != QX_RESULT_OK)
        return;
    QxScanOption* set = option.m_pQxScanOption;
    static BitArray* defaults = qxFuzzSeparatorSet(" \t\n\r,.");
    static BitArray* extended = qxFuzzSeparatorSet(" \t\n\r,.;<>\"");
    if (!set->pDefaultSeparators)
        set->pDefaultSeparators = defaults;
    if (!set->pExtendedDefaultSeparators)
        set->pExtendedDefaultSeparators = extended;
    QxScanSection* section = createScanSection(set);
    QX_FUZZ_CHECK(section != nullptr);
    const int32_t r = qx_core_ScanSection_scan(section, text, length, 0, 0, 0, -1, false);
    QX_FUZZ_CHECK(r == 0 || r == QX_SCAN_STEP_LIMIT);
    qxFuzzHitsInside(section, length);
    freeScanSection(section);
}
