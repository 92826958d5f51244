// A scan option: a named, charset-tagged, ordered collection of filters and
// what is derived from them once, at the first preparation: the sorted
// separator list, the compiled filter set, the exported header fields and
// the scan-need summary. Once prepared it only changes when cleared.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "engine/qx_core_RegExprMgr_makeDFATables.h"
#include "int_common/src/Uuid.h"
#include "int_common/src/qxString.h"
#include "qx_dedoz.h"

struct QxScanOption;
struct tagQxSFilterOption;
struct tagQxSRoot;

// The filters in the order they were added. Does not own the holders until
// FreeAll.
class FilterOptionList {
public:
    FilterOptionList();  // capacity 32, growth step 16; capacity 0 when out of memory
    ~FilterOptionList();
    FilterOptionList(const FilterOptionList&) = delete;
    FilterOptionList& operator=(const FilterOptionList&) = delete;

    uint32_t GetCount() const { return m_uiCount; }
    // NULL when i is not below the count.
    tagQxSFilterOption* GetAt(uint32_t i) const;
    // False for NULL, or when growing runs out of memory (list unchanged).
    bool Append(tagQxSFilterOption* holder);
    // Count 0 and every slot cleared; the holders are not freed.
    void Reset();
    // Releases and frees every holder, then Reset.
    void FreeAll();
    // The array, for the compile; NULL when empty.
    tagQxSFilterOption** Data() const { return m_uiCount ? m_ppHolders : nullptr; }

private:
    uint32_t m_uiGrowBy;
    tagQxSFilterOption** m_ppHolders;
    uint32_t m_uiCount;
    uint32_t m_uiCapacity;
};

constexpr uint32_t QX_SCAN_OPTION_PREPARED = 0x1;
// Separator texts: at most this many from all filters together, minus one.
constexpr int32_t QX_MAX_SORTED_SEPARATORS = 1024;
// At most this many, minus one, from one filter (a spam filter's imports).
constexpr int32_t QX_MAX_FILTER_SEPARATORS = 256;

class CQxSScanOption {
public:
    CQxSScanOption(const char* name, const char* charset);
    ~CQxSScanOption();
    CQxSScanOption(const CQxSScanOption&) = delete;
    CQxSScanOption& operator=(const CQxSScanOption&) = delete;

    // Takes a type 2 record and its holder over and marks the holder as this
    // option's. True also for an id already listed: the same holder again
    // takes nothing, another holder is kept aside and freed with the option.
    // False for a holder another scan option owns.
    bool AddFilter(tagQxData* filter);
    // True when the holder belongs to another scan option.
    bool IsForeign(const tagQxSFilterOption* holder) const;
    // A new type 2 record of the holder at index, owned by the scan option;
    // NULL out of range or out of memory. Safe from several threads.
    tagQxData* GetFilterByIndex(uint32_t index);
    cString& GetUtf8Name(cString& out);
    // Empty text and *type 0 out of range.
    cString& GetFilterUtf8NameByIndex(cString& out, uint32_t index, uint32_t* type);
    // -1 for NULL, empty or absent.
    int32_t FindExportedFieldIndex(const char* name) const;
    int32_t FindDlpFieldIndex(const char* name) const;
    // -1 for NULL or absent, 0 for the empty text.
    int32_t FindSeparatorIndex(const char* separators) const;
    bool BuildSortedSeperator(const char* defaultSeparators);
    bool InitQxScanOption();
    // The exported header fields of the keyword filters and of the DLP
    // filters (scanoption/qx_fs_ExportedFields.cpp), first-seen order without
    // repeats, and each keyword filter's flag map over the first list. False,
    // with both lists empty, for a null holder or a malformed record; a map
    // that cannot be built fails too.
    bool InitializeExportedFieldVect();
    bool InitializeFilterFieldFlags();
    // The summary of the holders' scan needs; false for a null holder. The
    // DLP flags are only ever set.
    bool InitializeScanFlag();
    // Everything but the exported fields and the summary back to empty.
    void Clear();
    // The settings tree of all filters, one folder each; NULL on failure.
    // The caller frees it with qx_FreeSettingRoot.
    tagQxSRoot* GetNativeSetting() const;

    // The text form (scanoption/qx_fs_TextForm.cpp): a header of the name,
    // charset and one line per filter, then the settings text of the tree.
    // False / NULL when there is no tree (no filters, a DLP filter); throws
    // CQxError 0x17, 0x18, 5, or 0x1305 for a name or text that would break
    // a line. A dump to a path replaces the file only when it is complete;
    // NULL dumps to standard output.
    bool Dump(const char* path) const;
    // A malloc'd text the caller frees.
    char* SaveToString() const;
    // Fills a scan option without filters. False when prepared, for a NULL
    // or empty text, when filters are present, or when a holder cannot be
    // composed or added (then cleared); CQxError 0x1305 for a malformed
    // header or a filter line without its folder; a spam filter's import
    // error passes through after the scan option is cleared.
    bool ImportFromString(const char* text);
    // 16 plus the length of the header lines.
    uint32_t GetHeaderLength() const;

    // Builds everything a scan section needs, once: under the host's mutex 0
    // of group 0 the first time. QX_RESULT_OK, 0x81D11303, or 0x81D11320
    // when the automaton build reached its node limit. A failure leaves the
    // scan option unprepared, and the next call runs every step again;
    // failedStep (when given) names the step that failed.
    enum class PrepareStep { None, Separators, Compile, ExportedFields, ScanFlag };
    int32_t Prepare(PrepareStep* failedStep = nullptr);
    bool IsPrepared() const { return m_uiFlags.load(std::memory_order_acquire) & QX_SCAN_OPTION_PREPARED; }

    cString m_strName;
    cString m_strCharset;
    struct UuidLess {
        bool operator()(const tagQxUuidStruc& a, const tagQxUuidStruc& b) const;
    };
    std::map<tagQxUuidStruc, uint32_t, UuidLess> m_mapIds;  // 1-based positions
    FilterOptionList m_vecFilterOption;
    QxScanOption* m_pQxScanOption;
    char** m_ppSortedSeparators = nullptr;
    int32_t m_iSortedSeparatorCount = 0;
    std::atomic<uint32_t> m_uiFlags{0};
    uint8_t m_bDlpScansBody = 0;
    uint8_t m_bDlpScansAttachment = 0;
    uint8_t m_bNeedWholeMessage = 0;
    uint64_t m_ullNeedSize = 0;
    uint8_t m_bNeedAttachContent = 0;
    uint32_t m_uiScanFlags = 0;
    std::vector<cString> m_vecExportedFields;
    std::vector<cString> m_vecDlpFields;
    uint8_t m_bExportsContentTypeName = 0;
    void* PolicyEngine = nullptr;
    _QxDFAScanOption m_DfaOption{QX_DFA_NOT_BUILT, 0};

private:
    void freeOwnedRecords();
    void freeSortedSeparators();

    // Guards the filter list and the owned records against lookups by index
    // from several threads.
    mutable std::mutex m_ownedLock;
    std::vector<tagQxData*> m_vecOwnedRecords;
    // Holders whose id was already listed; not scanned.
    std::vector<tagQxSFilterOption*> m_vecSurplusHolders;
};

// Appends the separator texts of a filter to out (room for
// QX_MAX_FILTER_SEPARATORS entries, *count in use): a content filter's own
// text, normalised in place; a spam filter's imported ones; standard and
// attachment filters have theirs emptied. False for a malformed holder, a
// spam filter that would reach the limit, or no memory.
bool qx_fs_CollectSeparators(tagQxSFilterOption* holder, char** out, int32_t* count);
// Empties a text in place; false for NULL.
bool qx_fs_ClearSeparator(char* text);
