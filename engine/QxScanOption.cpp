/*
 * Turns a list of filter holders into what a scan needs: separator bit sets, a pattern manager,
 * two automata and, when compliance scanning is on, sorted DLP tables. A compile first releases
 * the earlier content, then collects patterns from the expression trees, builds the automata, and
 * only then picks the scan road and measures the longest matches from the finished tables. Each
 * step stores its result in the set as soon as it has one, so a failing step just returns false
 * and ReleaseCompiled frees whatever is there. Holders and their trees are borrowed and must
 * outlive the compiled content.
 */
#include "engine/QxScanOption.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>

#include "dlpresult/DlpTemplateList.h"
#include "engine/QxCoreAlloc.h"
#include "expr/QxExpTreeList.h"
#include "engine/QxLexer.h"
#include "int_common/src/BitArray.h"
#include "int_common/src/qxLog.h"
#include "kvaslex/DFA_LongestMatch.h"
#include "kvaslex/DFA_MultiStart.h"
#include "settings/GlobalVar.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_FilterStruc.h"

namespace {

// One bit for each value a byte can have, although MakeSeparatorSet sets none from 0x80 up.
constexpr uint64_t kSeparatorBits = 256;

// Frees what a compile made and returns the set to its uncompiled state;
// the override tables stay.
void ReleaseCompiled(QxScanOption* set)
{
    // After a compile that stopped midway the later slots are still NULL from the zeroed
    // allocation.
    if (set->ppSeparatorSets) {
        for (uint32_t i = 0; i < set->uiSeparatorCount; ++i)
            BitArray_Free(set->ppSeparatorSets[i]);
        std::free(set->ppSeparatorSets);
    }
    // The manager is embedded in the set and was initialised in place, so this frees its arrays
    // but not the manager itself.
    qx_core_RegExprMgr_free(&set->regExprMgr);
    set->regExprMgr = QxRegExprMgr{};
    qx_core_Lexer_free(set->pCaseInsensitiveLexer);
    qx_core_Lexer_free(set->pCaseSensitiveLexer);
    DFA_FreeMultiStart(set->pKeywordRoad);
    set->pKeywordRoad = nullptr;
    set->bRoadNeedsLeftBoundary = 0;
    set->bLeftBoundaryStartsOnly = 0;
    // Unbounded is the value for "not known", which stands until MeasureLongestMatches has run on
    // new tables.
    set->uiLongestMatch = kDfaUnboundedMatch;
    set->uiLongestCaseSensitiveMatch = kDfaUnboundedMatch;
    set->bSilentTokensOneByte = 0;
    std::free(set->piComplianceIds);
    std::free(set->pllTemplateIds);
    std::free(set->puiTemplateCounts);
    std::free(set->pllDictionaryIds);
    std::free(set->puiDictionaryCounts);
    // The count covers only names that were copied, so a partly filled table is released
    // correctly.
    for (uint32_t i = 0; i < set->uiTemplateNameCount; ++i)
        std::free(set->ppTemplateNames[i]);
    std::free(set->ppTemplateNames);

    // The holders belong to the scan option and the two default separator sets are global; those
    // pointers are dropped, not freed.
    set->ppFilters = nullptr;
    set->uiFilterCount = 0;
    set->ppSeparatorSets = nullptr;
    set->uiSeparatorCount = 0;
    set->pExtendedDefaultSeparators = nullptr;
    set->pDefaultSeparators = nullptr;
    set->pCaseInsensitiveLexer = nullptr;
    set->pCaseSensitiveLexer = nullptr;
    set->piComplianceIds = nullptr;
    set->uiComplianceIdCount = 0;
    set->pllTemplateIds = nullptr;
    set->puiTemplateCounts = nullptr;
    set->uiTemplateCount = 0;
    set->pllDictionaryIds = nullptr;
    set->puiDictionaryCounts = nullptr;
    set->uiDictionaryCount = 0;
    set->ppTemplateNames = nullptr;
    set->uiTemplateNameCount = 0;
}

// Bit 0 always; every byte of the text below 0x80.
BitArray* MakeSeparatorSet(const char* text)
{
    BitArray* bits = BitArray_Create(kSeparatorBits);
    if (!bits)
        return nullptr;
    BitArray_Set(bits, 0, 1);
    // Read as unsigned so that a byte such as 0xC3 compares as 195 and is skipped; as a negative
    // char it would pass the test below. The text ",;" sets bits 0, 44 and 59.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x80)
            BitArray_Set(bits, *p, 1);
    }
    return bits;
}

bool MakeSeparatorSets(QxScanOption* set, char** separators, uint32_t count)
{
    if (count && !separators)
        return false;
    set->ppSeparatorSets = static_cast<BitArray**>(qx_core_Calloc(count, sizeof(BitArray*)));
    if (!set->ppSeparatorSets)
        return false;
    // Set only once the array exists, because ReleaseCompiled uses it to walk the slots.
    set->uiSeparatorCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        // A missing text fails the whole compile. Sets made so far stay in their slots for
        // ReleaseCompiled.
        if (!separators[i])
            return false;
        set->ppSeparatorSets[i] = MakeSeparatorSet(separators[i]);
        if (!set->ppSeparatorSets[i])
            return false;
    }
    return true;
}

// The expression trees of a standard, attachment or content record.
const QxExpTreeSet* TreesOf(const tagQxSFilterOption* holder)
{
    const void* record = holder->pFilterStruc;
    // The casts rely on the option type alone, so the caller must have checked with
    // HasRecordOfItsType that the record matches it.
    switch (holder->eOptionType) {
    case QX_FS_OPTION_RIVAZIDI:
        return static_cast<const tagQxSRivazidiFilter*>(record)->pExpTreeSet;
    case QX_FS_OPTION_ATTACHMENT:
        return static_cast<const tagQxSAttachmentFilter*>(record)->pExpTreeSet;
    case QX_FS_OPTION_CONTENT:
        return static_cast<const tagQxSContentFilter*>(record)->pExpTreeSet;
    default:
        return nullptr;
    }
}

bool HasRecordOfItsType(const tagQxSFilterOption* holder)
{
    // Compares the kind found in the record with the kind its holder's type calls for, so a
    // mismatched pair is caught before any cast.
    return holder && holder->pFilterStruc &&
           qx_fs_GetRecordKind(holder->pFilterStruc) == qx_fs_KindOfOptionType(holder->eOptionType);
}

bool IsKeywordFilter(uint32_t optionType)
{
    // These are the types TreesOf has a case for. A type added only here would be collected
    // without error but yield no patterns.
    return optionType == QX_FS_OPTION_RIVAZIDI || optionType == QX_FS_OPTION_ATTACHMENT ||
           optionType == QX_FS_OPTION_CONTENT;
}

// Slots 0 to 3, each slot's trees in expression order.
bool CollectTrees(QxScanOption* set, const tagQxSFilterOption* holder)
{
    // A missing or mismatched record is an error, whereas a proper record without trees simply
    // adds no patterns.
    if (!HasRecordOfItsType(holder))
        return false;
    const QxExpTreeSet* trees = TreesOf(holder);
    if (!trees)
        return true;
    for (const QxExpTreeVec* vec : trees->slots) {
        if (!vec || !vec->trees)
            continue;
        for (uint32_t i = 0; i < vec->count; ++i) {
            if (!vec->trees[i])
                continue;
            // The node is left empty here; collectTree fills it in for each pattern of the tree.
            QxRegExprEntry context{vec->trees[i], nullptr};
            if (!qx_core_ScanOption_collectTree(set, &context))
                return false;
        }
    }
    return true;
}

// Sorted copies of a set or map; NULL with 0 when empty.
template <typename T>
bool StoreArray(const std::set<T>& from, T** out, uint32_t* count)
{
    if (from.empty())
        return true;
    *out = static_cast<T*>(qx_core_Calloc(from.size(), sizeof(T)));
    if (!*out)
        return false;
    // The count doubles as the write index, so it must be 0 on entry, as it is in a new or
    // released set.
    for (const T& value : from)
        (*out)[(*count)++] = value;
    return true;
}

bool StoreCounted(const std::map<int64_t, uint32_t>& from, int64_t** ids, uint32_t** counts, uint32_t* n)
{
    if (from.empty())
        return true;
    *ids = static_cast<int64_t*>(qx_core_Calloc(from.size(), sizeof(int64_t)));
    *counts = static_cast<uint32_t*>(qx_core_Calloc(from.size(), sizeof(uint32_t)));
    // If only one of the two allocations worked, its pointer is already in the set and
    // ReleaseCompiled frees it.
    if (!*ids || !*counts)
        return false;
    // Id and count are written at the same index, and the index moves on only after the count,
    // which keeps the two arrays parallel and in ascending id order.
    for (const auto& [id, count] : from) {
        (*ids)[*n] = id;
        (*counts)[(*n)++] = count;
    }
    return true;
}

// A missing or negative count asks for one match; repeats keep the larger.
void AddCounted(std::map<int64_t, uint32_t>& to, const int64_t* ids, const uint32_t* counts, int32_t n)
{
    if (!ids)
        return;
    for (int32_t i = 0; i < n; ++i) {
        // The count is read as signed: 0xFFFFFFFF becomes -1 and so asks for 1, as does a missing
        // array. An explicit 0 stays 0.
        const int32_t asked = counts ? static_cast<int32_t>(counts[i]) : -1;
        const uint32_t count = asked < 0 ? 1u : static_cast<uint32_t>(asked);
        // emplace leaves an existing entry alone and returns it: id 7 asked with 2 and later with
        // 5 ends at 5, and in the other order it stays 5.
        auto [at, added] = to.emplace(ids[i], count);
        if (!added && at->second < count)
            at->second = count;
    }
}

bool GatherDlpTables(QxScanOption* set)
{
    // Everything is gathered in ordered containers first, which removes repeats across filters and
    // gives the stored arrays their ascending order.
    std::set<int32_t> ids;
    std::map<int64_t, uint32_t> templates;
    std::map<int64_t, uint32_t> dictionaries;
    std::set<std::string> names;
    // The containers throw when memory runs out; here that becomes the false return the rest of
    // the compile uses.
    try {
        for (uint32_t f = 0; f < set->uiFilterCount; ++f) {
            const tagQxSFilterOption* holder = set->ppFilters[f];
            // A malformed holder is passed over here, while pattern collection fails on a
            // malformed keyword or spam filter.
            if (!HasRecordOfItsType(holder))
                continue;
            if (holder->eOptionType == QX_FS_OPTION_DLP) {
                const auto* record = static_cast<const tagQxSDLPFilter*>(holder->pFilterStruc);
                for (int32_t i = 0; record->pDlpIds && i < record->iDlpIdCount; ++i)
                    ids.insert(static_cast<int32_t>(record->pDlpIds[i]));
                AddCounted(templates, record->pTemplateIds, record->pTemplateCounts, record->iTemplateCount);
                AddCounted(dictionaries, record->pDictionaryIds, record->pDictionaryCounts,
                           record->iDictionaryCount);
            } else if (holder->eOptionType == QX_FS_OPTION_DLP2 || holder->eOptionType == QX_FS_OPTION_DLP3) {
                const char* list = holder->eOptionType == QX_FS_OPTION_DLP2
                                       ? static_cast<const tagQxSDLPFilter2*>(holder->pFilterStruc)
                                             ->strTemplatesNeedToScan
                                       : static_cast<const tagQxSDLPFilter3*>(holder->pFilterStruc)
                                             ->strTemplatesNeedToScan;
                if (!list)
                    continue;
                std::set<std::string> pieces;
                ConvertTemplateListToSet(list, pieces);
                // merge moves over the names not yet present; repeats stay behind in pieces and go
                // away with it.
                names.merge(pieces);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Ids take precedence: as soon as one DLP filter supplied a compliance, template or dictionary
    // id, the template names gathered from the other two kinds are not stored.
    if (!ids.empty() || !templates.empty() || !dictionaries.empty()) {
        return StoreArray(ids, &set->piComplianceIds, &set->uiComplianceIdCount) &&
               StoreCounted(templates, &set->pllTemplateIds, &set->puiTemplateCounts, &set->uiTemplateCount) &&
               StoreCounted(dictionaries, &set->pllDictionaryIds, &set->puiDictionaryCounts,
                            &set->uiDictionaryCount);
    }
    if (names.empty())
        return true;
    set->ppTemplateNames = static_cast<char**>(qx_core_Calloc(names.size(), sizeof(char*)));
    if (!set->ppTemplateNames)
        return false;
    for (const std::string& name : names) {
        char* copy = qx_core_Strdup(name.c_str());
        if (!copy)
            return false;
        // Counted one by one, so that after a failed copy the set knows exactly how many names to
        // free.
        set->ppTemplateNames[set->uiTemplateNameCount++] = copy;
    }
    return true;
}

// The per-set decision between the fast road and the reference driver,
// logged at level 60. A set the fast road cannot serve is scanned as before.
void ChooseKeywordRoad(QxScanOption* set)
{
    const QxLexer* lexer = set->pCaseInsensitiveLexer;
    // Without an accept table nothing is chosen, and the set keeps the reset values: no road and
    // no boundary shortcut.
    if (!lexer || !lexer->tables.pAcceptTable)
        return;
    // Also what windowed scans need (MeasureLongestMatches).
    set->bSilentTokensOneByte = DFA_SilentTokensAreOneByte(lexer->tables) ? 1 : 0;
    // Ids the automaton reports: its rules and those of its accept records.
    bool allNeedLeft = set->regExprMgr.flags != nullptr;
    // The largest id + 1, which is also the number of words in the flag table, so it bounds both
    // loops below.
    const uint32_t lists = qx_core_ScanOption_listCount(set);
    // Rule numbers outside the flag table are passed over; one rule inside it without the
    // left-boundary flag settles the answer.
    for (int64_t id = lexer->lowId; allNeedLeft && id <= lexer->highId; ++id)
        if (id >= 0 && id < lists && !(set->regExprMgr.flags[id] & QX_EXP_FLAG_WORD_START))
            allNeedLeft = false;
    // The id lists end with 0. Unlike above, an id beyond the flag table counts as needing no
    // boundary, which rules out the shortcut.
    for (uint32_t i = 0; allNeedLeft && i < lexer->count; ++i)
        for (const uint32_t* ids = lexer->records[i]->ids; allNeedLeft && *ids; ++ids)
            if (*ids >= lists || !(set->regExprMgr.flags[*ids] & QX_EXP_FLAG_WORD_START))
                allNeedLeft = false;
    set->bRoadNeedsLeftBoundary = allNeedLeft ? 1 : 0;

    const char* reason = nullptr;
    // Line-end rules (1 to 3) of a state without ids record nothing.
    const auto ignored = [](uint32_t state, uint32_t rule, void* context) {
        return rule < 4 && !qx_core_Lexer_findExtraPatterns(static_cast<const QxLexer*>(context), state);
    };
    // The callback's context is a plain void pointer, so const is cast away to pass the lexer and
    // put back inside the callback.
    set->pKeywordRoad = DFA_BuildMultiStart(lexer->tables, &reason, ignored, const_cast<QxLexer*>(lexer));
    if (!set->pKeywordRoad) {
        // Having no fast road is not an error. Starts may be limited to left boundaries only if
        // both conditions hold: every reported id needs one and silent tokens are one byte long.
        set->bLeftBoundaryStartsOnly = allNeedLeft && set->bSilentTokensOneByte ? 1 : 0;
        QX_LOG(QX_LOG_TRACE, "keyword scan road: the reference driver (%s; left-boundary starts only: %u)",
               reason ? reason : "", static_cast<unsigned>(set->bLeftBoundaryStartsOnly));
        return;
    }
    QX_LOG(QX_LOG_TRACE,
           "keyword scan road: multi-start automaton (%u states over %u DFA states, depth %u, left-boundary "
           "starts only: %u)",
           set->pKeywordRoad->stateCount, set->pKeywordRoad->dfaStates, set->pKeywordRoad->maxDepth,
           static_cast<unsigned>(set->bRoadNeedsLeftBoundary));
}

// Once per compile, so that scanning a long text costs nothing extra;
// after ChooseKeywordRoad, which finds whether silent tokens are one byte.
void MeasureLongestMatches(QxScanOption* set)
{
    const QxLexer* cis = set->pCaseInsensitiveLexer;
    const QxLexer* cs = set->pCaseSensitiveLexer;
    // Both lengths then stay unbounded, as the release or the constructor left them.
    if (!cis || !cis->tables.pAcceptTable)
        return;
    set->uiLongestMatch = DFA_LongestMatch(cis->tables);
    // A set without case-sensitive patterns never runs that automaton.
    set->uiLongestCaseSensitiveMatch = cs && cs->tables.pAcceptTable ? DFA_LongestMatch(cs->tables) : 0;
    QX_LOG(QX_LOG_TRACE, "longest match: %u bytes, case-sensitive %u (%u: unbounded)", set->uiLongestMatch,
           set->uiLongestCaseSensitiveMatch, kDfaUnboundedMatch);
}

bool Compile(QxScanOption* set, tagQxSFilterOption** filters, uint32_t filterCount, char** separators,
             uint32_t separatorCount, _QxDFAScanOption* dfaOption, bool compliance)
{
    // Stored before anything else because collectFilter checks its index against this count and
    // reads the holder from this array. The set must be new or released, since the pointers below
    // are overwritten without being freed.
    set->ppFilters = filters;
    set->uiFilterCount = filterCount;
    set->pCaseInsensitiveLexer = qx_core_Lexer_alloc();
    set->pCaseSensitiveLexer = qx_core_Lexer_alloc();
    if (!set->pCaseInsensitiveLexer || !set->pCaseSensitiveLexer)
        return false;
    if (!MakeSeparatorSets(set, separators, separatorCount))
        return false;
    set->pExtendedDefaultSeparators = GetExtendedDefaultSeparatorSet();
    set->pDefaultSeparators = GetDefaultSeparatorSet();
    // Initialising in place can fail only when the first block of records can't be allocated.
    if (!qx_core_RegExprMgr_init(&set->regExprMgr))
        return false;
    for (uint32_t i = 0; i < filterCount; ++i) {
        QxRegExprEntry context{nullptr, nullptr};
        if (!qx_core_ScanOption_collectFilter(set, &context, i))
            return false;
    }
    // A set without patterns is valid: it keeps two lexers without built tables and skips both
    // this step and the tuning after it.
    if (set->regExprMgr.count > 0 &&
        !qx_core_RegExprMgr_makeDFATables(&set->regExprMgr, set->pCaseInsensitiveLexer, set->pCaseSensitiveLexer,
                                          dfaOption))
        return false;
    // Runs after the tables are made, since the road and the lengths are derived from them and
    // from the flags by pattern id.
    if (set->regExprMgr.count > 0) {
        ChooseKeywordRoad(set);
        MeasureLongestMatches(set);
    }
    // With compliance scanning off, the DLP tables stay empty and the compile still succeeds.
    return !compliance || GatherDlpTables(set);
}

}  // namespace

// Being noexcept, a NULL from here makes the new expression yield NULL without running the
// constructor, which is how qx_core_ScanOption_alloc reports a lack of memory.
void* QxScanOption::operator new(size_t bytes) noexcept
{
    return qx_core_Malloc(bytes);
}

void QxScanOption::operator delete(void* block) noexcept
{
    std::free(block);
}

QxScanOption* qx_core_ScanOption_alloc()
{
    return new QxScanOption();
}

bool qx_core_ScanOption_compile(tagQxSFilterOption** filters, uint32_t filterCount, char** separators,
                                uint32_t separatorCount, QxScanOption** out, _QxDFAScanOption* dfaOption)
{
    if (!out)
        return false;
    const bool compliance = GetOptionBool("DLP_EnableComplianceScan", false, nullptr);
    QxScanOption* set = *out;
    // Released before the filters are checked, so calling with NULL filters empties an existing
    // set and returns false.
    if (set)
        ReleaseCompiled(set);
    if (!filters)
        return false;
    // Remembers who made the set, because success and failure treat a new set and an existing one
    // differently.
    const bool allocated = !set;
    if (allocated) {
        set = qx_core_ScanOption_alloc();
        if (!set)
            return false;
    }
    if (Compile(set, filters, filterCount, separators, separatorCount, dfaOption, compliance)) {
        // An existing set stays where it is: option setters read the
        // pointer while the first section compiles.
        if (allocated)
            *out = set;
        return true;
    }
    // A new set is freed whole. An existing one loses just its compiled content, so the caller's
    // pointer and the overrides stay valid.
    if (allocated) {
        qx_core_ScanOption_free(set);
        *out = nullptr;
    } else {
        ReleaseCompiled(set);
    }
    return false;
}

void qx_core_ScanOption_free(QxScanOption* set)
{
    if (!set)
        return;
    ReleaseCompiled(set);
    // Goes through the class's operator delete, which pairs with its operator new; a global delete
    // would not.
    delete set;
}

bool qx_core_ScanOption_collectFilter(QxScanOption* set, QxRegExprEntry* context, uint32_t filterIndex)
{
    if (!set || !context || filterIndex >= set->uiFilterCount)
        return false;
    const tagQxSFilterOption* holder = set->ppFilters[filterIndex];
    if (!holder)
        return false;
    // Spam filters have no trees of their own here; their patterns come from the keyword filters
    // they import.
    if (holder->eOptionType == QX_FS_OPTION_SPAM) {
        if (!HasRecordOfItsType(holder))
            return false;
        return qx_core_ScanOption_collectSpamFilter(set, static_cast<const tagQxSSpamFilter*>(holder->pFilterStruc));
    }
    // Other filter types carry no patterns, which is success and not an error.
    if (!IsKeywordFilter(holder->eOptionType))
        return true;
    return CollectTrees(set, holder);
}

bool qx_core_ScanOption_collectSpamFilter(QxScanOption* set, const tagQxSSpamFilter* spam)
{
    if (!set || !spam)
        return false;
    // A zero or negative count needs no array and collects nothing.
    if (spam->iImportedFilterCount > 0 && !spam->pImportedFilters)
        return false;
    for (int32_t i = 0; i < spam->iImportedFilterCount; ++i) {
        const tagQxSFilterOption* imported = spam->pImportedFilters[i];
        if (!imported)
            return false;
        // Imported filters of other types are skipped, a nested spam filter included, so the
        // collection never goes deeper than one level.
        if (IsKeywordFilter(imported->eOptionType) && !CollectTrees(set, imported))
            return false;
    }
    return true;
}

bool qx_core_ScanOption_collectTree(QxScanOption* set, QxRegExprEntry* context)
{
    if (!set || !context || !context->tree)
        return false;
    QxExpTree* tree = context->tree;
    for (uint32_t i = 0; i < tree->count; ++i) {
        if (!tree->nodes[i].pattern)
            continue;
        // The record keeps this pointer into the tree's node array, so the array must neither move
        // nor be freed while the compiled set is in use.
        context->node = &tree->nodes[i];
        // Records added before a failure stay in the manager; the failing compile releases them.
        if (!qx_core_RegExprMgr_addEntry(&set->regExprMgr, context))
            return false;
    }
    return true;
}

uint32_t qx_core_ScanOption_listCount(const QxScanOption* set)
{
    if (!set || set->regExprMgr.count == 0)
        return 0;
    // Right only once the id view is sorted: a largest id of 12 gives 13 lists, 0 to 12. With
    // patterns but no views yet the result is 1.
    return qx_core_RegExprMgr_maxPatternId(&set->regExprMgr) + 1;
}

bool NoComplianceFilterScansAttachment(const QxScanOption* compiled)
{
    if (!compiled || !compiled->ppFilters)
        return true;
    for (uint32_t i = 0; i < compiled->uiFilterCount; ++i) {
        const tagQxSFilterOption* holder = compiled->ppFilters[i];
        // Only the first DLP kind is looked at. Null holders, holders without a record and other
        // types, DLP2 and DLP3 among them, don't affect the answer.
        if (!holder || holder->eOptionType != QX_FS_OPTION_DLP || !holder->pFilterStruc)
            continue;
        // One filter that scans attachments decides the result, so the loop stops there.
        if (static_cast<const tagQxSDLPFilter*>(holder->pFilterStruc)->fScanPart.bScanAttachment)
            return false;
    }
    return true;
}
