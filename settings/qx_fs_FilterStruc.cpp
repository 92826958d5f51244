/*
 * Turns plain settings into heap-allocated filter records and takes such records apart again.
 * NewRecord supplies a zero-filled record stamped with its kind, helpers then fill in the scan
 * part, expression lists and numbers, and expression trees, where the kind has them, are built
 * last from the filled record. When a step fails, the later steps are skipped and the partly
 * filled record goes to the release for its kind. That works because pointers not yet set are
 * still null. A release compares the stored kind first and frees only on a match. The records own
 * copies of the texts and arrays they are given, and no state is shared between calls.
 */
#include "settings/qx_fs_FilterStruc.h"

#include <cstdlib>
#include <cstring>

#include "settings/qx_fs_ExpTrees.h"
#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "expr/qx_fs_Alloc.h"
#include "settings/qx_fs_DataTypeConfig.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_TabList.h"

namespace {

// Copied to the heap for each record, because the releases pass strSignature to free.
constexpr char kSignature[] = "Qdrx";

constexpr uint32_t kScanBody = 0x1;
constexpr uint32_t kScanAllHeaders = 0x40000000;
// The four named-field bits 0x2, 0x4, 0x8 and 0x10 (together 0x1E) plus kScanOtherPart. The mask
// is used both to test whether some header is wanted and as the bits that kScanAllHeaders expands
// to.
constexpr uint32_t kScanNamedHeaders = 0x8000001E;
constexpr uint32_t kScanOtherPart = 0x80000000;
constexpr uint32_t kAttachContent = 0x1;
constexpr uint32_t kAttachHeadInfo = 0x2;

// The host's signed flag bytes are kept as given, widened with their sign.
uint32_t Widen(signed char c)
{
    // A byte of 1 stays 1 and a byte of -1 becomes 0xFFFFFFFF, so a nonzero flag stays nonzero and
    // zero stays zero.
    return static_cast<uint32_t>(static_cast<int32_t>(c));
}

// T must have fBasicInfo as its head. The zero fill matters as much as the allocation: a release
// can then run on a record at any stage of building, since free accepts null and the list loops
// see a count of 0.
template <typename T>
T* NewRecord(uint32_t kind, const tagQxUuidStruc& id)
{
    auto* record = static_cast<T*>(qx_fs_Calloc(1, sizeof(T)));
    if (!record)
        return nullptr;
    record->fBasicInfo.strSignature = qx_fs_Strdup(kSignature);
    if (!record->fBasicInfo.strSignature) {
        // Plain free is enough here, as the record owns nothing else yet.
        std::free(record);
        return nullptr;
    }
    // The kind has to be in place before a builder can fail, because a release refuses a record of
    // another kind and would leave it allocated.
    record->fBasicInfo.eFilterType = kind;
    record->fBasicInfo.eUUID = id;
    return record;
}

template <typename T>
bool IsKind(const T* record, uint32_t kind)
{
    return record->fBasicInfo.eFilterType == kind;
}

// A zero-filled list of n entries; each entry can then be filled in turn and
// the whole list freed at any point.
bool NewFieldList(tagQxSFieldList& list, int n)
{
    // No entries is a success that leaves the list as it was, so a zero-filled list stays null
    // with count 0.
    if (n <= 0)
        return true;
    list.entries = static_cast<tagQxSNameEntry*>(qx_fs_Calloc(static_cast<size_t>(n), sizeof(tagQxSNameEntry)));
    if (!list.entries)
        return false;
    // The count covers all n entries before they are filled. FreeFieldList may then walk the
    // unfilled ones, whose pointers are null.
    list.count = n;
    return true;
}

void FreeFieldList(tagQxSFieldList& list)
{
    if (list.entries) {
        for (int32_t i = 0; i < list.count; ++i)
            qx_fs_FreeNameEntry(list.entries[i]);
        std::free(list.entries);
    }
    // Clearing pointer and count together makes a second call on the same list harmless.
    list = {};
}

// Name, flag and at most one item.
bool SetEntry(tagQxSNameEntry& entry, const char* name, size_t nameLength, uint32_t enable, const char* item)
{
    // A failure here or below leaves the entry partly filled. Nothing is undone in this function;
    // the caller frees the whole list.
    entry.szVecName = qx_fs_Strndup(name, nameLength);
    if (!entry.szVecName)
        return false;
    entry.bEnableVecName = enable;
    if (!item)
        return true;
    entry.items = static_cast<char**>(qx_fs_Calloc(1, sizeof(char*)));
    if (!entry.items)
        return false;
    // Set before the text is copied. If the copy fails, the single item is null and
    // qx_fs_FreeNameEntry still frees the items block.
    entry.count = 1;
    entry.items[0] = qx_fs_Strdup(item);
    return entry.items[0] != nullptr;
}

// For whole NUL-terminated names. The overload with a length serves pieces cut out of a longer
// text.
bool SetEntry(tagQxSNameEntry& entry, const char* name, uint32_t enable, const char* item)
{
    return SetEntry(entry, name, std::strlen(name), enable, item);
}

void FreeExpressionList(tagQxSExpressionList& list)
{
    if (list.entries) {
        for (int32_t i = 0; i < list.count; ++i)
            std::free(list.entries[i].op_wtrExpression);
        std::free(list.entries);
    }
    list = {};
}

void FreeSynonyms(QxSynonymList& list)
{
    if (list.entries) {
        for (int32_t i = 0; i < list.count; ++i) {
            // This list holds pointers to separately allocated entries, unlike the field and
            // expression lists, which store entries in place. The entry itself must therefore be
            // freed too, and null slots are skipped.
            tagQxSSynonymEntry* entry = list.entries[i];
            if (!entry)
                continue;
            std::free(entry->szVecName);
            if (entry->items) {
                for (int32_t k = 0; k < entry->count; ++k)
                    std::free(entry->items[k]);
                std::free(entry->items);
            }
            std::free(entry->szSynonymExpression);
            std::free(entry);
        }
        std::free(list.entries);
    }
    list = {};
}

void FreeDataTypeConfig(tagQxSDataTypeConfig& config)
{
    qx_fs_FreeNameEntry(config.vec_strSubformat);
    qx_fs_FreeTypeEntry(config.vec_uiSubformatId);
    qx_fs_FreeNameEntry(config.vec_strSubformat_inOLE);
    qx_fs_FreeTypeEntry(config.vec_uiSubformatId_inOLE);
}

// Works in two passes over the same conditions: the first counts the header fields so the list can
// be allocated once at its exact size, the second fills it through next. A change to one pass must
// be made in the other as well, or entries are left empty or written past the end.
bool BuildScanPart(tagQxSScanPart& part, uint32_t flag, const char* otherPart, uint32_t att, bool dlp)
{
    part.bScanBody = (flag & kScanBody) ? 1 : 0;
    // Expanding the flag here lets the code below treat "all" like separately chosen fields. For
    // 0x40000000 the flag becomes 0xC000001E, which selects the four named fields and the pieces
    // of otherPart. The body bit is not in the mask, so body scanning is not switched on by this.
    if (flag & kScanAllHeaders)
        flag |= kScanNamedHeaders;
    // Depends on the flag alone, not on the list: 0x80000000 with an empty otherPart turns header
    // scanning on with no exported fields.
    part.bScanHeader = (flag & kScanNamedHeaders) ? 1 : 0;
    part.bScanAttachment = (att & kAttachContent) ? 1 : 0;
    part.bScanAttachHeadInfo = (att & kAttachHeadInfo) ? 1 : 0;

    static constexpr struct {
        uint32_t bit;
        const char* name;
    } kNamed[] = {{0x2, "Subject"}, {0x4, "From"}, {0x8, "To"}, {0x10, "Cc"}};
    const bool withOthers = (flag & kScanOtherPart) && otherPart && *otherPart;
    // With flag 0x80000006 and an otherPart of "X-A", TAB, "X-B", the two pieces plus Subject and
    // From give n = 4, stored in the order Subject, From, X-A, X-B.
    int n = withOthers ? qx_fs_CountTabPieces(otherPart) : 0;
    for (const auto& named : kNamed)
        if (flag & named.bit)
            ++n;

    tagQxSFieldList& fields = part.f_map_strExportedFields;
    bool ok = NewFieldList(fields, n);
    int next = 0;
    // Testing ok first keeps entries from being touched after a failed allocation. When n is 0 the
    // list is null, but then no named bit is set and nothing is written.
    for (const auto& named : kNamed)
        if (ok && (flag & named.bit))
            ok = SetEntry(fields.entries[next++], named.name, 1, nullptr);
    if (ok && withOthers)
        ok = qx_fs_ForEachTabPiece(otherPart, [&](const char* piece, size_t length) {
            return SetEntry(fields.entries[next++], piece, length, 1, nullptr);
        });

    if (ok && (att & kAttachHeadInfo)) {
        tagQxSFieldList& attach = part.f_map_strAttachFields;
        ok = NewFieldList(attach, 2);
        // The two forms carry the same field and parameter differently. The DLP form joins them
        // into one enabled name without items; the other form has a disabled field name with the
        // parameter as its item.
        if (ok && dlp)
            ok = SetEntry(attach.entries[0], "content-type/name", 1, nullptr) &&
                 SetEntry(attach.entries[1], "content-disposition/filename", 1, nullptr);
        else if (ok)
            ok = SetEntry(attach.entries[0], "content-type", 0, "name") &&
                 SetEntry(attach.entries[1], "content-disposition", 0, "filename");
    }
    // Only the lists are undone; the flags set above remain. FreeFieldList leaves both lists
    // empty, so a later release of the whole record does not free them twice.
    if (!ok) {
        FreeFieldList(part.f_map_strExportedFields);
        FreeFieldList(part.f_map_strAttachFields);
    }
    return ok;
}

// The analyses of the attachment and standard kinds share these values.
bool SetPlainAnalysisValues(tagQxSLexAnalysis& analysis)
{
    analysis.uiNearness = 10;
    analysis.uiOccurrence = 5;
    // A heap copy is needed even for this constant, since qx_fs_FreeLexAnalysis frees the
    // separator.
    analysis.wtrSeparator = qx_fs_Strdup("");
    return analysis.wtrSeparator != nullptr;
}

bool BuildAttachmentAnalysis(tagQxSLexAnalysis& analysis, signed char scanContentType, const char* expressions)
{
    // The case flag is 0, so attachment expressions are not case-sensitive.
    if (!qx_fs_BuildExpressionList(analysis, 0, expressions))
        return false;
    // The threshold acts as an in-use mark, not a count: three expressions give 1, no expressions
    // give 0. It has to follow the list building, which sets the count.
    analysis.uiSearchThreshold = analysis.f_vecExpression.count > 0 ? 1 : 0;
    return SetPlainAnalysisValues(analysis) &&
           qx_fs_InitAttachFields(analysis.fScanPart, true, scanContentType != 0);
}

// Common body of both attachment builders. They differ only in how the data type configuration is
// filled, which fillConfig does; it returns false on failure, like the other steps.
template <typename FillConfig>
tagQxSAttachmentFilter* ComposeAttachment(const tagQxUuidStruc& id, uint16_t detectOptions,
                                          signed char scanContentType, const char* expressions,
                                          signed char strip, FillConfig&& fillConfig)
{
    auto* record = NewRecord<tagQxSAttachmentFilter>(QX_FS_KIND_ATTACHMENT, id);
    if (!record)
        return nullptr;
    record->eDetectOptions = detectOptions;
    bool ok = BuildAttachmentAnalysis(record->fLexAnalysis, scanContentType, expressions) &&
              fillConfig(record->fDataTypeConfig);
    if (ok) {
        record->bStripWhenTrigger = Widen(strip);
        // The tree builder reports success as 0, opposite to the bool helpers. It runs last so
        // that it receives a completely filled record.
        ok = qx_fs_BuildAttachmentExpTrees(record) == 0;
    }
    if (!ok) {
        qx_fs_FreeAttachmentFilterStruc(record);
        return nullptr;
    }
    return record;
}

// Shared by the DLP2 and DLP3 kinds, whose records have the same fields but different types. The
// kind and release passed in must belong together: a release that expects another kind returns
// false and the half-built record stays allocated.
template <typename T>
T* ComposeDlpTemplates(uint32_t kind, const tagQxUuidStruc& id, uint32_t scanFlag, const char* otherPart,
                       uint32_t attPartParm, const char* templates, int scanCondition, bool (*release)(T*))
{
    if (!otherPart || !templates)
        return nullptr;
    T* record = NewRecord<T>(kind, id);
    if (!record)
        return nullptr;
    bool ok = qx_fs_BuildDlpScanPart(record->fScanPart, scanFlag, otherPart, attPartParm);
    if (ok) {
        record->strTemplatesNeedToScan = qx_fs_Strdup(templates);
        ok = record->strTemplatesNeedToScan != nullptr;
    }
    if (!ok) {
        release(record);
        return nullptr;
    }
    // Set after the steps that can fail. A negative condition keeps its bit pattern, so -1 is
    // stored as 0xFFFFFFFF. The uiAction field is not set and keeps the zero from allocation.
    record->uiScanCondition = static_cast<uint32_t>(scanCondition);
    return record;
}

// The elements are copied as raw bytes, so T must be a plain type such as an integer. The count
// must be positive, because a negative one would turn into a huge size_t;
// qx_fs_ComposeDLPFilterStruc checks this before calling.
template <typename T>
void* CopyArray(const T* from, int32_t count)
{
    void* to = qx_fs_Calloc(static_cast<size_t>(count), sizeof(T));
    if (to)
        std::memcpy(to, from, static_cast<size_t>(count) * sizeof(T));
    return to;
}

template <typename T>
bool FreeDlpTemplates(T* record, uint32_t kind)
{
    if (!record)
        return true;
    // DLP2 and DLP3 records look alike in memory, so the stored kind is what tells them apart
    // here.
    if (!IsKind(record, kind))
        return false;
    std::free(record->fBasicInfo.strSignature);
    qx_fs_FreeScanPart(record->fScanPart);
    std::free(record->strTemplatesNeedToScan);
    std::free(record);
    return true;
}

}  // namespace

// Works for any record type because fBasicInfo is the first member, which puts it at the record's
// own address. A new record type must keep that layout.
uint32_t qx_fs_GetRecordKind(const void* record)
{
    return record ? static_cast<const tagQxSBasicInfo*>(record)->eFilterType : 0;
}

// ---- Parts ----

void qx_fs_FreeNameEntry(tagQxSNameEntry& entry)
{
    std::free(entry.szVecName);
    if (entry.items) {
        for (int32_t i = 0; i < entry.count; ++i)
            std::free(entry.items[i]);
        std::free(entry.items);
    }
    // Resetting the entry lets it be reused or freed again without touching the old pointers.
    entry = {};
}

// The items are numbers in one block, so there is no per-item free as in qx_fs_FreeNameEntry.
void qx_fs_FreeTypeEntry(tagQxSTypeEntry& entry)
{
    std::free(entry.szVecName);
    std::free(entry.items);
    entry = {};
}

void qx_fs_FreeScanPart(tagQxSScanPart& part)
{
    FreeFieldList(part.f_map_strExportedFields);
    FreeFieldList(part.f_map_strAttachFields);
    part = {};
}

void qx_fs_FreeLexAnalysis(tagQxSLexAnalysis& analysis)
{
    FreeExpressionList(analysis.f_vecExpression);
    std::free(analysis.wtrSeparator);
    qx_fs_FreeScanPart(analysis.fScanPart);
    FreeSynonyms(analysis.f_map_wtrSynonyms);
    // The nested helpers have already cleared their own parts; this also clears the separator
    // pointer and the numbers.
    analysis = {};
}

bool qx_fs_BuildExpressionList(tagQxSLexAnalysis& analysis, signed char caseFlag, const char* text)
{
    const int n = qx_fs_CountTabPieces(text);
    // A text without pieces succeeds and leaves the analysis as it was.
    if (n == 0)
        return true;
    // The list is built in a local and attached only when complete, so the analysis never holds a
    // partial list from this function.
    tagQxSExpressionList list{};
    list.entries = static_cast<tagQxSExpression*>(qx_fs_Calloc(static_cast<size_t>(n), sizeof(tagQxSExpression)));
    if (!list.entries)
        return false;
    list.count = n;
    int next = 0;
    const bool ok = qx_fs_ForEachTabPiece(text, [&](const char* piece, size_t length) {
        // The slots were counted by qx_fs_CountTabPieces, so the walk must visit the same number
        // of pieces for next to stay within the array.
        tagQxSExpression& e = list.entries[next++];
        e.bEnable = 1;
        e.bCaseSensitive = Widen(caseFlag);
        e.bEnableSynonym = 0;
        e.uiWeight = 1;
        e.op_wtrExpression = qx_fs_Strndup(piece, length);
        return e.op_wtrExpression != nullptr;
    });
    if (!ok) {
        FreeExpressionList(list);
        return false;
    }
    // The previous list is overwritten, not freed, so the analysis must come in without
    // expressions. Both expression builders share this rule.
    analysis.f_vecExpression = list;
    return true;
}

bool qx_fs_CopyExpVecParm(tagQxSLexAnalysis& analysis, const tagQxExpVecParm* parm)
{
    // A missing or empty input means no expressions and counts as success, which is why the
    // content builder does not check the pointer itself.
    if (!parm || parm->count <= 0)
        return true;
    if (!parm->entries)
        return false;
    tagQxSExpressionList list{};
    list.entries =
        static_cast<tagQxSExpression*>(qx_fs_Calloc(static_cast<size_t>(parm->count), sizeof(tagQxSExpression)));
    if (!list.entries)
        return false;
    list.count = parm->count;
    for (int32_t i = 0; i < parm->count; ++i) {
        const tagQxExpParm& from = parm->entries[i];
        tagQxSExpression& e = list.entries[i];
        // Disabled expressions are copied too, so the list keeps the count and order of the host's
        // array.
        e.bEnable = Widen(from.EnableExpress);
        e.bCaseSensitive = Widen(from.CaseSensitive);
        e.bEnableSynonym = Widen(from.EnableSynonym);
        e.uiWeight = from.Weight;
        e.op_wtrExpression = qx_fs_Strdup(from.Expression);
        // One failed copy rejects the whole list. The entries after it are still zero-filled, so
        // freeing all of them is fine.
        if (!e.op_wtrExpression) {
            FreeExpressionList(list);
            return false;
        }
    }
    analysis.f_vecExpression = list;
    return true;
}

bool qx_fs_BuildScanPart(tagQxSScanPart& part, uint32_t ScanFlag, const char* OtherPart, uint32_t AttPartParm)
{
    return BuildScanPart(part, ScanFlag, OtherPart, AttPartParm, false);
}

// Differs from qx_fs_BuildScanPart only in the attachment fields it writes when AttPartParm has
// bit 2.
bool qx_fs_BuildDlpScanPart(tagQxSScanPart& part, uint32_t ScanFlag, const char* OtherPart, uint32_t AttPartParm)
{
    return BuildScanPart(part, ScanFlag, OtherPart, AttPartParm, true);
}

// Sets all four scan flags, so header, body and attachment content scanning end up off whatever
// they were before. withItems turns on attachment header scanning and adds the parameter names
// together; contentTypeEnabled affects the first entry only. The attachment field list must be
// empty on entry, because a new one replaces it.
bool qx_fs_InitAttachFields(tagQxSScanPart& part, bool withItems, bool contentTypeEnabled)
{
    part.bScanHeader = 0;
    part.bScanBody = 0;
    part.bScanAttachment = 0;
    part.bScanAttachHeadInfo = withItems ? 1 : 0;
    tagQxSFieldList& attach = part.f_map_strAttachFields;
    const bool ok = NewFieldList(attach, 2) &&
                    SetEntry(attach.entries[0], "content-type", contentTypeEnabled ? 1 : 0,
                             withItems ? "name" : nullptr) &&
                    SetEntry(attach.entries[1], "content-disposition", 0, withItems ? "filename" : nullptr);
    if (!ok)
        FreeFieldList(attach);
    return ok;
}

// ---- Builders ----

tagQxSContentFilter* qx_fs_ComposeContentFilterStruc(const tagQxUuidStruc& id, uint32_t ScanFlag,
                                                     const char* OtherPart, uint32_t AttPartParm,
                                                     const char* Separator, const tagQxExpVecParm* expressions,
                                                     uint32_t Nearness, uint32_t Occurrence,
                                                     uint32_t SearchThreshold, signed char StripWhenTrigger)
{
    // Both texts are required even when the flags do not use them; an empty text is accepted.
    if (!OtherPart || !Separator)
        return nullptr;
    auto* record = NewRecord<tagQxSContentFilter>(QX_FS_KIND_CONTENT, id);
    if (!record)
        return nullptr;
    tagQxSLexAnalysis& analysis = record->fLexAnalysis;
    bool ok = qx_fs_BuildScanPart(analysis.fScanPart, ScanFlag, OtherPart, AttPartParm) &&
              qx_fs_CopyExpVecParm(analysis, expressions);
    if (ok) {
        analysis.wtrSeparator = qx_fs_Strdup(Separator);
        ok = analysis.wtrSeparator != nullptr;
    }
    if (ok) {
        analysis.uiNearness = Nearness;
        analysis.uiOccurrence = Occurrence;
        analysis.uiSearchThreshold = SearchThreshold;
        record->bStripWhenTrigger = Widen(StripWhenTrigger);
        // The limits and the strip flag are stored first, so the tree builder sees them along with
        // the expressions and separator.
        ok = qx_fs_BuildContentExpTrees(record) == 0;
    }
    if (!ok) {
        // This point is also reached before the trees exist, so the release then runs with
        // pExpTreeSet still null.
        qx_fs_FreeContentFilterStruc(record);
        return nullptr;
    }
    return record;
}

tagQxSAttachmentFilter* qx_fs_ComposeAttachmentFilterStruc(const tagQxUuidStruc& id, uint16_t DetectOptions,
                                                           uint16_t PartOption, const int* fileTypes,
                                                           int FileTypeNo, signed char ScanContentType,
                                                           const char* Expressions, signed char StripWhenTrigger)
{
    // A null array is accepted when the number of types is zero or negative.
    if (FileTypeNo > 0 && !fileTypes)
        return nullptr;
    // The lambda captures the arguments by reference, which holds because ComposeAttachment calls
    // it before returning and does not keep it.
    return ComposeAttachment(id, DetectOptions, ScanContentType, Expressions, StripWhenTrigger,
                             [&](tagQxSDataTypeConfig& config) {
                                 return qx_fs_BuildDataTypeConfigByType(config, PartOption, fileTypes, FileTypeNo);
                             });
}

tagQxSAttachmentFilter* qx_fs_ComposeAttachmentFilterStruc(const tagQxUuidStruc& id, uint16_t DetectOptions,
                                                           uint16_t PartOption, const char* FileExt,
                                                           uint16_t PartOption_inOLE, const char* FileExt_inOLE,
                                                           signed char ScanContentType, const char* Expressions,
                                                           signed char StripWhenTrigger)
{
    // Same path as the overload by file type, but the configuration comes from two extension
    // lists, the second for the _inOLE half.
    return ComposeAttachment(id, DetectOptions, ScanContentType, Expressions, StripWhenTrigger,
                             [&](tagQxSDataTypeConfig& config) {
                                 return qx_fs_BuildDataTypeConfigByExt(config, PartOption, FileExt,
                                                                       PartOption_inOLE, FileExt_inOLE);
                             });
}

tagQxSRivazidiFilter* qx_fs_ComposeRivazidiFilterStruc(const tagQxUuidStruc& id, uint16_t EnableThreshold,
                                                       uint16_t Compare, uint32_t Threshold,
                                                       signed char subjectCase, const char* subjectExpressions,
                                                       signed char subjectEnable, signed char bodyCase,
                                                       const char* bodyExpressions, signed char bodyEnable,
                                                       signed char fileNameCase, const char* fileNameExpressions,
                                                       signed char fileNameEnable)
{
    // All three texts must be present, also for parts whose enable byte is 0.
    if (!subjectExpressions || !bodyExpressions || !fileNameExpressions)
        return nullptr;
    auto* record = NewRecord<tagQxSRivazidiFilter>(QX_FS_KIND_RIVAZIDI, id);
    if (!record)
        return nullptr;

    tagQxSLexAnalysis& subject = record->fSubjectAnalysis;
    bool ok = qx_fs_BuildExpressionList(subject, subjectCase, subjectExpressions) &&
              SetPlainAnalysisValues(subject);
    if (ok) {
        // The enable byte drives both the threshold and the scan flag. With 0, the expressions and
        // the Subject field are still built and stored, but the two values are 0.
        subject.uiSearchThreshold = Widen(subjectEnable);
        subject.fScanPart.bScanHeader = Widen(subjectEnable);
        tagQxSFieldList& fields = subject.fScanPart.f_map_strExportedFields;
        ok = NewFieldList(fields, 1) && SetEntry(fields.entries[0], "Subject", 1, nullptr);
    }

    tagQxSLexAnalysis& body = record->fContentAnalysis;
    // Starting with ok skips this block after an earlier failure, so the single exit below handles
    // all three analyses.
    ok = ok && qx_fs_BuildExpressionList(body, bodyCase, bodyExpressions) && SetPlainAnalysisValues(body);
    if (ok) {
        body.uiSearchThreshold = Widen(bodyEnable);
        body.fScanPart.bScanBody = Widen(bodyEnable);
    }

    tagQxSLexAnalysis& fileName = record->fAttachAnalysis;
    // The enable byte decides here whether the parameter names exist at all: with 0, both entries
    // have no items and attachment header scanning is off. The content-type entry is disabled in
    // either case.
    ok = ok && qx_fs_BuildExpressionList(fileName, fileNameCase, fileNameExpressions) &&
         SetPlainAnalysisValues(fileName) && qx_fs_InitAttachFields(fileName.fScanPart, fileNameEnable != 0, false);
    if (ok) {
        fileName.uiSearchThreshold = Widen(fileNameEnable);
        // The values follow the member order of the struct: enable, compare, threshold. The 16-bit
        // arguments widen to 32 bits without loss.
        record->fSizeThreshold = {EnableThreshold, Compare, Threshold};
        ok = qx_fs_BuildRivazidiExpTrees(record) == 0;
    }
    if (!ok) {
        qx_fs_FreeRivazidiFilterStruc(record);
        return nullptr;
    }
    return record;
}

tagQxSSizeFilter* qx_fs_ComposeSizeFilterStruc(const tagQxUuidStruc& id, uint16_t SizeOption,
                                               const char* timeRestriction, uint16_t Compare, uint32_t Threshold,
                                               signed char StripWhenTrigger)
{
    if (!timeRestriction)
        return nullptr;
    auto* record = NewRecord<tagQxSSizeFilter>(QX_FS_KIND_SIZE, id);
    if (!record)
        return nullptr;
    record->eSizeOptions = SizeOption;
    record->strTimeRestriction = qx_fs_Strdup(timeRestriction);
    if (!record->strTimeRestriction) {
        qx_fs_FreeSizeFilterStruc(record);
        return nullptr;
    }
    // The threshold is enabled unconditionally, whereas the three-analysis builder takes that
    // switch from its caller.
    record->fSizeThreshold = {1, Compare, Threshold};
    record->bStripWhenTrigger = Widen(StripWhenTrigger);
    // No result is examined, so once the time restriction is copied the size builder returns a
    // record.
    qx_fs_BuildSizeExpTrees(record);
    return record;
}

tagQxSSpamFilter* qx_fs_ComposeSpamFilterStruc(const tagQxUuidStruc& id, QxSpamDBOption option,
                                               const char* importPath)
{
    auto* record = NewRecord<tagQxSSpamFilter>(QX_FS_KIND_SPAM, id);
    if (!record)
        return nullptr;
    // Provided gives 1 here and 0 for the content scan, ProvidedContentScan gives 1 and 1, and
    // other options give 0 and 0.
    record->bEnableKorvelProvided = (option == QxSpamDB_Provided || option == QxSpamDB_ProvidedContentScan) ? 1 : 0;
    record->bEnableContentScan = option == QxSpamDB_ProvidedContentScan ? 1 : 0;
    // The path is kept only for an import. Other options, or a null path, store an empty copy, so
    // a finished record has a non-null path.
    record->strImportPath = qx_fs_Strdup(option == QxSpamDB_Import && importPath ? importPath : "");
    if (!record->strImportPath) {
        qx_fs_FreeSpamFilterStruc(record);
        return nullptr;
    }
    // Runs for every option that is not one of the two provided ones. The loader receives only the
    // record, so the path and flags must be stored beforehand.
    if (!record->bEnableKorvelProvided) {
        bool loaded = false;
        try {
            loaded = qx_fs_LoadImportedFile(record);
        } catch (const CQxError& err) {
            // The host learns why the import failed (missing file, unusable
            // package) instead of a lack of memory.
            qx_fs_FreeSpamFilterStruc(record);
            QX_LOG_QXERROR(err);
            // Rethrows the caught exception itself, so the caller gets the original error. The
            // record is released by then and cannot be used.
            throw;
        }
        // The loader also answers false when there is nothing to load, so such an import yields
        // null just like a failed one.
        if (!loaded) {
            qx_fs_FreeSpamFilterStruc(record);
            return nullptr;
        }
    }
    return record;
}

tagQxSDLPFilter* qx_fs_ComposeDLPFilterStruc(const tagQxUuidStruc& id, uint32_t ScanFlag, const char* OtherPart,
                                             uint32_t AttPartParm, const uint32_t* dlpIds, int32_t dlpIdCount,
                                             const int64_t* templateIds, const uint32_t* templateCounts,
                                             int32_t templateCount, int flag)
{
    // Negative counts are rejected up front, as they are later converted to size_t for allocation.
    if (!OtherPart || dlpIdCount < 0 || templateCount < 0)
        return nullptr;
    auto* record = NewRecord<tagQxSDLPFilter>(QX_FS_KIND_DLP, id);
    if (!record)
        return nullptr;
    bool ok = qx_fs_BuildDlpScanPart(record->fScanPart, ScanFlag, OtherPart, AttPartParm);
    // A zero count or a null array is not an error: the record keeps a null array and count 0. The
    // template ids below follow the same rule.
    if (ok && dlpIdCount >= 1 && dlpIds) {
        record->pDlpIds = static_cast<uint32_t*>(CopyArray(dlpIds, dlpIdCount));
        ok = record->pDlpIds != nullptr;
        // The count is stored only with its array, so the two agree even on the failure path.
        record->iDlpIdCount = ok ? dlpIdCount : 0;
    }
    if (ok && templateCount >= 1 && templateIds) {
        record->pTemplateIds = static_cast<int64_t*>(CopyArray(templateIds, templateCount));
        record->pTemplateCounts =
            static_cast<uint32_t*>(qx_fs_Calloc(static_cast<size_t>(templateCount), sizeof(uint32_t)));
        // Both blocks are requested before either is checked. If just one was obtained, it already
        // sits in the record and the release frees it.
        ok = record->pTemplateIds && record->pTemplateCounts;
        if (ok) {
            // Without a count array each template counts once: ids 7 and 9 get the counts 1 and 1.
            for (int32_t i = 0; i < templateCount; ++i)
                record->pTemplateCounts[i] = templateCounts ? templateCounts[i] : 1;
            record->iTemplateCount = templateCount;
        }
    }
    if (!ok) {
        qx_fs_FreeDLPFilterStruc(record);
        return nullptr;
    }
    record->uiFlag = static_cast<uint32_t>(flag);
    return record;
}

tagQxSDLPFilter2* qx_fs_ComposeDLPFilter2Struc(const tagQxUuidStruc& id, uint32_t ScanFlag, const char* OtherPart,
                                               uint32_t AttPartParm, const char* TemplatesNeedToScan,
                                               int ScanCondition)
{
    return ComposeDlpTemplates<tagQxSDLPFilter2>(QX_FS_KIND_DLP2, id, ScanFlag, OtherPart, AttPartParm,
                                                 TemplatesNeedToScan, ScanCondition, qx_fs_FreeDLPFilter2Struc);
}

tagQxSDLPFilter3* qx_fs_ComposeDLPFilter3Struc(const tagQxUuidStruc& id, uint32_t ScanFlag, const char* OtherPart,
                                               uint32_t AttPartParm, const char* TemplatesNeedToScan,
                                               int ScanCondition)
{
    return ComposeDlpTemplates<tagQxSDLPFilter3>(QX_FS_KIND_DLP3, id, ScanFlag, OtherPart, AttPartParm,
                                                 TemplatesNeedToScan, ScanCondition, qx_fs_FreeDLPFilter3Struc);
}

// ---- Releases ----

bool qx_fs_FreeContentFilterStruc(tagQxSContentFilter* record)
{
    if (!record)
        return true;
    if (!IsKind(record, QX_FS_KIND_CONTENT))
        return false;
    // The trees go first, while the record they were built from is still whole; the same order is
    // used for the other kinds with a tree release.
    qx_fs_FreeContentExpTrees(record);
    std::free(record->fBasicInfo.strSignature);
    qx_fs_FreeLexAnalysis(record->fLexAnalysis);
    std::free(record);
    return true;
}

bool qx_fs_FreeAttachmentFilterStruc(tagQxSAttachmentFilter* record)
{
    if (!record)
        return true;
    if (!IsKind(record, QX_FS_KIND_ATTACHMENT))
        return false;
    qx_fs_FreeAttachmentExpTrees(record);
    std::free(record->fBasicInfo.strSignature);
    qx_fs_FreeLexAnalysis(record->fLexAnalysis);
    FreeDataTypeConfig(record->fDataTypeConfig);
    std::free(record);
    return true;
}

bool qx_fs_FreeRivazidiFilterStruc(tagQxSRivazidiFilter* record)
{
    if (!record)
        return true;
    if (!IsKind(record, QX_FS_KIND_RIVAZIDI))
        return false;
    // One call covers the trees of all three analyses, since they hang on the record's single
    // pExpTreeSet.
    qx_fs_FreeRivazidiExpTrees(record);
    std::free(record->fBasicInfo.strSignature);
    qx_fs_FreeLexAnalysis(record->fSubjectAnalysis);
    qx_fs_FreeLexAnalysis(record->fContentAnalysis);
    qx_fs_FreeLexAnalysis(record->fAttachAnalysis);
    std::free(record);
    return true;
}

bool qx_fs_FreeSizeFilterStruc(tagQxSSizeFilter* record)
{
    if (!record)
        return true;
    if (!IsKind(record, QX_FS_KIND_SIZE))
        return false;
    qx_fs_FreeSizeExpTrees(record);
    std::free(record->fBasicInfo.strSignature);
    std::free(record->strTimeRestriction);
    std::free(record);
    return true;
}

bool qx_fs_FreeSpamFilterStruc(tagQxSSpamFilter* record)
{
    if (!record)
        return true;
    if (!IsKind(record, QX_FS_KIND_SPAM))
        return false;
    std::free(record->fBasicInfo.strSignature);
    std::free(record->strImportPath);
    if (record->pImportedFilters) {
        // Stops at the first null slot as well as at the count, so an array filled only in part
        // can be released. Each option needs two steps: its contents are released by the call,
        // then its own block is freed.
        for (int32_t i = 0; i < record->iImportedFilterCount && record->pImportedFilters[i]; ++i) {
            qx_fs_ReleaseFilterOption(record->pImportedFilters[i]);
            std::free(record->pImportedFilters[i]);
        }
        std::free(record->pImportedFilters);
    }
    std::free(record);
    return true;
}

bool qx_fs_FreeDLPFilterStruc(tagQxSDLPFilter* record)
{
    if (!record)
        return true;
    if (!IsKind(record, QX_FS_KIND_DLP))
        return false;
    std::free(record->fBasicInfo.strSignature);
    qx_fs_FreeScanPart(record->fScanPart);
    std::free(record->pDlpIds);
    std::free(record->pTemplateIds);
    std::free(record->pTemplateCounts);
    // The DLP builder in this file does not set the dictionary arrays, so for its records these
    // are null and free does nothing.
    std::free(record->pDictionaryIds);
    std::free(record->pDictionaryCounts);
    std::free(record);
    return true;
}

bool qx_fs_FreeDLPFilter2Struc(tagQxSDLPFilter2* record)
{
    return FreeDlpTemplates(record, QX_FS_KIND_DLP2);
}

bool qx_fs_FreeDLPFilter3Struc(tagQxSDLPFilter3* record)
{
    return FreeDlpTemplates(record, QX_FS_KIND_DLP3);
}
