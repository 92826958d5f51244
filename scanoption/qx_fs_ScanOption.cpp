/*
 * Collects filters into an ordered, owned set and prepares it once for scanning. AddFilter takes
 * over a record and its holder; Prepare then builds the separator list, passes it with the holders
 * to the compile, derives the exported fields and scan needs, and sets the prepared flag last,
 * after which AddFilter refuses more. The Find methods search the lists Prepare has built.
 * m_ownedLock covers adding, lookup by index and the owned records, while preparation runs under
 * the host's mutex. Clear frees the records, holders, compiled set and separators and drops the
 * flag, so that AddFilter accepts filters again.
 */
#include "scanoption/qx_fs_ScanOption.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/QxCoreAlloc.h"
#include "expr/QxExpTreeList.h"
#include "engine/QxScanOption.h"
#include "int_common/src/LockSentry.h"
#include "int_common/src/QxError.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/qxLog.h"
#include "platform/qx_pravix.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_NativeSetting.h"

namespace {

constexpr uint32_t kFirstCapacity = 32;
constexpr uint32_t kGrowBy = 16;
constexpr uint32_t kTypeFilter = 2;
constexpr int32_t kPrepareFailed = static_cast<int32_t>(0x81D11303u);
constexpr int32_t kNodeLimitReached = static_cast<int32_t>(0x81D11320u);

// Frees the texts but not the array, which may be a local one, as in BuildSortedSeperator.
void FreeTexts(char** texts, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        std::free(texts[i]);
}

bool AppendCopy(const char* text, char** out, int32_t* count)
{
    // Stops at 255 texts, so the last slot of the caller's 256 stays unused.
    if (*count >= QX_MAX_FILTER_SEPARATORS - 1)
        return false;
    char* copy = qx_core_Strdup(text);
    if (!copy)
        return false;
    out[(*count)++] = copy;
    return true;
}

// The comparison is case-sensitive and the field lists hold lower-cased names, so a caller must
// pass "subject", not "Subject".
int32_t FindText(const std::vector<cString>& list, const char* name)
{
    if (!name || !*name)
        return -1;
    for (size_t i = 0; i < list.size(); ++i) {
        if (std::strcmp(list[i].data, name) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Compares the texts; sorting the bare pointers would order addresses and not bring equal texts
// together.
bool ByText(const char* a, const char* b)
{
    return std::strcmp(a, b) < 0;
}

}  // namespace

// ---- FilterOptionList ----

FilterOptionList::FilterOptionList()
    : m_uiGrowBy(kGrowBy), m_uiCount(0), m_uiCapacity(kFirstCapacity)
{
    m_ppHolders = static_cast<tagQxSFilterOption**>(qx_core_Calloc(kFirstCapacity, sizeof(tagQxSFilterOption*)));
    // With capacity 0 the first Append takes the growth path and tries again, for 16 slots.
    if (!m_ppHolders)
        m_uiCapacity = 0;
}

// Frees the array alone. The holders must have gone through FreeAll before, as happens when the
// scan option's destructor calls Clear.
FilterOptionList::~FilterOptionList()
{
    std::free(m_ppHolders);
}

tagQxSFilterOption* FilterOptionList::GetAt(uint32_t i) const
{
    return i < m_uiCount ? m_ppHolders[i] : nullptr;
}

bool FilterOptionList::Append(tagQxSFilterOption* holder)
{
    if (!holder)
        return false;
    // Capacity goes 32, 48, 64 and so on. The old array is freed only after its pointers are
    // copied, so a failed allocation loses nothing.
    if (m_uiCount >= m_uiCapacity) {
        const uint32_t capacity = m_uiCapacity + m_uiGrowBy;
        auto* grown = static_cast<tagQxSFilterOption**>(qx_core_Calloc(capacity, sizeof(tagQxSFilterOption*)));
        if (!grown)
            return false;
        // After a failed constructor allocation the array is null and the count 0, and there is
        // nothing to copy.
        if (m_uiCount)
            std::memcpy(grown, m_ppHolders, m_uiCount * sizeof(tagQxSFilterOption*));
        std::free(m_ppHolders);
        m_ppHolders = grown;
        m_uiCapacity = capacity;
    }
    m_ppHolders[m_uiCount++] = holder;
    return true;
}

void FilterOptionList::Reset()
{
    m_uiCount = 0;
    if (m_ppHolders)
        std::memset(m_ppHolders, 0, m_uiCapacity * sizeof(tagQxSFilterOption*));
}

// A holder listed twice would be freed twice, so Append must not be given the same one again;
// AddFilter lists each id once.
void FilterOptionList::FreeAll()
{
    for (uint32_t i = 0; i < m_uiCount; ++i) {
        qx_fs_ReleaseFilterOption(m_ppHolders[i]);
        std::free(m_ppHolders[i]);
    }
    Reset();
}

// ---- CQxSScanOption ----

bool CQxSScanOption::UuidLess::operator()(const tagQxUuidStruc& a, const tagQxUuidStruc& b) const
{
    return qx_fs_CompareUuid(a, b);
}

CQxSScanOption::CQxSScanOption(const char* name, const char* charset)
    : m_strName(name ? name : ""), m_strCharset(charset ? charset : ""), m_pQxScanOption(qx_core_ScanOption_alloc())
{
}

CQxSScanOption::~CQxSScanOption()
{
    Clear();
}

// On false the caller still owns the record and holder; ownership passes at the end, once no step
// can fail any more.
bool CQxSScanOption::AddFilter(tagQxData* filter)
{
    if (IsPrepared() || !filter || filter->mType != kTypeFilter || !filter->mpData)
        return false;
    auto* holder = static_cast<tagQxSFilterOption*>(filter->mpData);
    if (IsForeign(holder) || !qx_fs_ValidateFilterOption(holder))
        return false;
    std::lock_guard lock(m_ownedLock);
    try {
        auto listed = m_mapIds.find(holder->fUUID);
        if (listed != m_mapIds.end()) {
            // The map stores positions from 1, hence the minus 1. The owner test also recognises a
            // surplus holder that is passed in again, which is not at the listed position.
            if (holder->pOwner == this || m_vecFilterOption.GetAt(listed->second - 1) == holder)
                return true;
            // The host drops the record now: keep it, so that it is freed once.
            m_vecOwnedRecords.reserve(m_vecOwnedRecords.size() + 1);
            m_vecSurplusHolders.push_back(holder);
        } else {
            // Reserving first means the push_back at the end cannot throw once the holder is
            // listed; otherwise a holder could be in the list while its record was not owned.
            m_vecOwnedRecords.reserve(m_vecOwnedRecords.size() + 1);
            auto at = m_mapIds.emplace(holder->fUUID, m_vecFilterOption.GetCount() + 1).first;
            if (!m_vecFilterOption.Append(holder)) {
                // Takes the id out again, or the map would point to a position that holds no such
                // filter.
                m_mapIds.erase(at);
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    holder->pOwner = this;
    m_vecOwnedRecords.push_back(filter);
    return true;
}

bool CQxSScanOption::IsForeign(const tagQxSFilterOption* holder) const
{
    return holder && holder->pOwner && holder->pOwner != this;
}

// The new record shares the listed holder rather than copying it. Both last until Clear, so the
// caller frees neither.
tagQxData* CQxSScanOption::GetFilterByIndex(uint32_t index)
{
    std::lock_guard lock(m_ownedLock);
    tagQxSFilterOption* holder = m_vecFilterOption.GetAt(index);
    if (!holder)
        return nullptr;
    auto* record = static_cast<tagQxData*>(qx_core_Malloc(sizeof(tagQxData)));
    if (!record)
        return nullptr;
    record->mType = kTypeFilter;
    record->mpData = holder;
    try {
        m_vecOwnedRecords.push_back(record);
    } catch (const std::bad_alloc&) {
        std::free(record);
        return nullptr;
    }
    return record;
}

cString& CQxSScanOption::GetUtf8Name(cString& out)
{
    CUtf8Converter converter(m_strCharset.data);
    converter.ToUtf8(m_strName.data, out, QX_CASE_NONE);
    return out;
}

cString& CQxSScanOption::GetFilterUtf8NameByIndex(cString& out, uint32_t index, uint32_t* type)
{
    const tagQxSFilterOption* holder;
    {
        // The lock covers just the lookup. The conversion below still reads the holder, so the
        // scan option must not be cleared meanwhile.
        std::lock_guard lock(m_ownedLock);
        holder = m_vecFilterOption.GetAt(index);
    }
    if (!holder) {
        out = "";
        if (type)
            *type = 0;
        return out;
    }
    CUtf8Converter converter(holder->strCharset);
    converter.ToUtf8(holder->strFilterName ? holder->strFilterName : "", out, QX_CASE_NONE);
    if (type)
        *type = holder->eOptionType;
    return out;
}

int32_t CQxSScanOption::FindExportedFieldIndex(const char* name) const
{
    return FindText(m_vecExportedFields, name);
}

int32_t CQxSScanOption::FindDlpFieldIndex(const char* name) const
{
    return FindText(m_vecDlpFields, name);
}

int32_t CQxSScanOption::FindSeparatorIndex(const char* separators) const
{
    if (!separators)
        return -1;
    // BuildSortedSeperator puts the default text in slot 0, and Prepare passes an empty default,
    // so the empty text needs no search.
    if (!*separators)
        return 0;
    for (int32_t i = 0; i < m_iSortedSeparatorCount; ++i) {
        if (std::strcmp(m_ppSortedSeparators[i], separators) == 0)
            return i;
    }
    return -1;
}

// With an empty default and the filter texts ".", ",;" and ",;", sorting gives ",;", ",;", "." and
// the list becomes "", ",;", "." with a count of 3. The default keeps slot 0 and is not sorted in
// among the others.
bool CQxSScanOption::BuildSortedSeperator(const char* defaultSeparators)
{
    char* collected[QX_MAX_SORTED_SEPARATORS];
    int32_t total = 0;
    char* mine[QX_MAX_FILTER_SEPARATORS];
    bool ok = true;
    for (uint32_t f = 0; ok && f < m_vecFilterOption.GetCount(); ++f) {
        int32_t count = 0;
        ok = qx_fs_CollectSeparators(m_vecFilterOption.GetAt(f), mine, &count);
        // At most 1023 texts fit: with 1000 collected, a filter adding 23 passes and one adding 24
        // fails.
        if (ok && total + count >= QX_MAX_SORTED_SEPARATORS)
            ok = false;
        if (ok) {
            // The copies now belong to collected. Those of a failing filter stay in mine and are
            // freed there, so each text has one owner.
            std::copy(mine, mine + count, collected + total);
            total += count;
        } else {
            FreeTexts(mine, count);
        }
    }
    char* normalised = ok ? qx_core_Strdup(defaultSeparators ? defaultSeparators : "") : nullptr;
    char** list = nullptr;
    if (normalised) {
        qx_SortUniqueSeparators(normalised);
        list = static_cast<char**>(qx_core_Calloc(static_cast<size_t>(total) + 1, sizeof(char*)));
    }
    if (!list) {
        std::free(normalised);
        FreeTexts(collected, total);
        return false;
    }
    std::sort(collected, collected + total, ByText);
    int32_t n = 0;
    list[n++] = normalised;
    for (int32_t i = 0; i < total; ++i) {
        // Sorting has made equal texts neighbours, so comparing with the last kept one finds every
        // repeat. While n is 1, that last one is the default, which the first test already covers.
        const bool repeat = std::strcmp(collected[i], normalised) == 0 ||
                            (n > 1 && std::strcmp(collected[i], list[n - 1]) == 0);
        if (repeat)
            std::free(collected[i]);
        else
            list[n++] = collected[i];
    }
    // The old list is replaced only once the new one is complete; a failure before this point
    // leaves it usable.
    freeSortedSeparators();
    m_ppSortedSeparators = list;
    m_iSortedSeparatorCount = n;
    return true;
}

bool CQxSScanOption::InitQxScanOption()
{
    const uint32_t count = m_vecFilterOption.GetCount();
    if (count == 0)
        QX_LOG(QX_LOG_ERROR, "FilterOptionList == NULL");
    _QxDFAScanOption dfa{QX_DFA_NOT_BUILT, 0};
    const bool ok = qx_core_ScanOption_compile(m_vecFilterOption.Data(), count, m_ppSortedSeparators,
                                               static_cast<uint32_t>(m_iSortedSeparatorCount), &m_pQxScanOption,
                                               &dfa);
    // Stored on failure too, because Prepare reads the build status to tell the node limit from
    // other failures.
    m_DfaOption = dfa;
    return ok && m_pQxScanOption;
}

// The order matters: the compile takes the separator list, so that is built first.
int32_t CQxSScanOption::Prepare(PrepareStep* failedStep)
{
    PrepareStep unused;
    PrepareStep& failed = failedStep ? *failedStep : unused;
    failed = PrepareStep::None;
    if (IsPrepared())
        return QX_RESULT_OK;
    QX_LOCK_SENTRY(sentry, QxESync_Mutex, 0, QxELockAct_Acquire);
    // Another thread may have finished while this one waited for the mutex; without the second
    // test its results would be rebuilt while already in use.
    if (IsPrepared())
        return QX_RESULT_OK;
    if (!BuildSortedSeperator("")) {
        failed = PrepareStep::Separators;
        return kPrepareFailed;
    }
    if (!InitQxScanOption()) {
        failed = PrepareStep::Compile;
        return m_DfaOption.m_DfaBuildStatus == QX_DFA_NODE_LIMIT ? kNodeLimitReached : kPrepareFailed;
    }
    if (!InitializeExportedFieldVect()) {
        failed = PrepareStep::ExportedFields;
        return kPrepareFailed;
    }
    if (!InitializeScanFlag()) {
        failed = PrepareStep::ScanFlag;
        return kPrepareFailed;
    }
    // Set last and with release order, which pairs with the acquire in IsPrepared: a thread that
    // sees the flag also sees everything built above.
    m_uiFlags.fetch_or(QX_SCAN_OPTION_PREPARED, std::memory_order_release);
    return QX_RESULT_OK;
}

// Clearing must not overlap a scan or lookup, since it frees what those use. Pointers are set to
// null and lists emptied, so a second call, such as the destructor's, does not free them again.
void CQxSScanOption::Clear()
{
    if (PolicyEngine) {
        Pravix::UninitPolicyEngine(PolicyEngine);
        PolicyEngine = nullptr;
    }
    qx_core_ScanOption_free(m_pQxScanOption);
    m_pQxScanOption = nullptr;
    freeOwnedRecords();
    m_mapIds.clear();
    m_uiFlags.store(0, std::memory_order_release);
    m_vecFilterOption.FreeAll();
    m_strName = "";
    m_strCharset = "";
    freeSortedSeparators();
}

void CQxSScanOption::freeOwnedRecords()
{
    std::lock_guard lock(m_ownedLock);
    // Only the record itself is freed. Its mpData is a holder that several records may share,
    // which is freed once, through the filter list or the surplus list.
    for (tagQxData* record : m_vecOwnedRecords)
        std::free(record);
    m_vecOwnedRecords.clear();
    for (tagQxSFilterOption* holder : m_vecSurplusHolders) {
        qx_fs_ReleaseFilterOption(holder);
        std::free(holder);
    }
    m_vecSurplusHolders.clear();
}

void CQxSScanOption::freeSortedSeparators()
{
    if (m_ppSortedSeparators) {
        FreeTexts(m_ppSortedSeparators, m_iSortedSeparatorCount);
        std::free(m_ppSortedSeparators);
    }
    m_ppSortedSeparators = nullptr;
    m_iSortedSeparatorCount = 0;
}

// ---- Separator texts of filters ----

bool qx_fs_ClearSeparator(char* text)
{
    if (!text)
        return false;
    text[0] = '\0';
    return true;
}

// Appends at *count, so a spam filter's imports share one array and one limit. On false, the
// copies made so far remain in out and the caller frees them using *count.
bool qx_fs_CollectSeparators(tagQxSFilterOption* holder, char** out, int32_t* count)
{
    if (!holder || !holder->pFilterStruc || !out || !count)
        return false;
    const uint32_t type = holder->eOptionType;
    if (type < QX_FS_OPTION_SIZE || type > QX_FS_OPTION_DLP3 ||
        qx_fs_GetRecordKind(holder->pFilterStruc) != qx_fs_KindOfOptionType(type))
        return false;
    switch (type) {
    case QX_FS_OPTION_SPAM: {
        auto* record = static_cast<tagQxSSpamFilter*>(holder->pFilterStruc);
        // A null import array fails here even when the import count is 0.
        if (!record->pImportedFilters)
            return false;
        for (int32_t i = 0; i < record->iImportedFilterCount; ++i) {
            if (!qx_fs_CollectSeparators(record->pImportedFilters[i], out, count))
                return false;
        }
        return true;
    }
    case QX_FS_OPTION_RIVAZIDI: {
        auto* record = static_cast<tagQxSRivazidiFilter*>(holder->pFilterStruc);
        // A null text makes its call return false, which fails the filter and leaves the texts
        // after it untouched.
        return qx_fs_ClearSeparator(record->fSubjectAnalysis.wtrSeparator) &&
               qx_fs_ClearSeparator(record->fContentAnalysis.wtrSeparator) &&
               qx_fs_ClearSeparator(record->fAttachAnalysis.wtrSeparator);
    }
    case QX_FS_OPTION_ATTACHMENT:
        return qx_fs_ClearSeparator(static_cast<tagQxSAttachmentFilter*>(holder->pFilterStruc)->fLexAnalysis.wtrSeparator);
    case QX_FS_OPTION_CONTENT: {
        char* text = static_cast<tagQxSContentFilter*>(holder->pFilterStruc)->fLexAnalysis.wtrSeparator;
        if (!text)
            return false;
        // Normalising before the copy lets texts that differ only in order or repeats, such as
        // ";," and ",;,", compare equal in BuildSortedSeperator and share one slot.
        qx_SortUniqueSeparators(text);
        return !*text || AppendCopy(text, out, count);
    }
    default:
        // Size and DLP filters have no separator text to add, which counts as success.
        return true;
    }
}

tagQxSRoot* CQxSScanOption::GetNativeSetting() const
{
    return qx_fs_MakeSettingRoot(m_vecFilterOption.Data(), m_vecFilterOption.GetCount());
}
