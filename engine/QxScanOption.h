// The compiled filter set of a scan option: what a scan needs from it that
// can be worked out once (separator sets, the patterns of every keyword
// filter and their two automata, the DLP tables), and the per-scan-option
// overrides the host may change while scans read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/QxRegExprMgr.h"
#include "engine/qx_core_RegExprMgr_makeDFATables.h"
#include "options/ScanOptionOverrides.h"

struct BitArray;
struct DfaMultiStart;
struct QxLexer;
struct tagQxSFilterOption;
struct tagQxSSpamFilter;

// The overrides (the base) outlive every compile, failed ones included: an
// override the host set before a failed compile is still in force after the
// retry.
struct QxScanOption : QxScanOptionOverrides {
    tagQxSFilterOption** ppFilters = nullptr;  // the scan option's holders; not owned
    uint32_t uiFilterCount = 0;
    BitArray** ppSeparatorSets = nullptr;  // one per sorted separator text
    uint32_t uiSeparatorCount = 0;
    const BitArray* pExtendedDefaultSeparators = nullptr;  // global; not owned
    const BitArray* pDefaultSeparators = nullptr;          // global; not owned
    QxRegExprMgr regExprMgr{};
    QxLexer* pCaseInsensitiveLexer = nullptr;
    QxLexer* pCaseSensitiveLexer = nullptr;
    // The fast road of the case-insensitive scan, derived in memory from its
    // tables after every compile (also from a cached table); NULL where only
    // the reference driver gives the same lists. Read-only, shared by all
    // sections of the set.
    DfaMultiStart* pKeywordRoad = nullptr;
    // Every id the case-insensitive automaton can report requires a left
    // boundary (0x02): a start without one changes no list.
    uint8_t bRoadNeedsLeftBoundary = 0;
    // For a set on the reference driver: besides that, every silent token is
    // one byte long, so the driver is run only from starts with a left
    // boundary.
    uint8_t bLeftBoundaryStartsOnly = 0;
    // What a text longer than one matcher range needs to be scanned in
    // windows, found once per compile: the longest match of each automaton
    // (kDfaUnboundedMatch when unbounded or unknown) and whether every
    // silent token of the case-insensitive one is a single byte.
    uint32_t uiLongestMatch = UINT32_MAX;
    uint32_t uiLongestCaseSensitiveMatch = UINT32_MAX;
    uint8_t bSilentTokensOneByte = 0;
    // DLP tables, filled only with "DLP_EnableComplianceScan" on; ascending,
    // without repeats; NULL when empty.
    int32_t* piComplianceIds = nullptr;
    uint32_t uiComplianceIdCount = 0;
    int64_t* pllTemplateIds = nullptr;
    uint32_t* puiTemplateCounts = nullptr;  // parallel to the template ids
    uint32_t uiTemplateCount = 0;
    int64_t* pllDictionaryIds = nullptr;
    uint32_t* puiDictionaryCounts = nullptr;
    uint32_t uiDictionaryCount = 0;
    char** ppTemplateNames = nullptr;  // byte order
    uint32_t uiTemplateNameCount = 0;
    // From the seamed heap; NULL instead of throwing.
    static void* operator new(size_t bytes) noexcept;
    static void operator delete(void* block) noexcept;
};

// A set with empty override tables and nothing compiled; NULL when memory
// runs out.
QxScanOption* qx_core_ScanOption_alloc();

// Compiles the filters into *out, allocating the set when *out is NULL. An
// earlier compile's content is dropped first. True on success. On failure
// the compiled content is freed and false returned; a set that was there
// stays in *out with its override tables, one allocated here is freed and
// *out is NULL.
bool qx_core_ScanOption_compile(tagQxSFilterOption** filters, uint32_t filterCount, char** separators,
                                uint32_t separatorCount, QxScanOption** out, _QxDFAScanOption* dfaOption);
// Frees the set with everything it owns; the holders and the global
// separator sets are left alone. NULL accepted.
void qx_core_ScanOption_free(QxScanOption* set);

// Pattern collection into the set's manager: the trees of one filter (by
// index), of a spam filter's imported keyword filters, and the nodes with a
// pattern of context's tree. False when a record is malformed or an entry
// cannot be added.
bool qx_core_ScanOption_collectFilter(QxScanOption* set, QxRegExprEntry* context, uint32_t filterIndex);
bool qx_core_ScanOption_collectSpamFilter(QxScanOption* set, const tagQxSSpamFilter* spam);
bool qx_core_ScanOption_collectTree(QxScanOption* set, QxRegExprEntry* context);

// Hit lists a scan section keeps per kind: the largest pattern id + 1, or 0
// when the set has no pattern.
uint32_t qx_core_ScanOption_listCount(const QxScanOption* set);

// True unless a compliance DLP filter of the set scans attachments; true for
// a null set.
bool NoComplianceFilterScansAttachment(const QxScanOption* compiled);
