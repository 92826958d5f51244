/*
 * Builds, reads back, checks and releases filter holders: a record of one filter kind together
 * with its id, name, charset and a summary of what the scan must supply. The Compose functions
 * share one template that makes the id first, then the record, then the summary, and undoes
 * everything on failure. The Extract functions check the record's type, gather text copies in a
 * TextOutputs object and write the plain values only after the texts have succeeded. The option
 * type stored in the holder selects the record kind, and that kind selects the matching cast,
 * summary and release function.
 */
#include "settings/qx_fs_FilterHolder.h"

#include <cstdlib>
#include <cstring>

#include "settings/qx_fs_ExpTrees.h"
#include "int_common/src/QxError.h"
#include "expr/qx_fs_Alloc.h"
#include "settings/qx_fs_DataTypeConfig.h"
#include "settings/qx_fs_FilterOption.h"

namespace {

constexpr uint32_t kNoMemory = 5;

// Only the enable flag counts, not the text, so an enabled but blank expression still makes the
// list active for the summaries. A missing array counts as no expression.
bool HasEnabledExpression(const tagQxSLexAnalysis& analysis)
{
    const tagQxSExpressionList& list = analysis.f_vecExpression;
    for (int32_t i = 0; list.entries && i < list.count; ++i)
        if (list.entries[i].bEnable)
            return true;
    return false;
}

// Starts the four summary outputs at zero; false when one is missing.
bool StartSummary(uint32_t* flags, uint8_t* whole, uint64_t* size, uint8_t* attach)
{
    // All four pointers are checked before the first write, so a false leaves the given outputs
    // untouched.
    if (!flags || !whole || !size || !attach)
        return false;
    *flags = 0;
    *whole = 0;
    *size = 0;
    *attach = 0;
    return true;
}

// The flag and the size are set together, so that a reader of either one sees the same demand for
// the full message.
void NeedWholeMessage(uint8_t* whole, uint64_t* size)
{
    *whole = 1;
    *size = QX_FS_NEED_ALL;
}

// What a content or DLP scan part asks of the scan.
void ScanPartSummary(const tagQxSScanPart& part, uint32_t* flags, uint8_t* whole, uint64_t* size, uint8_t* attach)
{
    // Asking for the header is not enough: without at least one exported field there is nothing to
    // look at, and the flag stays off.
    if (part.bScanHeader && part.f_map_strExportedFields.count > 0)
        *flags |= QX_FS_SCAN_HEADER;
    if (part.bScanBody)
        *flags |= QX_FS_SCAN_BODY;
    // The whole message is needed as soon as attachment heads are wanted, even with no attachment
    // field listed; only the scan flag depends on the fields.
    if (part.bScanAttachHeadInfo) {
        NeedWholeMessage(whole, size);
        if (part.f_map_strAttachFields.count > 0)
            *flags |= QX_FS_SCAN_ATTACH_HEAD_INFO;
    }
    // This is the only part that also asks for attachment content, on top of the whole message.
    if (part.bScanAttachment) {
        NeedWholeMessage(whole, size);
        *attach = 1;
        *flags |= QX_FS_SCAN_ATTACH_CONTENT;
    }
}

// The enable field must be exactly 1; another nonzero value does not count as enabled here.
bool TypeEntryInUse(const tagQxSTypeEntry& entry)
{
    return entry.bEnableVecName == 1 && entry.count > 0;
}

// Writes straight into the holder's summary fields. The kind must match the real type of the
// record, because the casts check nothing; the Fill functions compare the kind stored in the
// record once more and return false on a mismatch, which makes Compose fail.
bool FillSummary(uint32_t kind, const void* record, tagQxSFilterOption& h)
{
    uint32_t* f = &h.uiScanFlags;
    uint8_t* w = &h.bNeedWholeMessage;
    uint64_t* s = &h.ullNeedSize;
    uint8_t* a = &h.bNeedAttachContent;
    switch (kind) {
    case QX_FS_KIND_CONTENT:
        return FillContentScanSummary(static_cast<const tagQxSContentFilter*>(record), f, w, s, a);
    case QX_FS_KIND_ATTACHMENT:
        return FillAttachmentScanSummary(static_cast<const tagQxSAttachmentFilter*>(record), f, w, s, a);
    case QX_FS_KIND_RIVAZIDI:
        return FillRivazidiScanSummary(static_cast<const tagQxSRivazidiFilter*>(record), f, w, s, a);
    case QX_FS_KIND_SIZE:
        return FillSizeScanSummary(static_cast<const tagQxSSizeFilter*>(record), f, w, s, a);
    case QX_FS_KIND_SPAM:
        return FillSpamScanSummary(static_cast<const tagQxSSpamFilter*>(record), f, w, s, a);
    default:
        return true;  // the DLP kinds keep a zero summary
    }
}

// Picks the release function that fits the record's layout. An unknown kind returns false and
// frees nothing, since the layout behind the pointer cannot be told.
bool ReleaseRecord(uint32_t kind, void* record)
{
    switch (kind) {
    case QX_FS_KIND_CONTENT:
        return qx_fs_FreeContentFilterStruc(static_cast<tagQxSContentFilter*>(record));
    case QX_FS_KIND_ATTACHMENT:
        return qx_fs_FreeAttachmentFilterStruc(static_cast<tagQxSAttachmentFilter*>(record));
    case QX_FS_KIND_RIVAZIDI:
        return qx_fs_FreeRivazidiFilterStruc(static_cast<tagQxSRivazidiFilter*>(record));
    case QX_FS_KIND_SIZE:
        return qx_fs_FreeSizeFilterStruc(static_cast<tagQxSSizeFilter*>(record));
    case QX_FS_KIND_SPAM:
        return qx_fs_FreeSpamFilterStruc(static_cast<tagQxSSpamFilter*>(record));
    case QX_FS_KIND_DLP:
        return qx_fs_FreeDLPFilterStruc(static_cast<tagQxSDLPFilter*>(record));
    case QX_FS_KIND_DLP2:
        return qx_fs_FreeDLPFilter2Struc(static_cast<tagQxSDLPFilter2*>(record));
    case QX_FS_KIND_DLP3:
        return qx_fs_FreeDLPFilter3Struc(static_cast<tagQxSDLPFilter3*>(record));
    default:
        return false;
    }
}

// The steps every compose shares; build makes the record from the new id and
// may throw, which frees the holder on the way out.
template <typename Build>
tagQxSFilterOption* Compose(uint32_t optionType, const char* charset, const char* filterName, Build&& build)
{
    if (!charset || !filterName)
        return nullptr;
    // Zero filling matters: the summary of the DLP kinds is not written later and has to read as
    // zero.
    auto* holder = static_cast<tagQxSFilterOption*>(qx_fs_Calloc(1, sizeof(tagQxSFilterOption)));
    if (!holder)
        return nullptr;
    // The id must exist before build runs, because the record is composed with it.
    if (!qx_CreateUuid(reinterpret_cast<uint8_t*>(&holder->fUUID))) {
        std::free(holder);
        return nullptr;
    }
    void* record = nullptr;
    try {
        record = build(holder->fUUID);
    } catch (...) {
        // No record was returned when build throws, so the holder is all there is to free before
        // the exception goes on to the caller.
        std::free(holder);
        throw;
    }
    const uint32_t kind = qx_fs_KindOfOptionType(optionType);
    // The summary is taken from the finished record. A record that cannot be summarized is dropped
    // and the caller gets NULL.
    if (record && FillSummary(kind, record, *holder)) {
        holder->strFilterName = qx_fs_Strdup(filterName);
        holder->strCharset = qx_fs_Strdup(charset);
        // The type and the record pointer are stored only when both texts exist, and from then on
        // the holder owns the record.
        if (holder->strFilterName && holder->strCharset) {
            holder->eOptionType = optionType;
            holder->pFilterStruc = record;
            return holder;
        }
        // One of the two copies may have succeeded; freeing the other, a NULL, does nothing.
        std::free(holder->strFilterName);
        std::free(holder->strCharset);
    }
    // Reached when the record, the summary or a text failed. The kind comes from the option type,
    // as the holder's own type field has not been set yet.
    ReleaseRecord(kind, record);
    std::free(holder);
    return nullptr;
}

// The record of the holder when it is of the expected option type and kind.
template <typename T>
T* RecordOf(const tagQxSFilterOption* holder, uint32_t optionType)
{
    // The holder's option type and the kind read from the record must both agree with what the
    // caller expects, because the cast below is unchecked. A holder with the right type but a
    // record of another kind gives NULL.
    if (!holder || holder->eOptionType != optionType || !holder->pFilterStruc)
        return nullptr;
    if (qx_fs_GetRecordKind(holder->pFilterStruc) != qx_fs_KindOfOptionType(optionType))
        return nullptr;
    return static_cast<T*>(holder->pFilterStruc);
}

// Lets an extract function refuse a missing output before it copies or writes anything, so such a
// call returns false without side effects.
template <typename... P>
bool AllGiven(P*... outputs)
{
    return ((outputs != nullptr) && ...);
}

// The text outputs of one extract, written together once all are made; on
// failure every text made is freed, every text output set to NULL and
// CQxError 5 thrown.
class TextOutputs {
public:
    // value is a new block or NULL; made tells whether a NULL means no memory.
    void Add(char** out, char* value, bool made)
    {
        // Ownership of value passes to this object until Write hands it out or Throw frees it.
        // Failure is only remembered, so a caller can add all its texts in a row and test once at
        // the end.
        slots[count++] = {out, value};
        if (!made)
            failed = true;
    }
    void Copy(char** out, const char* text)
    {
        char* copy = qx_fs_Strdup(text);
        // A NULL text yields a NULL output without counting as a failure; a NULL copy of a real
        // text means no memory.
        Add(out, copy, copy || !text);
    }
    bool Ok() const { return !failed; }
    [[noreturn]] void Throw()
    {
        // Works only on the outputs added so far. An extract function therefore adds all its texts
        // before it lets this run, and sets its other pointer outputs to NULL itself.
        for (int i = 0; i < count; ++i) {
            std::free(slots[i].value);
            *slots[i].out = nullptr;
        }
        QX_THROW(kNoMemory);
    }
    void Write()
    {
        // Tested before the first output is written, so the caller receives either all texts or
        // none.
        if (failed)
            Throw();
        for (int i = 0; i < count; ++i)
            *slots[i].out = slots[i].value;
    }

private:
    struct Slot {
        char** out;
        char* value;
    };
    // There is room for eight texts and Add relies on its callers to stay within that; the extract
    // functions here add at most five.
    Slot slots[8] = {};
    int count = 0;
    bool failed = false;
};

// An empty list gives a NULL output with made set to true, so it is not mistaken for a failed
// allocation.
void AddJoined(TextOutputs& texts, char** out, const tagQxSExpressionList& list)
{
    char* joined = nullptr;
    const bool made = qx_fs_JoinExpressions(list, &joined);
    texts.Add(out, joined, made);
}

// Narrows a 32-bit record flag to the host's byte form by keeping the low eight bits: 1 stays 1,
// and 0x101 also gives 1.
signed char LowByte(uint32_t value)
{
    return static_cast<signed char>(value & 0xFF);
}

// Keeps the low sixteen bits for the host's short option fields: 0x10002 gives 2.
uint16_t Low16(uint32_t value)
{
    return static_cast<uint16_t>(value & 0xFFFF);
}

// Reads the content type setting back from the attachment field list: the low byte of the enable
// flag of the first field called "content-type", or 0 when there is none. The comparison is case
// sensitive, so another spelling is not found.
signed char ContentTypeFlag(const tagQxSScanPart& part)
{
    const tagQxSFieldList& fields = part.f_map_strAttachFields;
    for (int32_t i = 0; fields.entries && i < fields.count; ++i)
        if (fields.entries[i].szVecName && std::strcmp(fields.entries[i].szVecName, "content-type") == 0)
            return LowByte(fields.entries[i].bEnableVecName);
    return 0;
}

// Assembled byte by byte, so the value is the same on every host byte order: 01 02 00 00 gives
// 0x0201, or 513. Widening before the shift keeps the top byte out of the sign bit of an int.
uint32_t LoadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The bytes 34 12 give 0x1234.
uint16_t LoadLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

// Links the type stored in a holder to the kind stored in a record. An unknown type gives 0, which
// qx_fs_ReleaseFilterOption takes as a reason to refuse the holder.
uint32_t qx_fs_KindOfOptionType(uint32_t optionType)
{
    switch (optionType) {
    case QX_FS_OPTION_SIZE:
        return QX_FS_KIND_SIZE;
    case QX_FS_OPTION_SPAM:
        return QX_FS_KIND_SPAM;
    case QX_FS_OPTION_RIVAZIDI:
        return QX_FS_KIND_RIVAZIDI;
    case QX_FS_OPTION_ATTACHMENT:
        return QX_FS_KIND_ATTACHMENT;
    case QX_FS_OPTION_CONTENT:
        return QX_FS_KIND_CONTENT;
    case QX_FS_OPTION_DLP:
        return QX_FS_KIND_DLP;
    case QX_FS_OPTION_DLP2:
        return QX_FS_KIND_DLP2;
    case QX_FS_OPTION_DLP3:
        return QX_FS_KIND_DLP3;
    default:
        return 0;
    }
}

// ---- Compose ----

tagQxSFilterOption* qx_fs_ComposeSizeFilterOption(const char* charset, const char* filterName, uint16_t SizeOption,
                                                  const char* TimeRestriction, uint16_t Compare,
                                                  uint32_t Threshold, signed char StripWhenTrigger)
{
    // The time restriction is parsed into a local string that has to outlive the compose call
    // below, which reads its data.
    return Compose(QX_FS_OPTION_SIZE, charset, filterName, [&](const tagQxUuidStruc& id) -> void* {
        cString stored;
        try {
            qx_fs_ParseTimeRestriction(stored, TimeRestriction);
        } catch (const CQxError&) {
            // A restriction that does not parse becomes a NULL record, so the caller sees a NULL
            // holder and no CQxError. Exceptions of other types pass through Compose, which frees
            // the holder first.
            return nullptr;
        }
        return qx_fs_ComposeSizeFilterStruc(id, SizeOption, stored.data, Compare, Threshold, StripWhenTrigger);
    });
}

tagQxSFilterOption* qx_fs_ComposeSpamFilterOption(const char* charset, const char* filterName,
                                                  QxSpamDBOption option, const char* importPath)
{
    // The record's summary is merged from the filters it imports, so this compose also fails when
    // FillSpamScanSummary rejects one of them.
    return Compose(QX_FS_OPTION_SPAM, charset, filterName, [&](const tagQxUuidStruc& id) -> void* {
        return qx_fs_ComposeSpamFilterStruc(id, option, importPath);
    });
}

tagQxSFilterOption* qx_fs_ComposeRivazidiFilterOption(const char* charset, const char* filterName,
                                                      uint16_t EnableThreshold, uint16_t Compare,
                                                      uint32_t Threshold, signed char subjectCase,
                                                      const char* subjectExpressions, signed char subjectEnable,
                                                      signed char bodyCase, const char* bodyExpressions,
                                                      signed char bodyEnable, signed char fileNameCase,
                                                      const char* fileNameExpressions, signed char fileNameEnable)
{
    // The three groups of case flag, expressions and enable flag are passed in the order subject,
    // body, file name, the order in which the extract function returns them.
    return Compose(QX_FS_OPTION_RIVAZIDI, charset, filterName, [&](const tagQxUuidStruc& id) -> void* {
        return qx_fs_ComposeRivazidiFilterStruc(id, EnableThreshold, Compare, Threshold, subjectCase,
                                                subjectExpressions, subjectEnable, bodyCase, bodyExpressions,
                                                bodyEnable, fileNameCase, fileNameExpressions, fileNameEnable);
    });
}

tagQxSFilterOption* qx_fs_ComposeAttachmentFilterOption(const char* charset, const char* filterName,
                                                        uint16_t DetectOptions, uint16_t PartOption,
                                                        const int* fileTypes, int FileTypeNo,
                                                        signed char ScanContentType, const char* Expressions,
                                                        signed char StripWhenTrigger)
{
    // Uses the overload that takes numeric file types. The option type is the same as for the
    // extension form below, so the holder does not tell which of the two made it.
    return Compose(QX_FS_OPTION_ATTACHMENT, charset, filterName, [&](const tagQxUuidStruc& id) -> void* {
        return qx_fs_ComposeAttachmentFilterStruc(id, DetectOptions, PartOption, fileTypes, FileTypeNo,
                                                  ScanContentType, Expressions, StripWhenTrigger);
    });
}

tagQxSFilterOption* qx_fs_ComposeAttachmentFilterOption_ByFileExt(const char* charset, const char* filterName,
                                                                  uint16_t DetectOptions, uint16_t PartOption,
                                                                  const char* FileExt, uint16_t PartOption_inOLE,
                                                                  const char* FileExt_inOLE,
                                                                  signed char ScanContentType,
                                                                  const char* Expressions,
                                                                  signed char StripWhenTrigger)
{
    // Uses the overload that takes extension lists, one for the attachments themselves and one for
    // files inside OLE data, each with its own part option.
    return Compose(QX_FS_OPTION_ATTACHMENT, charset, filterName, [&](const tagQxUuidStruc& id) -> void* {
        return qx_fs_ComposeAttachmentFilterStruc(id, DetectOptions, PartOption, FileExt, PartOption_inOLE,
                                                  FileExt_inOLE, ScanContentType, Expressions, StripWhenTrigger);
    });
}

tagQxSFilterOption* qx_fs_ComposeContentFilterOption(const char* charset, const char* filterName,
                                                     uint32_t ScanFlag, const char* OtherPart,
                                                     uint32_t AttPartParm, const char* Separator,
                                                     const tagQxExpVecParm* expressions, uint32_t Nearness,
                                                     uint32_t Occurrence, uint32_t SearchThreshold,
                                                     signed char StripWhenTrigger)
{
    // When the search threshold is 0 or no expression is enabled, the holder is still made but its
    // summary asks for nothing; see FillContentScanSummary.
    return Compose(QX_FS_OPTION_CONTENT, charset, filterName, [&](const tagQxUuidStruc& id) -> void* {
        return qx_fs_ComposeContentFilterStruc(id, ScanFlag, OtherPart, AttPartParm, Separator, expressions,
                                               Nearness, Occurrence, SearchThreshold, StripWhenTrigger);
    });
}

tagQxSFilterOption* qx_fs_ComposeDLPFilterOption(const char* charset, const char* filterName, uint32_t ScanFlag,
                                                 const char* OtherPart, uint32_t AttPartParm,
                                                 const uint32_t* dlpIds, int32_t dlpIdCount,
                                                 const int64_t* templateIds, const uint32_t* templateCounts,
                                                 int32_t templateCount, int flag)
{
    // The holder's summary stays zero for this and the next two kinds, because FillSummary has no
    // case for them.
    return Compose(QX_FS_OPTION_DLP, charset, filterName, [&](const tagQxUuidStruc& id) -> void* {
        return qx_fs_ComposeDLPFilterStruc(id, ScanFlag, OtherPart, AttPartParm, dlpIds, dlpIdCount, templateIds,
                                           templateCounts, templateCount, flag);
    });
}

tagQxSFilterOption* qx_fs_ComposeDLPFilter2Option(const char* charset, const char* filterName, uint32_t ScanFlag,
                                                  const char* OtherPart, uint32_t AttPartParm,
                                                  const char* TemplatesNeedToScan, int ScanCondition)
{
    // Takes the same arguments as the DLP3 form below; the option type and the record builder
    // differ, and they must be changed together, or the record would later be summarized and
    // released as the wrong kind.
    return Compose(QX_FS_OPTION_DLP2, charset, filterName, [&](const tagQxUuidStruc& id) -> void* {
        return qx_fs_ComposeDLPFilter2Struc(id, ScanFlag, OtherPart, AttPartParm, TemplatesNeedToScan,
                                            ScanCondition);
    });
}

tagQxSFilterOption* qx_fs_ComposeDLPFilter3Option(const char* charset, const char* filterName, uint32_t ScanFlag,
                                                  const char* OtherPart, uint32_t AttPartParm,
                                                  const char* TemplatesNeedToScan, int ScanCondition)
{
    return Compose(QX_FS_OPTION_DLP3, charset, filterName, [&](const tagQxUuidStruc& id) -> void* {
        return qx_fs_ComposeDLPFilter3Struc(id, ScanFlag, OtherPart, AttPartParm, TemplatesNeedToScan,
                                            ScanCondition);
    });
}

// ---- Extract ----

bool qx_fs_ExtractSizeFilterOption(const tagQxSFilterOption* holder, char** charset, char** filterName,
                                   uint16_t* SizeOption, char** TimeRestriction, uint16_t* Compare,
                                   uint32_t* Threshold, signed char* StripWhenTrigger)
{
    // The holder check comes first and a wrong type or a missing output returns false. Running out
    // of memory is reported differently, by the CQxError that TextOutputs throws.
    const auto* record = RecordOf<tagQxSSizeFilter>(holder, QX_FS_OPTION_SIZE);
    if (!record || !AllGiven(charset, filterName, SizeOption, TimeRestriction, Compare, Threshold, StripWhenTrigger))
        return false;
    TextOutputs texts;
    texts.Copy(charset, holder->strCharset);
    texts.Copy(filterName, holder->strFilterName);
    char* schedule = nullptr;
    // The stored restriction is turned back into the host's text form. A CQxError from formatting
    // leaves schedule NULL, which the Add below records as a failure, so the caller receives the
    // same error as for no memory.
    try {
        cString text;
        qx_fs_FormatTimeRestriction(text, record->strTimeRestriction);
        schedule = qx_fs_Strndup(text.data, static_cast<size_t>(text.length));
    } catch (const CQxError&) {
    }
    texts.Add(TimeRestriction, schedule, schedule != nullptr);
    // Comes before the plain outputs: if it throws, the numbers in the caller's variables are
    // still unchanged.
    texts.Write();
    *SizeOption = Low16(record->eSizeOptions);
    *Compare = Low16(record->fSizeThreshold.eCompare);
    *Threshold = record->fSizeThreshold.uiThreshold;
    *StripWhenTrigger = LowByte(record->bStripWhenTrigger);
    return true;
}

// The option is derived from two flags, with the content scan tested first: if it is set the
// result is QxSpamDB_ProvidedContentScan whatever the other flag says, if only the provided flag
// is set it is QxSpamDB_Provided, and with neither it is QxSpamDB_Import.
bool qx_fs_ExtractSpamFilterOption(const tagQxSFilterOption* holder, char** charset, char** filterName,
                                   QxSpamDBOption* option, char** importPath)
{
    const auto* record = RecordOf<tagQxSSpamFilter>(holder, QX_FS_OPTION_SPAM);
    if (!record || !AllGiven(charset, filterName, option, importPath))
        return false;
    TextOutputs texts;
    texts.Copy(charset, holder->strCharset);
    texts.Copy(filterName, holder->strFilterName);
    texts.Copy(importPath, record->strImportPath);
    texts.Write();
    *option = record->bEnableContentScan     ? QxSpamDB_ProvidedContentScan
              : record->bEnableKorvelProvided ? QxSpamDB_Provided
                                              : QxSpamDB_Import;
    return true;
}

bool qx_fs_ExtractRivazidiFilterOption(const tagQxSFilterOption* holder, char** charset, char** filterName,
                                       uint16_t* EnableThreshold, uint16_t* Compare, uint32_t* Threshold,
                                       signed char* subjectCase, char** subjectExpressions,
                                       signed char* subjectEnable, signed char* bodyCase, char** bodyExpressions,
                                       signed char* bodyEnable, signed char* fileNameCase,
                                       char** fileNameExpressions, signed char* fileNameEnable)
{
    const auto* record = RecordOf<tagQxSRivazidiFilter>(holder, QX_FS_OPTION_RIVAZIDI);
    if (!record || !AllGiven(charset, filterName, EnableThreshold, Compare, Threshold, subjectCase,
                             subjectExpressions, subjectEnable, bodyCase, bodyExpressions, bodyEnable,
                             fileNameCase, fileNameExpressions, fileNameEnable))
        return false;
    TextOutputs texts;
    texts.Copy(charset, holder->strCharset);
    texts.Copy(filterName, holder->strFilterName);
    // The four arrays run in parallel: index 0 is the subject, 1 the body and 2 the file name.
    // They must keep the same order, or one part's text would come back with another part's flags.
    const tagQxSLexAnalysis* parts[] = {&record->fSubjectAnalysis, &record->fContentAnalysis,
                                        &record->fAttachAnalysis};
    char** expressions[] = {subjectExpressions, bodyExpressions, fileNameExpressions};
    signed char* cases[] = {subjectCase, bodyCase, fileNameCase};
    signed char* enables[] = {subjectEnable, bodyEnable, fileNameEnable};
    for (int i = 0; i < 3; ++i)
        AddJoined(texts, expressions[i], parts[i]->f_vecExpression);
    texts.Write();
    *EnableThreshold = Low16(record->fSizeThreshold.bEnableThreshold);
    *Compare = Low16(record->fSizeThreshold.eCompare);
    *Threshold = record->fSizeThreshold.uiThreshold;
    for (int i = 0; i < 3; ++i) {
        const tagQxSExpressionList& list = parts[i]->f_vecExpression;
        // The case flag is kept per expression, but the host form has one per part, so the first
        // expression speaks for the list. With an empty list the caller's variable keeps its
        // value. The enable flag is derived from the search threshold, where anything above 0
        // means on.
        if (list.entries && list.count > 0)
            *cases[i] = LowByte(list.entries[0].bCaseSensitive);
        *enables[i] = parts[i]->uiSearchThreshold > 0 ? 1 : 0;
    }
    return true;
}

bool qx_fs_ExtractAttachmentFilterOption(const tagQxSFilterOption* holder, char** charset, char** filterName,
                                         uint16_t* DetectOptions, uint16_t* PartOption, int** fileTypes,
                                         int* FileTypeNo, signed char* ScanContentType, char** Expressions,
                                         signed char* StripWhenTrigger)
{
    const auto* record = RecordOf<tagQxSAttachmentFilter>(holder, QX_FS_OPTION_ATTACHMENT);
    if (!record || !AllGiven(charset, filterName, DetectOptions, PartOption, fileTypes, FileTypeNo,
                             ScanContentType, Expressions, StripWhenTrigger))
        return false;
    TextOutputs texts;
    texts.Copy(charset, holder->strCharset);
    texts.Copy(filterName, holder->strFilterName);
    AddJoined(texts, Expressions, record->fLexAnalysis.f_vecExpression);
    int* types = nullptr;
    bool failed = false;
    uint16_t partOption = 0;
    uint32_t n = 0;
    // The type array is not a text and TextOutputs would not free it, so it is made only after all
    // texts have succeeded.
    if (texts.Ok())
        n = qx_fs_ExtractFileTypes(&record->fDataTypeConfig, &partOption, &types, &failed);
    // On either failure there is no type array to free: it was not requested, or the extraction
    // returned NULL. The failed flag is needed because a NULL array with count 0 is also the
    // normal result for a configuration without types.
    if (!texts.Ok() || failed) {
        *fileTypes = nullptr;
        texts.Throw();
    }
    // Cannot throw here, since the check above has already ruled out a failed text; the type array
    // therefore always reaches the caller.
    texts.Write();
    *DetectOptions = Low16(record->eDetectOptions);
    *PartOption = partOption;
    *fileTypes = types;
    *FileTypeNo = static_cast<int>(n);
    *ScanContentType = ContentTypeFlag(record->fLexAnalysis.fScanPart);
    *StripWhenTrigger = LowByte(record->bStripWhenTrigger);
    return true;
}

// Reads the same record type as qx_fs_ExtractAttachmentFilterOption but returns the configuration
// as extension names. Either function accepts a holder from either attachment compose.
bool qx_fs_ExtractAttachmentFilterOption_ByFileExt(const tagQxSFilterOption* holder, char** charset,
                                                   char** filterName, uint16_t* DetectOptions,
                                                   uint16_t* PartOption, char** FileExt,
                                                   uint16_t* PartOption_inOLE, char** FileExt_inOLE,
                                                   signed char* ScanContentType, char** Expressions,
                                                   signed char* StripWhenTrigger)
{
    const auto* record = RecordOf<tagQxSAttachmentFilter>(holder, QX_FS_OPTION_ATTACHMENT);
    if (!record || !AllGiven(charset, filterName, DetectOptions, PartOption, FileExt, PartOption_inOLE,
                             FileExt_inOLE, ScanContentType, Expressions, StripWhenTrigger))
        return false;
    TextOutputs texts;
    texts.Copy(charset, holder->strCharset);
    texts.Copy(filterName, holder->strFilterName);
    AddJoined(texts, Expressions, record->fLexAnalysis.f_vecExpression);
    uint16_t partOption = 0, partOptionOle = 0;
    char* ext = nullptr;
    char* extOle = nullptr;
    // One result covers both lists. False marks both texts as failed, while true with a NULL text
    // means that list is empty. The part options go to locals first, so the caller's variables
    // stay unchanged if Write throws.
    const bool made =
        qx_fs_ExtractFileExtensions(&record->fDataTypeConfig, &partOption, &ext, &partOptionOle, &extOle);
    texts.Add(FileExt, ext, made);
    texts.Add(FileExt_inOLE, extOle, made);
    texts.Write();
    *DetectOptions = Low16(record->eDetectOptions);
    *PartOption = partOption;
    *PartOption_inOLE = partOptionOle;
    *ScanContentType = ContentTypeFlag(record->fLexAnalysis.fScanPart);
    *StripWhenTrigger = LowByte(record->bStripWhenTrigger);
    return true;
}

bool qx_fs_ExtractContentFilterOption(const tagQxSFilterOption* holder, char** charset, char** filterName,
                                      uint32_t* ScanFlag, char** OtherPart, uint32_t* AttPartParm,
                                      char** Separator, tagQxExpVecParm** expressions, uint32_t* Nearness,
                                      uint32_t* Occurrence, uint32_t* SearchThreshold,
                                      signed char* StripWhenTrigger)
{
    const auto* record = RecordOf<tagQxSContentFilter>(holder, QX_FS_OPTION_CONTENT);
    if (!record || !AllGiven(charset, filterName, ScanFlag, OtherPart, AttPartParm, Separator, expressions,
                             Nearness, Occurrence, SearchThreshold, StripWhenTrigger))
        return false;
    const tagQxSLexAnalysis& analysis = record->fLexAnalysis;
    TextOutputs texts;
    texts.Copy(charset, holder->strCharset);
    texts.Copy(filterName, holder->strFilterName);
    uint32_t scanFlag = 0, attPartParm = 0;
    char* otherPart = nullptr;
    // Scan flags, field names and attachment bits are collected in locals, and only the field text
    // is handed to TextOutputs; the two numbers are copied out once nothing can fail any more.
    const bool made = qx_fs_ExtractScanFlags(analysis.fScanPart, &scanFlag, &otherPart, &attPartParm);
    texts.Add(OtherPart, otherPart, made);
    texts.Copy(Separator, analysis.wtrSeparator);
    // Built last and only if the texts are fine, so a NULL list is the one sign of failure to
    // test. An empty expression list does not trigger it, because that gives a real block with
    // count 0.
    tagQxExpVecParm* list = texts.Ok() ? qx_fs_ExpVecParmFromList(analysis.f_vecExpression) : nullptr;
    if (!list) {
        *expressions = nullptr;
        texts.Throw();
    }
    // All texts are known to be good at this point, so this does not throw and the new expression
    // list is not lost.
    texts.Write();
    *ScanFlag = scanFlag;
    *AttPartParm = attPartParm;
    *expressions = list;
    *Nearness = analysis.uiNearness;
    *Occurrence = analysis.uiOccurrence;
    *SearchThreshold = analysis.uiSearchThreshold;
    *StripWhenTrigger = LowByte(record->bStripWhenTrigger);
    return true;
}

// Also takes a list that was only partly filled: its rows start zeroed, and freeing a NULL
// Expression does nothing. It frees the outer block too, so the pointer must not be used
// afterwards.
void qx_fs_FreeExpVecParm(tagQxExpVecParm* list)
{
    if (!list)
        return;
    if (list->entries) {
        for (int32_t i = 0; i < list->count; ++i)
            std::free(list->entries[i].Expression);
        std::free(list->entries);
    }
    std::free(list);
}

// ---- Release and validity ----

bool qx_fs_ReleaseFilterOption(tagQxSFilterOption* holder)
{
    if (!holder)
        return false;
    // The holder's own blocks go first and each pointer is cleared. If the record is then refused,
    // the holder remains without pointers to freed memory and a second call does not free them
    // twice.
    std::free(holder->strFilterName);
    holder->strFilterName = nullptr;
    std::free(holder->strCharset);
    holder->strCharset = nullptr;
    std::free(holder->m_vec_bScanHeaderField);
    holder->m_vec_bScanHeaderField = nullptr;
    // Must be read before the holder is cleared, because the option type is the only key to the
    // record's layout.
    const uint32_t kind = qx_fs_KindOfOptionType(holder->eOptionType);
    if (!kind || !ReleaseRecord(kind, holder->pFilterStruc))
        return false;
    // Only the contents are reset; the holder block itself is not freed here and stays with the
    // caller.
    std::memset(static_cast<void*>(holder), 0, sizeof(*holder));
    return true;
}

// Checks a holder and, for a content filter with active synonyms, rebuilds its trees as a side
// effect. Holders of other types pass without their record being looked at.
bool qx_fs_ValidateFilterOption(tagQxSFilterOption* holder)
{
    if (!holder)
        return false;
    if (holder->eOptionType != QX_FS_OPTION_CONTENT)
        return true;
    if (qx_fs_GetRecordKind(holder->pFilterStruc) != QX_FS_KIND_CONTENT)
        return false;
    auto* record = static_cast<tagQxSContentFilter*>(holder->pFilterStruc);
    const tagQxSLexAnalysis& analysis = record->fLexAnalysis;
    // Without synonyms the existing trees need no rebuilding. A positive count with no array
    // behind it is rejected.
    if (analysis.f_map_wtrSynonyms.count <= 0)
        return true;
    if (!analysis.f_map_wtrSynonyms.entries)
        return false;
    const tagQxSExpressionList& list = analysis.f_vecExpression;
    if (list.count <= 0)
        return true;
    if (!list.entries)
        return false;
    bool withSynonyms = false;
    // A rebuild is worthwhile only if a single expression has both flags on; one that is enabled
    // and another that merely has synonyms set do not add up to one.
    for (int32_t i = 0; i < list.count && !withSynonyms; ++i)
        withSynonyms = list.entries[i].bEnable && list.entries[i].bEnableSynonym;
    if (!withSynonyms)
        return true;
    // Synonyms added after composition take effect through new trees. The
    // old set goes only once the new one stands: a failed build keeps it.
    QxExpTreeSet* old = record->pExpTreeSet;
    if (qx_fs_BuildContentExpTrees(record) != 0)
        return false;
    qx_ExpTreeSet_Free(old);
    return true;
}

// An ordering test, not an equality test: true means that a sorts before b. The parts are compared
// in turn and a later part matters only when the earlier ones are equal. Two equal ids give false
// both ways round, as a sort or a map requires.
bool qx_fs_CompareUuid(const tagQxUuidStruc& a, const tagQxUuidStruc& b)
{
    uint8_t x[16], y[16];
    // Working on byte copies keeps the order independent of the struct's member types and of the
    // host byte order.
    std::memcpy(x, &a, 16);
    std::memcpy(y, &b, 16);
    const uint32_t xa = LoadLe32(x), ya = LoadLe32(y);
    // The first four bytes sort downwards: an id starting 02 00 00 00 comes before one starting 01
    // 00 00 00. The parts below sort upwards, so data already sorted depends on both directions
    // staying as they are.
    if (xa != ya)
        return xa > ya;
    // The two 16-bit parts at offsets 4 and 6, each compared as a number and not byte by byte.
    for (int at : {4, 6}) {
        const uint16_t xs = LoadLe16(x + at), ys = LoadLe16(y + at);
        if (xs != ys)
            return xs < ys;
    }
    // The last eight bytes are compared as plain unsigned bytes from left to right.
    return std::memcmp(x + 8, y + 8, 8) < 0;
}

// ---- Summaries ----

bool FillSizeScanSummary(const tagQxSSizeFilter* record, uint32_t* scanFlags, uint8_t* wholeMessage,
                         uint64_t* size, uint8_t* attachContent)
{
    // The record is checked before the outputs are started, so a NULL record or one of another
    // kind leaves the caller's variables untouched. The other summary functions follow the same
    // order.
    if (!record || record->fBasicInfo.eFilterType != QX_FS_KIND_SIZE ||
        !StartSummary(scanFlags, wholeMessage, size, attachContent))
        return false;
    // Only size option 1 with its threshold switched on needs the full message. No scan flag is
    // set for this kind in any case.
    if (record->fSizeThreshold.bEnableThreshold && record->eSizeOptions == 1)
        NeedWholeMessage(wholeMessage, size);
    return true;
}

bool FillSpamScanSummary(const tagQxSSpamFilter* record, uint32_t* scanFlags, uint8_t* wholeMessage,
                         uint64_t* size, uint8_t* attachContent)
{
    if (!record || record->fBasicInfo.eFilterType != QX_FS_KIND_SPAM ||
        !StartSummary(scanFlags, wholeMessage, size, attachContent))
        return false;
    // The provided list imports nothing; without this no such filter could be composed.
    if (!record->pImportedFilters)
        return record->bEnableKorvelProvided && record->iImportedFilterCount == 0;
    // The summary is the union of what the imported filters ask for: flags are combined bit by
    // bit, the two needs switch on if one filter has them, and the size is the largest one.
    // Filters needing 1000 and 4000 bytes give 4000, not 5000.
    for (int32_t i = 0; i < record->iImportedFilterCount; ++i) {
        const tagQxSFilterOption* imported = record->pImportedFilters[i];
        if (!imported)
            return false;
        // Only these four types may be imported. A spam or DLP holder is rejected, so spam filters
        // do not nest.
        switch (imported->eOptionType) {
        case QX_FS_OPTION_SIZE:
        case QX_FS_OPTION_RIVAZIDI:
        case QX_FS_OPTION_ATTACHMENT:
        case QX_FS_OPTION_CONTENT:
            break;
        default:
            // Earlier filters may already have been merged into the outputs at this point, so the
            // outputs mean something only after a true result.
            return false;
        }
        *scanFlags |= imported->uiScanFlags;
        if (imported->bNeedWholeMessage)
            *wholeMessage = 1;
        if (imported->bNeedAttachContent)
            *attachContent = 1;
        if (imported->ullNeedSize > *size)
            *size = imported->ullNeedSize;
    }
    return true;
}

bool FillRivazidiScanSummary(const tagQxSRivazidiFilter* record, uint32_t* scanFlags, uint8_t* wholeMessage,
                             uint64_t* size, uint8_t* attachContent)
{
    if (!record || record->fBasicInfo.eFilterType != QX_FS_KIND_RIVAZIDI ||
        !StartSummary(scanFlags, wholeMessage, size, attachContent))
        return false;
    const tagQxSLexAnalysis& subject = record->fSubjectAnalysis;
    const tagQxSLexAnalysis& body = record->fContentAnalysis;
    const tagQxSLexAnalysis& fileName = record->fAttachAnalysis;
    // With every part switched off and no size threshold the filter has nothing to do, and the
    // summary stays zero. An active size threshold alone is enough to go on to the checks below.
    if (!subject.uiSearchThreshold && !body.uiSearchThreshold && !fileName.uiSearchThreshold &&
        !record->fSizeThreshold.bEnableThreshold)
        return true;
    // A part sets its flag only if it is selected in the scan part and has an enabled expression;
    // the header also needs a field to search.
    if (subject.fScanPart.bScanHeader && subject.fScanPart.f_map_strExportedFields.count > 0 &&
        HasEnabledExpression(subject))
        *scanFlags |= QX_FS_SCAN_HEADER;
    if (body.fScanPart.bScanBody && HasEnabledExpression(body))
        *scanFlags |= QX_FS_SCAN_BODY;
    // The two effects are separate: selecting attachment heads asks for the whole message, while
    // the scan flag additionally needs an enabled file name expression.
    if (fileName.fScanPart.bScanAttachHeadInfo) {
        NeedWholeMessage(wholeMessage, size);
        if (HasEnabledExpression(fileName))
            *scanFlags |= QX_FS_SCAN_ATTACH_HEAD_INFO;
    }
    return true;
}

bool FillAttachmentScanSummary(const tagQxSAttachmentFilter* record, uint32_t* scanFlags, uint8_t* wholeMessage,
                               uint64_t* size, uint8_t* attachContent)
{
    if (!record || record->fBasicInfo.eFilterType != QX_FS_KIND_ATTACHMENT ||
        !StartSummary(scanFlags, wholeMessage, size, attachContent))
        return false;
    // Unconditional for this kind, whatever the options are. Attachment content, by contrast, is
    // not asked for at all.
    NeedWholeMessage(wholeMessage, size);
    const tagQxSDataTypeConfig& config = record->fDataTypeConfig;
    // Detect options 1 to 4 use the true type list, and only when that list is enabled and not
    // empty.
    if (record->eDetectOptions >= 1 && record->eDetectOptions <= 4 && TypeEntryInUse(config.vec_uiSubformatId))
        *scanFlags |= QX_FS_SCAN_TRUE_TYPE;
    // Types inside OLE data have their own switch and do not depend on the detect option.
    if (config.eApply2Data_inOLE != 0 && TypeEntryInUse(config.vec_uiSubformatId_inOLE))
        *scanFlags |= QX_FS_SCAN_OLE_TRUE_TYPE;
    const tagQxSScanPart& part = record->fLexAnalysis.fScanPart;
    // Detect option 1 leaves names out: even with fields and enabled expressions present, the flag
    // stays off.
    if (part.bScanAttachHeadInfo && part.f_map_strAttachFields.count > 0 && record->eDetectOptions != 1 &&
        HasEnabledExpression(record->fLexAnalysis))
        *scanFlags |= QX_FS_SCAN_ATTACH_HEAD_INFO;
    return true;
}

bool FillContentScanSummary(const tagQxSContentFilter* record, uint32_t* scanFlags, uint8_t* wholeMessage,
                            uint64_t* size, uint8_t* attachContent)
{
    if (!record || record->fBasicInfo.eFilterType != QX_FS_KIND_CONTENT ||
        !StartSummary(scanFlags, wholeMessage, size, attachContent))
        return false;
    // A filter that cannot match anything is still a valid one, so the result is true with a zero
    // summary, and the message is not fetched for it.
    if (record->fLexAnalysis.uiSearchThreshold == 0 || !HasEnabledExpression(record->fLexAnalysis))
        return true;
    ScanPartSummary(record->fLexAnalysis.fScanPart, scanFlags, wholeMessage, size, attachContent);
    return true;
}

bool FillDlpScanSummary(const tagQxSDLPFilter* record, uint32_t* scanFlags, uint8_t* wholeMessage, uint64_t* size,
                        uint8_t* attachContent)
{
    if (!record || record->fBasicInfo.eFilterType != QX_FS_KIND_DLP ||
        !StartSummary(scanFlags, wholeMessage, size, attachContent))
        return false;
    // There is no expression list to consult for this kind, so the scan part alone decides.
    ScanPartSummary(record->fScanPart, scanFlags, wholeMessage, size, attachContent);
    return true;
}

// ---- Host forms ----

bool qx_fs_JoinExpressions(const tagQxSExpressionList& list, char** out)
{
    *out = nullptr;
    // Nothing to join is a success with a NULL text; false is left to mean no memory only.
    if (!list.entries || list.count <= 0)
        return true;
    // One separator is counted for each item after the first. "ab", NULL, "c" gives 2 + 1 + 2 = 5
    // characters, a block of 6 bytes with the terminator. The copy loop below has to follow
    // exactly the same rule or it would run past the block.
    size_t length = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        const char* text = list.entries[i].op_wtrExpression;
        length += (text ? std::strlen(text) : 0) + (i ? 1 : 0);
    }
    auto* joined = static_cast<char*>(qx_fs_Malloc(length + 1));
    if (!joined)
        return false;
    char* p = joined;
    for (int32_t i = 0; i < list.count; ++i) {
        // A NULL or empty item still gets its separator, so the example becomes "ab", TAB, TAB,
        // "c" and each expression keeps its position in the text.
        if (i)
            *p++ = '\t';
        const char* text = list.entries[i].op_wtrExpression;
        const size_t n = text ? std::strlen(text) : 0;
        // memcpy must not be given a NULL pointer even for zero bytes, hence the empty string.
        std::memcpy(p, text ? text : "", n);
        p += n;
    }
    *p = '\0';
    *out = joined;
    return true;
}

bool qx_fs_ExtractScanFlags(const tagQxSScanPart& part, uint32_t* ScanFlag, char** OtherPart,
                            uint32_t* AttPartParm)
{
    // Header fields that have a bit of their own in the host's flag. The names are matched with
    // case, so "subject" would be handled as an unnamed field.
    static constexpr struct {
        const char* name;
        uint32_t bit;
    } kNamed[] = {{"Subject", 0x2}, {"From", 0x4}, {"To", 0x8}, {"Cc", 0x10}};
    // Bit 0 stands for the body. In the attachment value, bit 1 stands for the head information
    // and bit 0 for the content, so both together give 3.
    uint32_t flag = part.bScanBody ? 1 : 0;
    const uint32_t att = (part.bScanAttachHeadInfo ? 2 : 0) + (part.bScanAttachment ? 1 : 0);

    const tagQxSFieldList& fields = part.f_map_strExportedFields;
    auto bitOf = [&](const char* name) -> uint32_t {
        for (const auto& named : kNamed)
            if (std::strcmp(name, named.name) == 0)
                return named.bit;
        return 0;
    };
    size_t length = 0;
    int others = 0;
    for (int32_t i = 0; fields.entries && i < fields.count; ++i) {
        const char* name = fields.entries[i].szVecName ? fields.entries[i].szVecName : "";
        const uint32_t bit = bitOf(name);
        // A field without its own bit raises the top bit, which tells the host to look in
        // OtherPart. Body, Subject, "X-A" and "X-B" give 0x80000003, with a text of 3 + 4 = 7
        // characters.
        flag |= bit ? bit : 0x80000000u;
        if (!bit)
            length += std::strlen(name) + (others++ ? 1 : 0);
    }
    // Allocated even when there are no other fields, so OtherPart is then an empty text and not
    // NULL. The outputs are still untouched if this fails.
    auto* other = static_cast<char*>(qx_fs_Malloc(length + 1));
    if (!other)
        return false;
    char* p = other;
    // Restarted because the second pass uses the counter again to leave out the separator before
    // its first name.
    others = 0;
    for (int32_t i = 0; fields.entries && i < fields.count; ++i) {
        const char* name = fields.entries[i].szVecName ? fields.entries[i].szVecName : "";
        // The same test as in the measuring pass; both must skip the same fields for the text to
        // fit the block.
        if (bitOf(name))
            continue;
        if (others++)
            *p++ = '\t';
        const size_t n = std::strlen(name);
        std::memcpy(p, name, n);
        p += n;
    }
    *p = '\0';
    *ScanFlag = flag;
    *OtherPart = other;
    *AttPartParm = att;
    return true;
}

tagQxExpVecParm* qx_fs_ExpVecParmFromList(const tagQxSExpressionList& list)
{
    auto* parm = static_cast<tagQxExpVecParm*>(qx_fs_Calloc(1, sizeof(tagQxExpVecParm)));
    if (!parm)
        return nullptr;
    // The zeroed block is the result for an empty list, which keeps NULL free to mean no memory.
    if (!list.entries || list.count <= 0)
        return parm;
    // The rows must start zeroed, because the cleanup below frees the Expression of every row,
    // including those not reached yet.
    parm->entries = static_cast<tagQxExpParm*>(qx_fs_Calloc(static_cast<size_t>(list.count), sizeof(tagQxExpParm)));
    if (!parm->entries) {
        std::free(parm);
        return nullptr;
    }
    // Set before the rows are filled, so that the cleanup on failure walks the whole array.
    parm->count = list.count;
    for (int32_t i = 0; i < list.count; ++i) {
        const tagQxSExpression& from = list.entries[i];
        tagQxExpParm& to = parm->entries[i];
        // The host's flags are one byte wide, so only the low eight bits of the record's flags are
        // kept.
        to.CaseSensitive = static_cast<int8_t>(from.bCaseSensitive & 0xFF);
        to.EnableExpress = static_cast<int8_t>(from.bEnable & 0xFF);
        to.EnableSynonym = static_cast<int8_t>(from.bEnableSynonym & 0xFF);
        to.Weight = from.uiWeight;
        // A missing text becomes an empty one. The host can then read Expression without a NULL
        // test, and a NULL result here can only mean no memory.
        to.Expression = qx_fs_Strdup(from.op_wtrExpression ? from.op_wtrExpression : "");
        if (!to.Expression) {
            // Releases the texts copied so far together with the array and the outer block.
            qx_fs_FreeExpVecParm(parm);
            return nullptr;
        }
    }
    return parm;
}
