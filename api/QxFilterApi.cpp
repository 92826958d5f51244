// Filters as the host sees them: compose from flat arguments, extract back.
#include "api/QxFilterApi.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "api/ExportFrame.h"
#include "int_common/src/qxLog.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "settings/qx_fs_FilterHolder.h"

namespace {

constexpr uint32_t kOtherPartBit = 0x80000000u;

const char* YesNo(signed char flag)
{
    return flag ? "Yes" : "No";
}

// Keeps a null away from a %s conversion, where it would be undefined behaviour. It serves the
// traces only; the composers still receive the null itself.
const char* Text(const char* text)
{
    return text ? text : "";
}

// A null name gives a line without the name field, so the log tells a missing name from an empty
// one.
void TraceHeader(const char* function, const char* name)
{
    if (name)
        QX_LOG(QX_LOG_TRACE, "<<%s>> Name: <%s>", function, name);
    else
        QX_LOG(QX_LOG_TRACE, "<<%s>>", function);
}

void TraceCharset(const char* charset)
{
    QX_LOG(QX_LOG_TRACE, "\t[Charset]:\t%s", Text(charset));
}

void TraceStrip(signed char strip)
{
    QX_LOG(QX_LOG_TRACE, "\t[StripWhenTrigger]:\t%s", YesNo(strip));
}

// The other-part list must be there when bit 31 asks for it; bit 30 is
// expanded later by the holder and is not looked at here.
bool OtherPartGiven(int* pErrorCode, const char* function, uint32_t scanFlag, const char* otherPart)
{
    // With scanFlag 0x80000001 a null or empty list is refused, while 0x40000001 passes whatever
    // the list is.
    if (!(scanFlag & kOtherPartBit) || (otherPart && *otherPart))
        return true;
    *pErrorCode = QX_E_INVALID_ARGUMENT;
    QX_LOG(QX_LOG_ERROR, "<<<%s>>>, NULL/EMPTY cpszOtherPart. [out] ErrorCode=0x%x", function,
           static_cast<unsigned>(*pErrorCode));
    return false;
}

// The tail of every compose: the holder in a new type 2 record.
template <class Build>
tagQxData* Composed(int* pErrorCode, Build&& build)
{
    // The record is allocated before build runs, so a shortage of memory here cannot strand a
    // finished holder. Until release the unique_ptr owns the record and frees it when build
    // returns null or throws.
    std::unique_ptr<tagQxData, decltype(&std::free)> record(
        static_cast<tagQxData*>(std::malloc(sizeof(tagQxData))), &std::free);
    if (!record) {
        *pErrorCode = QX_E_NO_MEMORY;
        return nullptr;
    }
    // A null from build is reported as out of memory. An exception is not caught here; it goes on
    // to the export's boundary, which picks the code.
    tagQxSFilterOption* holder = build();
    if (!holder) {
        *pErrorCode = QX_E_NO_MEMORY;
        return nullptr;
    }
    // malloc leaves the fields undefined, so both must be set before the record is handed out.
    // qx_IsTag later accepts it by this type together with a payload that is not null.
    record->mType = kQxFilterTag;
    record->mpData = holder;
    // From here on the caller owns the record, which came from malloc, and the holder it points
    // to.
    return record.release();
}

// The holder of a record when it is of one of the kind's option types;
// otherwise QX_E_INVALID_ARGUMENT and null.
const tagQxSFilterOption* HolderOf(int* pErrorCode, const tagQxData* filter, uint32_t optionType)
{
    // mpData is read without a null test, so the export must have checked the record already.
    const auto* holder = static_cast<const tagQxSFilterOption*>(filter->mpData);
    if (holder->eOptionType != optionType) {
        *pErrorCode = QX_E_INVALID_ARGUMENT;
        return nullptr;
    }
    return holder;
}

// The shared body of the extract functions: it traces the filter's name, checks the option type
// and then runs extract, which fills the out parameters. A filter of another kind leaves the out
// parameters untouched. The value of brackets only picks the form of the trace line: 3 gives
// <<<name>>>, anything else <<name>>.
template <class Extract>
void Extracted(int* pErrorCode, const tagQxData* filter, uint32_t optionType, const char* function, int brackets,
               Extract&& extract)
{
    // The name is read before the kind is checked, so the log also shows which filter was refused.
    // That works because strFilterName sits in the holder itself and not in the struct of one
    // kind.
    const auto* holder = static_cast<const tagQxSFilterOption*>(filter->mpData);
    if (brackets == 3)
        QX_LOG(QX_LOG_TRACE, "<<<%s>>> #<%s>#", function, Text(holder->strFilterName));
    else
        QX_LOG(QX_LOG_TRACE, "<<%s>> #<%s>#", function, Text(holder->strFilterName));
    if (!HolderOf(pErrorCode, filter, optionType))
        return;
    // extract reports failure by returning false, which gets its own code, distinct from that of a
    // wrong kind. What it throws is left to the boundary.
    if (!extract(holder))
        *pErrorCode = QX_E_OPTION_PREPARED;
}

// Removes the file when it goes out of scope.
struct RemovedFile {
    cString path;
    ~RemovedFile()
    {
        // An empty path means that no temporary name was obtained, so there is nothing to remove.
        if (path.length)
            std::remove(path.data);
    }
};

}  // namespace

// Traces the arguments and then passes them on unchanged. sizeOption, compare and threshold are
// not checked here; which values they may have is up to qx_fs_ComposeSizeFilterOption.
tagQxData* qx_hf_composeSizeFilter(int* pErrorCode, const char* charset, const char* filterName, uint16_t sizeOption,
                                   const char* timeRestriction, uint16_t compare, uint32_t threshold,
                                   signed char strip)
{
    TraceHeader("qx_hf_composeSizeFilter", filterName);
    TraceCharset(charset);
    QX_LOG(QX_LOG_TRACE, "\t[SizeOption]:\t%u", sizeOption);
    QX_LOG(QX_LOG_TRACE, "\t[TimeRestriction]:\t%s", Text(timeRestriction));
    QX_LOG(QX_LOG_TRACE, "\t[Compare]:\t%u", compare);
    QX_LOG(QX_LOG_TRACE, "\t[Threshold]:\t%u", threshold);
    TraceStrip(strip);
    // The lambda captures by reference, which holds because Composed runs it before returning and
    // does not keep it. The other composers rely on the same thing.
    return Composed(pErrorCode, [&] {
        return qx_fs_ComposeSizeFilterOption(charset, filterName, sizeOption, timeRestriction, compare, threshold,
                                             strip);
    });
}

// Also the last step of qx_hf_composeZulFromMemory, which removes the file at importPath as soon
// as this returns. An import must therefore have finished reading the file by then.
tagQxData* qx_hf_composeSpamFilter(int* pErrorCode, const char* charset, const char* filterName,
                                   QxSpamDBOption option, const char* importPath)
{
    QX_LOG(QX_LOG_TRACE, "<<qx_hf_composeSpamFilter>> Name: %s", Text(filterName));
    // What the import throws (a missing file, an unusable package) is the host's answer.
    return Composed(pErrorCode,
                    [&] { return qx_fs_ComposeSpamFilterOption(charset, filterName, option, importPath); });
}

// Makes a spam filter from a package in memory by way of a temporary file, because the import
// takes a path. The bytes are written, the stream is closed and the import reads the file, which
// is removed on every way out, exceptions included. A failed file step gives QX_E_FILE; what the
// import reports or throws is passed on.
tagQxData* qx_hf_composeZulFromMemory(int* pErrorCode, const char* charset, const char* filterName,
                                      const void* data, uint32_t size)
{
    // Declared before the stream is opened, and the stream is closed before any later return, so
    // the file is no longer open when the destructor removes it. Some platforms refuse to remove
    // an open file.
    RemovedFile file{CFileHandler::GetUniqueTempFile("Zul")};
    if (!file.path.length) {
        *pErrorCode = QX_E_FILE;
        return nullptr;
    }
    FILE* stream = CFileHandler::Open(file.path.data, "wb");
    if (!stream) {
        *pErrorCode = QX_E_FILE;
        return nullptr;
    }
    // A short write or a failed close would hand the import half a package.
    const bool written = CFileHandler::Write(data, 1, size, stream) == size;
    // The close must run even after a short write, so the two results are taken separately and
    // tested together afterwards. If 4000 of 4096 bytes were written, the stream is still closed
    // and the package is then refused.
    const bool closed = CFileHandler::Close(stream) == 0;
    if (!written || !closed) {
        *pErrorCode = QX_E_FILE;
        return nullptr;
    }
    // The result is made before file goes out of scope, so the import still finds the package on
    // disk.
    return qx_hf_composeSpamFilter(pErrorCode, charset, filterName, QxSpamDB_Import, file.path.data);
}

tagQxData* qx_hf_composeRivazidiFilter(int* pErrorCode, const char* charset, const char* filterName,
                                       uint16_t enableThreshold, uint16_t compare, uint32_t threshold,
                                       signed char subjectCase, const char* subjectExpressions,
                                       signed char subjectEnable, signed char bodyCase, const char* bodyExpressions,
                                       signed char bodyEnable, signed char fileNameCase,
                                       const char* fileNameExpressions, signed char fileNameEnable)
{
    TraceHeader("qx_hf_composeRivazidiFilter", filterName);
    TraceCharset(charset);
    QX_LOG(QX_LOG_TRACE, "\t[EnableThreshold]:\t%s", YesNo(static_cast<signed char>(enableThreshold)));
    QX_LOG(QX_LOG_TRACE, "\t[Compare]:\t%u", compare);
    QX_LOG(QX_LOG_TRACE, "\t[Threshold]:\t%u", threshold);
    // The table serves the trace loop only. The composer below gets the parameters themselves, so
    // a change to an entry here alters the log and not the filter.
    const struct {
        const char* part;
        signed char caseSensitive;
        const char* expressions;
        signed char enable;
    } parts[] = {{"Subject", subjectCase, subjectExpressions, subjectEnable},
                 {"Body", bodyCase, bodyExpressions, bodyEnable},
                 {"FileName", fileNameCase, fileNameExpressions, fileNameEnable}};
    // For the second entry this writes the labels [BodyCaseSensitive], [BodyExpressions] and
    // [BodyEnable].
    for (const auto& p : parts) {
        QX_LOG(QX_LOG_TRACE, "\t[%sCaseSensitive]:\t%s", p.part, YesNo(p.caseSensitive));
        QX_LOG(QX_LOG_TRACE, "\t[%sExpressions]:\t%s", p.part, Text(p.expressions));
        QX_LOG(QX_LOG_TRACE, "\t[%sEnable]:\t%s", p.part, YesNo(p.enable));
    }
    // Each part goes in as case flag, expressions, enable flag. The flags share one type, so two
    // swapped arguments would still compile.
    return Composed(pErrorCode, [&] {
        return qx_fs_ComposeRivazidiFilterOption(charset, filterName, enableThreshold, compare, threshold, subjectCase,
                                                 subjectExpressions, subjectEnable, bodyCase, bodyExpressions,
                                                 bodyEnable, fileNameCase, fileNameExpressions, fileNameEnable);
    });
}

// fileTypes and fileTypeNo belong together as array and length. The array is not read here and
// only its length is traced, so the log does not show the types themselves.
tagQxData* qx_hf_composeAttachmentFilter(int* pErrorCode, const char* charset, const char* filterName,
                                         uint16_t detectOptions, uint16_t partOption, const int* fileTypes,
                                         int fileTypeNo, signed char scanContentType, const char* expressions,
                                         signed char strip)
{
    TraceHeader("qx_hf_composeAttachmentFilter", filterName);
    TraceCharset(charset);
    QX_LOG(QX_LOG_TRACE, "\t[DetectOptions]:\t%u", detectOptions);
    QX_LOG(QX_LOG_TRACE, "\t[PartOption]:\t%u", partOption);
    QX_LOG(QX_LOG_TRACE, "\t[FileTypeNo]:\t%d", fileTypeNo);
    QX_LOG(QX_LOG_TRACE, "\t[ScanContentType]:\t%s", YesNo(scanContentType));
    QX_LOG(QX_LOG_TRACE, "\t[Expressions]:\t%s", Text(expressions));
    TraceStrip(strip);
    return Composed(pErrorCode, [&] {
        return qx_fs_ComposeAttachmentFilterOption(charset, filterName, detectOptions, partOption, fileTypes,
                                                   fileTypeNo, scanContentType, expressions, strip);
    });
}

// Takes the file types as extension text instead of an array of numbers, so no separate length is
// needed. A second option and extension list follow, traced with the _inOLE labels.
tagQxData* qx_hf_composeAttachmentFilter_ByFileExt(int* pErrorCode, const char* charset, const char* filterName,
                                                   uint16_t detectOptions, uint16_t partOption, const char* fileExt,
                                                   uint16_t partOptionInOle, const char* fileExtInOle,
                                                   signed char scanContentType, const char* expressions,
                                                   signed char strip)
{
    TraceHeader("qx_hf_composeAttachmentFilter_ByFileExt", filterName);
    TraceCharset(charset);
    QX_LOG(QX_LOG_TRACE, "\t[DetectOptions]:\t%u", detectOptions);
    QX_LOG(QX_LOG_TRACE, "\t[PartOption]:\t%u", partOption);
    QX_LOG(QX_LOG_TRACE, "\t[FileExt]:\t%s", Text(fileExt));
    QX_LOG(QX_LOG_TRACE, "\t[PartOption_inOLE]:\t%u", partOptionInOle);
    QX_LOG(QX_LOG_TRACE, "\t[FileExt_inOLE]:\t%s", Text(fileExtInOle));
    QX_LOG(QX_LOG_TRACE, "\t[ScanContentType]:\t%s", YesNo(scanContentType));
    QX_LOG(QX_LOG_TRACE, "\t[Expressions]:\t%s", Text(expressions));
    TraceStrip(strip);
    return Composed(pErrorCode, [&] {
        return qx_fs_ComposeAttachmentFilterOption_ByFileExt(charset, filterName, detectOptions, partOption, fileExt,
                                                             partOptionInOle, fileExtInOle, scanContentType,
                                                             expressions, strip);
    });
}

// Works in three steps: trace the arguments, check the other-part list, build the filter.
// expressions is dereferenced by the trace and so must not be null, although its entries may be.
tagQxData* qx_hf_composeContentFilter(int* pErrorCode, const char* charset, const char* filterName, uint32_t scanFlag,
                                      const char* otherPart, uint32_t attPartParm, const char* separator,
                                      const tagQxExpVecParm* expressions, uint32_t nearness, uint32_t occurrence,
                                      uint32_t searchThreshold, signed char strip)
{
    TraceHeader("qx_hf_composeContentFilter", filterName);
    TraceCharset(charset);
    QX_LOG(QX_LOG_TRACE, "\t[ScanFlag]:\t0x%x", scanFlag);
    QX_LOG(QX_LOG_TRACE, "\t[OtherPart]:\t%s", Text(otherPart));
    QX_LOG(QX_LOG_TRACE, "\t[AttPartParm]:\t0x%x", attPartParm);
    QX_LOG(QX_LOG_TRACE, "\t[Separator]:\t%s", Text(separator));
    // The null test on entries comes first in the condition, so an expression list without an
    // array logs no lines and is not read. A count of 0 or less ends the loop at once as well.
    for (int32_t i = 0; expressions->entries && i < expressions->count; ++i) {
        const tagQxExpParm& e = expressions->entries[i];
        // The three switches are printed as numbers here and not as Yes or No, and Weight is cast
        // to int to match its %d.
        QX_LOG(QX_LOG_TRACE,
               "\t\t[%d]: <Expression>:[%s], <CaseSensitive>:[%d], <EnableExpress>:[%d], <EnableSynonym>:[%d], "
               "<Weight>:[%d]",
               i, Text(e.Expression), e.CaseSensitive, e.EnableExpress, e.EnableSynonym,
               static_cast<int>(e.Weight));
    }
    QX_LOG(QX_LOG_TRACE, "\t[Nearness]:\t%u", nearness);
    QX_LOG(QX_LOG_TRACE, "\t[Occurrence]:\t%u", occurrence);
    QX_LOG(QX_LOG_TRACE, "\t[SearchThreshold]:\t%u", searchThreshold);
    TraceStrip(strip);
    // Placed after the traces, so the arguments of a refused filter are in the log, and before
    // Composed, so there is nothing to free on this return.
    if (!OtherPartGiven(pErrorCode, "qx_hf_composeContentFilter", scanFlag, otherPart))
        return nullptr;
    return Composed(pErrorCode, [&] {
        return qx_fs_ComposeContentFilterOption(charset, filterName, scanFlag, otherPart, attPartParm, separator,
                                                expressions, nearness, occurrence, searchThreshold, strip);
    });
}

// Writes no trace of its arguments; its own log output is limited to the error line of a failed
// other-part check.
tagQxData* qx_hf_composeDLPFilter(int* pErrorCode, const char* charset, const char* filterName, uint32_t scanFlag,
                                  const char* otherPart, uint32_t attPartParm, const int32_t* templateIds,
                                  int32_t templateCount, const int64_t* patternIds, const int32_t* patternMinCounts,
                                  int32_t patternCount, int flag)
{
    if (!OtherPartGiven(pErrorCode, "qx_hf_composeDLPFilter", scanFlag, otherPart))
        return nullptr;
    // The template ids and minimum counts arrive as int32_t and are passed as uint32_t. The
    // language allows the same memory to be read through the signed and the unsigned form of one
    // type, so the arrays need no copy here. The pattern ids keep their 64-bit type.
    return Composed(pErrorCode, [&] {
        return qx_fs_ComposeDLPFilterOption(charset, filterName, scanFlag, otherPart, attPartParm,
                                            reinterpret_cast<const uint32_t*>(templateIds), templateCount,
                                            patternIds, reinterpret_cast<const uint32_t*>(patternMinCounts),
                                            patternCount, flag);
    });
}

// Serves two exports. Version 3 traces its arguments and uses the Filter3 composer; any other
// version traces nothing and uses the Filter2 one.
tagQxData* qx_hf_composeDLPFilterTemplates(int* pErrorCode, int version, const char* charset, const char* filterName,
                                           uint32_t scanFlag, const char* otherPart, uint32_t attPartParm,
                                           const char* templates, int scanCondition)
{
    // The log lines carry the export's name and not this function's, so a refused other-part list
    // can be traced to the version that was called.
    const char* function = version == 3 ? "kvqx_hf_composeDLPFilter3" : "kvqx_hf_composeDLPFilter2";
    if (version == 3) {
        TraceHeader(function, filterName);
        TraceCharset(charset);
        QX_LOG(QX_LOG_TRACE, "\t[ScanFlag]:\t0x%x", scanFlag);
        QX_LOG(QX_LOG_TRACE, "\t[OtherPart]:\t%s", Text(otherPart));
        QX_LOG(QX_LOG_TRACE, "\t[AttPartParm]:\t0x%x", attPartParm);
        QX_LOG(QX_LOG_TRACE, "\t[TemplatesNeedToScan]:\t%s", Text(templates));
        // The text is for the log only; the composer receives scanCondition as the number the
        // caller gave.
        QX_LOG(QX_LOG_TRACE, "\t[ScanCondition]:\t%s", scanCondition ? "True" : "False");
    }
    if (!OtherPartGiven(pErrorCode, function, scanFlag, otherPart))
        return nullptr;
    return Composed(pErrorCode, [&] {
        // The version is tested here a third time, after the name and the trace, so a further
        // version would have to be handled in all three places.
        return version == 3 ? qx_fs_ComposeDLPFilter3Option(charset, filterName, scanFlag, otherPart, attPartParm,
                                                            templates, scanCondition)
                            : qx_fs_ComposeDLPFilter2Option(charset, filterName, scanFlag, otherPart, attPartParm,
                                                            templates, scanCondition);
    });
}

// There is no return value, so the host learns of a failure from pErrorCode alone. Success does
// not reset that code.
void qx_hf_extractSizeFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                             uint16_t* sizeOption, char** timeRestriction, uint16_t* compare, uint32_t* threshold,
                             signed char* strip)
{
    // Extracted passes a pointer to a const holder and auto takes over the const, so the
    // extraction cannot change the filter's holder through it.
    Extracted(pErrorCode, filter, QX_FS_OPTION_SIZE, "qx_hf_extractSizeFilter", 2, [&](auto* holder) {
        return qx_fs_ExtractSizeFilterOption(holder, charset, filterName, sizeOption, timeRestriction, compare,
                                             threshold, strip);
    });
}

// The counterpart of qx_hf_composeSpamFilter: option and importPath come back in the order in
// which the composer takes them.
void qx_hf_extractSpamFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                             QxSpamDBOption* option, char** importPath)
{
    Extracted(pErrorCode, filter, QX_FS_OPTION_SPAM, "qx_hf_extractSpamFilter", 2, [&](auto* holder) {
        return qx_fs_ExtractSpamFilterOption(holder, charset, filterName, option, importPath);
    });
}

void qx_hf_extractRivazidiFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                 uint16_t* enableThreshold, uint16_t* compare, uint32_t* threshold,
                                 signed char* subjectCase, char** subjectExpressions, signed char* subjectEnable,
                                 signed char* bodyCase, char** bodyExpressions, signed char* bodyEnable,
                                 signed char* fileNameCase, char** fileNameExpressions, signed char* fileNameEnable)
{
    Extracted(pErrorCode, filter, QX_FS_OPTION_RIVAZIDI, "qx_hf_extractRivazidiFilter", 2, [&](auto* holder) {
        // The out pointers follow the composer's order, with case flag, expressions and enable
        // flag for subject, body and file name in turn. A change to that order has to be made in
        // both functions.
        return qx_fs_ExtractRivazidiFilterOption(holder, charset, filterName, enableThreshold, compare, threshold,
                                                 subjectCase, subjectExpressions, subjectEnable, bodyCase,
                                                 bodyExpressions, bodyEnable, fileNameCase, fileNameExpressions,
                                                 fileNameEnable);
    });
}

// The file types come back as an array through fileTypes with its length in fileTypeNo, so a
// caller has to read the two together.
void qx_hf_extractAttachmentFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                   uint16_t* detectOptions, uint16_t* partOption, int** fileTypes, int* fileTypeNo,
                                   signed char* scanContentType, char** expressions, signed char* strip)
{
    Extracted(pErrorCode, filter, QX_FS_OPTION_ATTACHMENT, "qx_hf_extractAttachmentFilter", 2, [&](auto* holder) {
        return qx_fs_ExtractAttachmentFilterOption(holder, charset, filterName, detectOptions, partOption, fileTypes,
                                                   fileTypeNo, scanContentType, expressions, strip);
    });
}

void qx_hf_extractAttachmentFilter_ByFileExt(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                             uint16_t* detectOptions, uint16_t* partOption, char** fileExt,
                                             uint16_t* partOptionInOle, char** fileExtInOle,
                                             signed char* scanContentType, char** expressions, signed char* strip)
{
    // The option type is the same one that qx_hf_extractAttachmentFilter asks for, so the kind
    // check does not tell filters made from type numbers from those made from extensions. If the
    // two must be kept apart, that is left to the extractor called below, whose false becomes
    // QX_E_OPTION_PREPARED.
    Extracted(pErrorCode, filter, QX_FS_OPTION_ATTACHMENT, "qx_hf_extractAttachmentFilter_ByFileExt", 2,
              [&](auto* holder) {
                  return qx_fs_ExtractAttachmentFilterOption_ByFileExt(holder, charset, filterName, detectOptions,
                                                                       partOption, fileExt, partOptionInOle,
                                                                       fileExtInOle, scanContentType, expressions,
                                                                       strip);
              });
}

void qx_hf_extractContentFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                uint32_t* scanFlag, char** otherPart, uint32_t* attPartParm, char** separator,
                                tagQxExpVecParm** expressions, uint32_t* nearness, uint32_t* occurrence,
                                uint32_t* searchThreshold, signed char* strip)
{
    // The only extract function that passes 3, so a filter named Test is traced as
    // <<<qx_hf_extractContentFilter>>> #<Test>#. The others pass 2 and get two brackets on each
    // side.
    Extracted(pErrorCode, filter, QX_FS_OPTION_CONTENT, "qx_hf_extractContentFilter", 3, [&](auto* holder) {
        // The expressions come back as a pointer to a whole tagQxExpVecParm, the same structure
        // the composer reads, and not as separate arrays.
        return qx_fs_ExtractContentFilterOption(holder, charset, filterName, scanFlag, otherPart, attPartParm,
                                                separator, expressions, nearness, occurrence, searchThreshold,
                                                strip);
    });
}
