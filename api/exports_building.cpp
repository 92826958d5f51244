// Options, scan-option building, filters, header fields, synonyms, DLP
// dictionaries and policies.
#include "api/ExportFrame.h"
#include "api/QxBuildingApi.h"
#include "api/QxFilterApi.h"
#include "api/QxOptions.h"
#include "platform/qx_pravix.h"
#include "settings/qx_Str2Pair.h"
#include "settings/qx_fs_FilterHolder.h"

namespace {

// Tests the tag that marks a scan-option record. Options, filters and sections all travel as
// tagQxData*, so the compiler cannot tell them apart; this check is what stops a filter passed in
// place of an option.
bool IsOption(const tagQxData* record)
{
    return qx_IsTag(record, kQxScanOptionTag);
}

// The same test serves the size, spam, attachment, content and DLP entry points below, so it
// proves only that the record is a filter, not which kind. An extract call made on the wrong kind
// passes this check and is left to the qx_hf_ function to deal with.
bool IsFilter(const tagQxData* record)
{
    return qx_IsTag(record, kQxFilterTag);
}

// True when no pointer is null. The fold over && runs from left to right and stops at the first
// null, and P is deduced for each argument, so char*, char** and uint32_t* can be mixed in one
// call. It looks at the pointers only: an empty string passes.
template <class... P>
bool All(const P*... pointers)
{
    // An && fold over an empty pack gives true, so All() with no arguments would accept the call.
    return ((pointers != nullptr) && ...);
}

}  // namespace

// ---- Options and services ----------------------------------------------------

QX_EXPORT void kvqx_hf_setOption(int* pErrorCode, tagQxData* object, const char* key, const char* value,
                                 uint32_t valueSize)
{
    // The condition is a plain true because no argument is tested here: object, key, value and
    // valueSize reach qx_hf_setOption exactly as the host gave them.
    if (!qx_Enter(pErrorCode, QxOrder::B, true))
        return;
    // The lambda captures by reference, which is sound because it runs before this function
    // returns. The other entry points rely on the same thing, so a lambda here must not be kept
    // for later use.
    qx_Guarded(pErrorCode, [&] { qx_hf_setOption(pErrorCode, object, key, value, valueSize); });
}

// ---- Scan-option building ----------------------------------------------------

QX_EXPORT tagQxData* kvqx_hf_allocScanOption(int* pErrorCode, char* charset, char* name)
{
    if (!qx_Enter(pErrorCode, QxOrder::A, All(charset, name)))
        return nullptr;
    // The null is cast so that it carries the record type; a bare nullptr would have the type
    // std::nullptr_t, which is not the type the lambda returns.
    return qx_Guarded(pErrorCode, static_cast<tagQxData*>(nullptr),
                      [&] { return qx_hf_allocScanOption(pErrorCode, charset, name); });
}

QX_EXPORT int kvqx_hf_getScanOptionUtf8Name(int* pErrorCode, tagQxData* scanOption, char* buffer, int bufferSize)
{
    // bufferSize is signed, so zero and negative sizes are turned away here, before the value is
    // used as a length. A size of 1 is the smallest accepted.
    if (!qx_Enter(pErrorCode, QxOrder::A, IsOption(scanOption) && buffer && bufferSize > 0))
        return 0;
    return qx_Guarded(pErrorCode, 0,
                      [&] { return qx_hf_getScanOptionUtf8Name(pErrorCode, scanOption, buffer, bufferSize); });
}

QX_EXPORT void kvqx_hf_addFiltertoScanOption(int* pErrorCode, tagQxData* scanOption, tagQxData* filter)
{
    // Both parameters have the same C++ type, so swapped arguments would compile. Testing each one
    // for its own tag catches the swap before the option is changed.
    if (!qx_Enter(pErrorCode, QxOrder::A, IsOption(scanOption) && IsFilter(filter)))
        return;
    qx_Guarded(pErrorCode, [&] { qx_hf_addFiltertoScanOption(pErrorCode, scanOption, filter); });
}

// Releases a scan option without hiding an earlier failure. The free works on a local copy of the
// code, and the copy is written back only if the host came in with a code of 0 or more. A null
// option is ignored and leaves the code as it was.
QX_EXPORT void kvqx_hf_freeScanOption(int* pErrorCode, tagQxData* scanOption)
{
    // A release: runs whatever the code, and leaves a negative one.
    if (!pErrorCode || !scanOption)
        return;
    if (!IsOption(scanOption)) {
        // An earlier negative code is the one the host needs to see, so the bad argument is
        // reported only over 0 or a positive value. With -5 on entry the host still reads -5, and
        // the record is not freed.
        if (*pErrorCode >= 0)
            *pErrorCode = QX_E_INVALID_ARGUMENT;
        return;
    }
    // The entry value is kept apart from the working copy because the free may change the copy,
    // and the test after it needs the original.
    const int entry = *pErrorCode;
    int code = entry;
    qx_Guarded(&code, [&] { qx_hf_freeScanOption(&code, scanOption); });
    // With 0 on entry, whatever the free left in the copy reaches the host; with -5 on entry the
    // option is freed just the same, but the host keeps reading -5.
    if (entry >= 0)
        *pErrorCode = code;
}

QX_EXPORT void kvqx_hf_saveScanOptionToString(int* pErrorCode, tagQxData* scanOption, char** out)
{
    if (!qx_Enter(pErrorCode, QxOrder::A, IsOption(scanOption)))
        return;
    qx_Guarded(pErrorCode, [&] { qx_hf_saveScanOptionToString(pErrorCode, scanOption, out); });
}

QX_EXPORT tagQxData* kvqx_hf_importScanOptionFromString(int* pErrorCode, char* text)
{
    // Only a null text is refused here. An empty or malformed one goes on to
    // qx_hf_importScanOptionFromString, which has the code pointer to report it with.
    if (!qx_Enter(pErrorCode, QxOrder::A, text != nullptr))
        return nullptr;
    return qx_Guarded(pErrorCode, static_cast<tagQxData*>(nullptr),
                      [&] { return qx_hf_importScanOptionFromString(pErrorCode, text); });
}

QX_EXPORT void kvqx_hf_dumpScanOption(int* pErrorCode, tagQxData* scanOption, short mode, char* path)
{
    // The path matters only in mode 0: mode 1 is accepted with a null path, mode 0 needs one, and
    // any other mode, such as 2 or -1, is refused. In mode 1 the path is still passed on, null or
    // not.
    if (!qx_Enter(pErrorCode, QxOrder::A, IsOption(scanOption) && (mode == 1 || (mode == 0 && path))))
        return;
    qx_Guarded(pErrorCode, [&] { qx_hf_dumpScanOption(pErrorCode, scanOption, mode, path); });
}

QX_EXPORT uint32_t kvqx_hf_getFilterNo(int* pErrorCode, tagQxData* scanOption)
{
    // A refused call returns 0, so the host has to read the code, not the number, to learn that
    // the call was turned away.
    if (!qx_Enter(pErrorCode, QxOrder::A, IsOption(scanOption)))
        return 0;
    return qx_Guarded(pErrorCode, 0u, [&] { return qx_hf_getFilterNo(pErrorCode, scanOption); });
}

QX_EXPORT tagQxData* kvqx_hf_getFilterByIndex(int* pErrorCode, tagQxData* scanOption, int index)
{
    // The sign is tested before the cast to uint32_t below. Without the test an index of -1 would
    // become 4294967295 and be looked up as a very large position.
    if (!qx_Enter(pErrorCode, QxOrder::A, IsOption(scanOption) && index >= 0))
        return nullptr;
    return qx_Guarded(pErrorCode, static_cast<tagQxData*>(nullptr), [&] {
        tagQxData* filter = qx_hf_getFilterByIndex(pErrorCode, scanOption, static_cast<uint32_t>(index));
        // A null result is turned into an error here, so the host never gets null together with a
        // success code. The store replaces any code the lookup itself had set.
        if (!filter)
            *pErrorCode = QX_E_INVALID_ARGUMENT;
        return filter;
    });
}

QX_EXPORT int kvqx_hf_getFilterUtf8NameByIndex(int* pErrorCode, tagQxData* scanOption, int index, char* buffer,
                                               int bufferSize, uint32_t* type)
{
    // Both int values are cast to unsigned further down, so their lower bounds are tested first: a
    // bufferSize of -1 would otherwise tell the callee that it has 4294967295 bytes to write to.
    // The type pointer is required even if the host wants only the name.
    if (!qx_Enter(pErrorCode, QxOrder::A,
                  IsOption(scanOption) && index >= 0 && All(buffer, type) && bufferSize >= 1))
        return 0;
    return qx_Guarded(pErrorCode, 0, [&] {
        return qx_hf_getFilterUtf8NameByIndex(pErrorCode, scanOption, static_cast<uint32_t>(index), buffer,
                                              static_cast<uint32_t>(bufferSize), type);
    });
}

QX_EXPORT uint32_t kvqx_hf_getFilterType(int* pErrorCode, tagQxData* filter)
{
    if (!qx_Enter(pErrorCode, QxOrder::A, IsFilter(filter)))
        return 0;
    return qx_Guarded(pErrorCode, 0u, [&] { return qx_hf_getFilterType(pErrorCode, filter); });
}

// ---- Filters -------------------------------------------------------------------

QX_EXPORT tagQxData* kvqx_hf_composeSizeFilter(int* pErrorCode, const char* charset, const char* filterName,
                                               uint16_t sizeOption, const char* timeRestriction, uint16_t compare,
                                               uint32_t threshold, signed char strip)
{
    // sizeOption may be 0 to 2 and compare 0 to 3. Both are unsigned, so an upper bound is enough:
    // a host that passes -1 arrives with 65535 and is refused. threshold has no limit here, and
    // timeRestriction may be empty but not null.
    if (!qx_Enter(pErrorCode, QxOrder::A,
                  All(charset, filterName, timeRestriction) && sizeOption < 3 && compare < 4))
        return nullptr;
    return qx_Guarded(pErrorCode, static_cast<tagQxData*>(nullptr), [&] {
        // strip is a signed char from the host and goes through qx_Flag first; the numeric options
        // are passed as they came, since the check above has already bounded them.
        return qx_hf_composeSizeFilter(pErrorCode, charset, filterName, sizeOption, timeRestriction, compare,
                                       threshold, qx_Flag(strip));
    });
}

QX_EXPORT void kvqx_hf_extractSizeFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                         uint16_t* sizeOption, char** timeRestriction, uint16_t* compare,
                                         uint32_t* threshold, signed char* strip)
{
    // Every output is required. A host that wants only some of the values must still give a place
    // for the others, or the whole call is refused and nothing is extracted.
    if (!qx_Enter(pErrorCode, QxOrder::A,
                  IsFilter(filter) && All(charset, filterName, sizeOption, timeRestriction, compare, threshold, strip)))
        return;
    qx_Guarded(pErrorCode, [&] {
        qx_hf_extractSizeFilter(pErrorCode, filter, charset, filterName, sizeOption, timeRestriction, compare,
                                threshold, strip);
    });
}

QX_EXPORT tagQxData* kvqx_hf_composeSpamFilter(int* pErrorCode, const char* charset, const char* filterName,
                                               QxSpamDBOption option, const char* importPath)
{
    // The import path is needed only for QxSpamDB_Import. With another option a null path is
    // accepted and passed on, so code behind this call may rely on the path only in the import
    // case.
    if (!qx_Enter(pErrorCode, QxOrder::A, All(charset, filterName) && (option != QxSpamDB_Import || importPath)))
        return nullptr;
    return qx_Guarded(pErrorCode, static_cast<tagQxData*>(nullptr),
                      [&] { return qx_hf_composeSpamFilter(pErrorCode, charset, filterName, option, importPath); });
}

QX_EXPORT tagQxData* kvqx_hf_composeZul(int* pErrorCode, const char* charset, const char* filterName,
                                        const char* importPath)
{
    // The option is fixed to QxSpamDB_Import below, so the path is always required here, in line
    // with the rule in kvqx_hf_composeSpamFilter.
    if (!qx_Enter(pErrorCode, QxOrder::A, All(charset, filterName, importPath)))
        return nullptr;
    return qx_Guarded(pErrorCode, static_cast<tagQxData*>(nullptr), [&] {
        // Shares the spam filter's builder, so a change to how that builder treats an import also
        // changes the filters made here.
        return qx_hf_composeSpamFilter(pErrorCode, charset, filterName, QxSpamDB_Import, importPath);
    });
}

QX_EXPORT tagQxData* kvqx_hf_composeZulFromMemory(int* pErrorCode, const char* charset, const char* filterName,
                                                  const void* data, uint32_t size)
{
    // Takes the content from memory in place of a path. The pointer must not be null, but size is
    // not tested: 0 with a valid pointer goes on to the builder.
    if (!qx_Enter(pErrorCode, QxOrder::A, All(charset, filterName) && data))
        return nullptr;
    return qx_Guarded(pErrorCode, static_cast<tagQxData*>(nullptr),
                      [&] { return qx_hf_composeZulFromMemory(pErrorCode, charset, filterName, data, size); });
}

QX_EXPORT void kvqx_hf_extractSpamFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                         QxSpamDBOption* option, char** importPath)
{
    if (!qx_Enter(pErrorCode, QxOrder::A, IsFilter(filter) && All(charset, filterName, importPath) && option))
        return;
    qx_Guarded(pErrorCode,
               [&] { qx_hf_extractSpamFilter(pErrorCode, filter, charset, filterName, option, importPath); });
}

QX_EXPORT void kvqx_hf_extractZul(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                  char** importPath)
{
    if (!qx_Enter(pErrorCode, QxOrder::A, IsFilter(filter) && All(charset, filterName, importPath)))
        return;
    qx_Guarded(pErrorCode, [&] {
        // The shared extract function needs somewhere to write the option, but this entry point
        // has no parameter for it. The local takes the value and is dropped, so the host is not
        // told which option the filter holds; the starting value only keeps the variable
        // initialised.
        QxSpamDBOption option = QxSpamDB_Provided;
        qx_hf_extractSpamFilter(pErrorCode, filter, charset, filterName, &option, importPath);
    });
}

// Builds one filter from three groups of settings, for subject, body and file name. Each group has
// its own case flag, expressions and enable flag, and the expressions must not be null even for a
// group that is switched off.
QX_EXPORT tagQxData* kvqx_hf_composeRivazidiFilter(int* pErrorCode, const char* charset, const char* filterName,
                                                   uint16_t enableThreshold, uint16_t compare, uint32_t threshold,
                                                   signed char subjectCaseSensitive, const char* subjectExpressions,
                                                   signed char subjectEnable, signed char bodyCaseSensitive,
                                                   const char* bodyExpressions, signed char bodyEnable,
                                                   signed char fileNameCaseSensitive,
                                                   const char* fileNameExpressions, signed char fileNameEnable)
{
    // compare may be 0 to 3, the same range as in kvqx_hf_composeSizeFilter. enableThreshold is
    // not refused for any value because it is reduced to 0 or 1 below.
    if (!qx_Enter(pErrorCode, QxOrder::A,
                  All(charset, filterName, subjectExpressions, bodyExpressions, fileNameExpressions) && compare < 4))
        return nullptr;
    return qx_Guarded(pErrorCode, static_cast<tagQxData*>(nullptr), [&] {
        // A nonzero enableThreshold becomes 1, so 2 or 256 from the host both mean on. The
        // arguments that follow are runs of flags and strings in which a swap of two neighbouring
        // flags would compile, so keep their order in step with the declaration.
        return qx_hf_composeRivazidiFilter(pErrorCode, charset, filterName, enableThreshold ? 1 : 0, compare,
                                           threshold, qx_Flag(subjectCaseSensitive), subjectExpressions,
                                           qx_Flag(subjectEnable), qx_Flag(bodyCaseSensitive), bodyExpressions,
                                           qx_Flag(bodyEnable), qx_Flag(fileNameCaseSensitive), fileNameExpressions,
                                           qx_Flag(fileNameEnable));
    });
}

QX_EXPORT void kvqx_hf_extractRivazidiFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                             uint16_t* enableThreshold, uint16_t* compare, uint32_t* threshold,
                                             signed char* subjectCaseSensitive, char** subjectExpressions,
                                             signed char* subjectEnable, signed char* bodyCaseSensitive,
                                             char** bodyExpressions, signed char* bodyEnable,
                                             signed char* fileNameCaseSensitive, char** fileNameExpressions,
                                             signed char* fileNameEnable)
{
    // The outputs are tested group by group: strings, then threshold settings, then flags. One
    // missing pointer refuses the whole call, so the callee may write to each of them without
    // testing.
    if (!qx_Enter(pErrorCode, QxOrder::A,
                  IsFilter(filter) && All(charset, filterName, subjectExpressions, bodyExpressions,
                                          fileNameExpressions) &&
                      All(enableThreshold, compare) && threshold &&
                      All(subjectCaseSensitive, subjectEnable, bodyCaseSensitive, bodyEnable, fileNameCaseSensitive,
                          fileNameEnable)))
        return;
    qx_Guarded(pErrorCode, [&] {
        qx_hf_extractRivazidiFilter(pErrorCode, filter, charset, filterName, enableThreshold, compare, threshold,
                                    subjectCaseSensitive, subjectExpressions, subjectEnable, bodyCaseSensitive,
                                    bodyExpressions, bodyEnable, fileNameCaseSensitive, fileNameExpressions,
                                    fileNameEnable);
    });
}

QX_EXPORT tagQxData* kvqx_hf_composeAttachmentFilter(int* pErrorCode, const char* charset, const char* filterName,
                                                     uint16_t detectOptions, uint16_t partOption,
                                                     const int* fileTypes, int fileTypeNo,
                                                     signed char scanContentType, const char* expressions,
                                                     signed char strip)
{
    // The list and its count are checked together: a count of 0 is accepted with a null list, a
    // count of 3 needs a list, and -1 is refused. Both detectOptions and partOption may be 0 to 3.
    if (!qx_Enter(pErrorCode, QxOrder::A,
                  All(charset, filterName, expressions) && detectOptions < 4 && partOption < 4 && fileTypeNo >= 0 &&
                      (fileTypeNo == 0 || fileTypes)))
        return nullptr;
    // scanContentType goes on unchanged.
    return qx_Guarded(pErrorCode, static_cast<tagQxData*>(nullptr), [&] {
        // fileTypeNo is passed with fileTypes as one pair; the callee has no other way to know
        // where the list ends.
        return qx_hf_composeAttachmentFilter(pErrorCode, charset, filterName, detectOptions, partOption, fileTypes,
                                             fileTypeNo, scanContentType, expressions, qx_Flag(strip));
    });
}

// Selects attachments by extension instead of by a list of type numbers, with a second option and
// extension string for the OLE part. The value ranges differ from kvqx_hf_composeAttachmentFilter,
// so the two checks must not be merged.
QX_EXPORT tagQxData* kvqx_hf_composeAttachmentFilter_ByFileExt(int* pErrorCode, const char* charset,
                                                               const char* filterName, uint16_t detectOptions,
                                                               uint16_t partOption, const char* fileExt,
                                                               uint16_t partOptionInOle, const char* fileExtInOle,
                                                               signed char scanContentType, const char* expressions,
                                                               signed char strip)
{
    // detectOptions may be 0 to 4 here, one more than in the form that takes type numbers, while
    // the two part options stop at 2. So 4 is valid for detectOptions in this function only, and 3
    // for partOption only in the other. Either extension string may be null and is passed on as it
    // is.
    if (!qx_Enter(pErrorCode, QxOrder::A,
                  All(charset, filterName, expressions) && detectOptions < 5 && partOption < 3 &&
                      partOptionInOle < 3))
        return nullptr;
    return qx_Guarded(pErrorCode, static_cast<tagQxData*>(nullptr), [&] {
        // Here scanContentType goes through qx_Flag, unlike in kvqx_hf_composeAttachmentFilter, so
        // a value that carries more than on or off cannot be sent this way.
        return qx_hf_composeAttachmentFilter_ByFileExt(pErrorCode, charset, filterName, detectOptions, partOption,
                                                       fileExt, partOptionInOle, fileExtInOle,
                                                       qx_Flag(scanContentType), expressions, qx_Flag(strip));
    });
}

QX_EXPORT void kvqx_hf_extractAttachmentFilter(int* pErrorCode, tagQxData* filter, char** charset,
                                               char** filterName, uint16_t* detectOptions, uint16_t* partOption,
                                               int** fileTypes, int* fileTypeNo, signed char* scanContentType,
                                               char** expressions, signed char* strip)
{
    // fileTypes and fileTypeNo are both required because the list is handed back as a pointer with
    // a separate count, and one is of no use without the other.
    if (!qx_Enter(pErrorCode, QxOrder::A,
                  IsFilter(filter) && All(charset, filterName, expressions) && All(detectOptions, partOption) &&
                      fileTypes && fileTypeNo && All(scanContentType, strip)))
        return;
    qx_Guarded(pErrorCode, [&] {
        qx_hf_extractAttachmentFilter(pErrorCode, filter, charset, filterName, detectOptions, partOption, fileTypes,
                                      fileTypeNo, scanContentType, expressions, strip);
    });
}

QX_EXPORT void kvqx_hf_extractAttachmentFilter_ByFileExt(int* pErrorCode, tagQxData* filter, char** charset,
                                                         char** filterName, uint16_t* detectOptions,
                                                         uint16_t* partOption, char** fileExt,
                                                         uint16_t* partOptionInOle, char** fileExtInOle,
                                                         signed char* scanContentType, char** expressions,
                                                         signed char* strip)
{
    // Both extension outputs must be given, although the compose call accepts null for the
    // extension strings themselves: what is tested here is the place to write to, not the value.
    if (!qx_Enter(pErrorCode, QxOrder::A,
                  IsFilter(filter) && All(charset, filterName, fileExt, fileExtInOle, expressions) &&
                      All(detectOptions, partOption, partOptionInOle) && All(scanContentType, strip)))
        return;
    qx_Guarded(pErrorCode, [&] {
        qx_hf_extractAttachmentFilter_ByFileExt(pErrorCode, filter, charset, filterName, detectOptions, partOption,
                                                fileExt, partOptionInOle, fileExtInOle, scanContentType, expressions,
                                                strip);
    });
}

QX_EXPORT tagQxData* kvqx_hf_composeContentFilter(int* pErrorCode, const char* charset, const char* filterName,
                                                  uint32_t scanFlag, const char* otherPart, uint32_t attPartParm,
                                                  const char* separator, const tagQxExpVecParm* expressions,
                                                  uint32_t nearness, uint32_t occurrence, uint32_t searchThreshold,
                                                  signed char strip)
{
    // A searchThreshold of 0 is refused, while nearness and occurrence may be 0. otherPart is left
    // out of the check, so null is allowed for it. For expressions only the pointer to the list is
    // tested, not what the list holds.
    if (!qx_Enter(pErrorCode, QxOrder::A,
                  All(charset, filterName, separator) && expressions && searchThreshold != 0))
        return nullptr;
    return qx_Guarded(pErrorCode, static_cast<tagQxData*>(nullptr), [&] {
        return qx_hf_composeContentFilter(pErrorCode, charset, filterName, scanFlag, otherPart, attPartParm,
                                          separator, expressions, nearness, occurrence, searchThreshold,
                                          qx_Flag(strip));
    });
}

QX_EXPORT void kvqx_hf_extractContentFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                            uint32_t* scanFlag, char** otherPart, uint32_t* attPartParm,
                                            char** separator, tagQxExpVecParm** expressions, uint32_t* nearness,
                                            uint32_t* occurrence, uint32_t* searchThreshold, signed char* strip)
{
    // The result mirrors the compose call, with expressions returned as a pointer to a whole
    // tagQxExpVecParm; kvqx_hf_freeQxExpVecParm takes that type.
    if (!qx_Enter(pErrorCode, QxOrder::A,
                  IsFilter(filter) && All(charset, filterName, otherPart, separator) &&
                      All(scanFlag, attPartParm, nearness, occurrence, searchThreshold) && expressions && strip))
        return;
    qx_Guarded(pErrorCode, [&] {
        qx_hf_extractContentFilter(pErrorCode, filter, charset, filterName, scanFlag, otherPart, attPartParm,
                                   separator, expressions, nearness, occurrence, searchThreshold, strip);
    });
}

QX_EXPORT tagQxData* kvqx_hf_composeDLPFilter(int* pErrorCode, const char* charset, const char* filterName,
                                              uint32_t scanFlag, const char* otherPart, uint32_t attPartParm,
                                              int32_t* templateIds, int32_t templateCount, int64_t* patternIds,
                                              int32_t* patternMinCounts, int32_t patternCount, int flag)
{
    // Only charset and filterName are tested. otherPart, the id arrays and their counts go on
    // unchanged, so any rule about them is applied in qx_hf_composeDLPFilter.
    if (!qx_Enter(pErrorCode, QxOrder::A, All(charset, filterName)))
        return nullptr;
    return qx_Guarded(pErrorCode, static_cast<tagQxData*>(nullptr), [&] {
        return qx_hf_composeDLPFilter(pErrorCode, charset, filterName, scanFlag, otherPart, attPartParm, templateIds,
                                      templateCount, patternIds, patternMinCounts, patternCount, flag);
    });
}

// These two act without the frame: the code on entry is not looked at.
QX_EXPORT tagQxData* kvqx_hf_composeDLPFilter2(int* pErrorCode, const char* charset, const char* filterName,
                                               uint32_t scanFlag, const char* otherPart, uint32_t attPartParm,
                                               const char* templates, int scanCondition)
{
    if (!pErrorCode)
        return nullptr;
    return qx_Guarded(pErrorCode, static_cast<tagQxData*>(nullptr), [&] {
        // The 2 is what sets this entry point apart from kvqx_hf_composeDLPFilter3, which passes
        // 3; the other arguments are the same. Templates come as one string here, not as the id
        // array of kvqx_hf_composeDLPFilter.
        return qx_hf_composeDLPFilterTemplates(pErrorCode, 2, charset, filterName, scanFlag, otherPart, attPartParm,
                                               templates, scanCondition);
    });
}

QX_EXPORT tagQxData* kvqx_hf_composeDLPFilter3(int* pErrorCode, const char* charset, const char* filterName,
                                               uint32_t scanFlag, const char* otherPart, uint32_t attPartParm,
                                               const char* templates, int scanCondition)
{
    // A null code pointer is the only thing refused here, as there would be nowhere to store a
    // result. Null names and templates reach the shared builder.
    if (!pErrorCode)
        return nullptr;
    return qx_Guarded(pErrorCode, static_cast<tagQxData*>(nullptr), [&] {
        return qx_hf_composeDLPFilterTemplates(pErrorCode, 3, charset, filterName, scanFlag, otherPart, attPartParm,
                                               templates, scanCondition);
    });
}

// ---- Synonyms, tokens, header fields, dictionaries ---------------------------

QX_EXPORT void kvqx_hf_freeQxExpVecParm(int* pErrorCode, tagQxExpVecParm* list)
{
    // A release: runs whatever the code.
    if (!pErrorCode)
        return;
    // The list goes on without a null test. The free function takes no code pointer, so pErrorCode
    // serves only the guard around it.
    qx_Guarded(pErrorCode, [&] { qx_fs_FreeExpVecParm(list); });
}

QX_EXPORT int kvqx_hf_parseExpTokens(int* pErrorCode, char* expression, char** out)
{
    if (!qx_Enter(pErrorCode, QxOrder::A, expression && out))
        return 0;
    return qx_Guarded(pErrorCode, 0, [&] { return qx_hf_parseExpTokens(pErrorCode, expression, out); });
}

QX_EXPORT int kvqx_hf_querySynonym(int* pErrorCode, const char* word, char** out, const char* dictionary)
{
    // The dictionary is named by the caller and required; kvqx_hf_querySynonymFromContentFilter
    // takes a filter in its place.
    if (!qx_Enter(pErrorCode, QxOrder::A, All(word, dictionary) && out))
        return 0;
    return qx_Guarded(pErrorCode, 0, [&] { return qx_hf_querySynonym(pErrorCode, word, out, dictionary); });
}

QX_EXPORT void kvqx_hf_addSynonymToContentFilter(int* pErrorCode, tagQxData* filter, const char* word,
                                                 const char* synonyms)
{
    // Both strings must be present, but the tag does not show that this is a content filter, so
    // that question is left to the callee.
    if (!qx_Enter(pErrorCode, QxOrder::A, IsFilter(filter) && All(word, synonyms)))
        return;
    qx_Guarded(pErrorCode, [&] { qx_hf_addSynonymToContentFilter(pErrorCode, filter, word, synonyms); });
}

QX_EXPORT int kvqx_hf_querySynonymFromContentFilter(int* pErrorCode, tagQxData* filter, const char* word,
                                                    char** out)
{
    if (!qx_Enter(pErrorCode, QxOrder::A, IsFilter(filter) && word && out))
        return 0;
    return qx_Guarded(pErrorCode, 0,
                      [&] { return qx_hf_querySynonymFromContentFilter(pErrorCode, filter, word, out); });
}

QX_EXPORT tagQxSStr2PairLink* kvqx_hf_allocExportedField(int* pErrorCode)
{
    // There is nothing to validate, hence the plain true. The list returned is the one to pass to
    // kvqx_hf_addHeaderField and, at the end, to kvqx_hf_freeExportedField.
    if (!qx_Enter(pErrorCode, QxOrder::B, true))
        return nullptr;
    return qx_Guarded(pErrorCode, static_cast<tagQxSStr2PairLink*>(nullptr),
                      [&] { return qx_hf_allocExportedField(pErrorCode); });
}

QX_EXPORT void kvqx_hf_addHeaderField(int* pErrorCode, tagQxSStr2PairLink* list, const char* field,
                                      const char* subFields)
{
    // The list is not a tagQxData and is given no tag test, so null is the only bad list that can
    // be noticed here.
    if (!qx_Enter(pErrorCode, QxOrder::A, list && All(field, subFields)))
        return;
    qx_Guarded(pErrorCode, [&] { qx_hf_addHeaderField(pErrorCode, list, field, subFields); });
}

QX_EXPORT void kvqx_hf_freeExportedField(int* pErrorCode, tagQxSStr2PairLink* list)
{
    // A release: the list is checked, then freed whatever the code.
    if (!pErrorCode)
        return;
    // A null list is an error here and overwrites even a negative code, unlike
    // kvqx_hf_freeScanOption, which ignores a null option and keeps an earlier failure.
    if (!list) {
        *pErrorCode = QX_E_INVALID_ARGUMENT;
        return;
    }
    qx_Guarded(pErrorCode, [&] { freeStr2PairLink(list); });
}

QX_EXPORT void kvqx_hf_addDictionaryToDLPFilter(int* pErrorCode, tagQxData* filter, int64_t* dictionaryIds,
                                                int count, int32_t* dictionaryCounts)
{
    if (!qx_Enter(pErrorCode, QxOrder::None, IsFilter(filter)))
        return;
    // The result is stored whatever the code was.
    int code = QX_OK;
    // The guard and the callee's return value share one local, so a single store afterwards covers
    // both. If the host came in with -7 and the call returns QX_OK, the host reads QX_OK.
    qx_Guarded(&code, [&] { code = qx_hf_addDictionaryToDLPFilter(filter, dictionaryIds, count, dictionaryCounts); });
    *pErrorCode = code;
}

// ---- DLP policies and engine counts --------------------------------------------

QX_EXPORT void kvqx_hf_AddXMLPolicyToScanOption(int* pErrorCode, tagQxData* scanOption, const char* policyXml)
{
    // The three policy forms differ only in the enum value. No check or guard is applied at this
    // level, so pErrorCode, even when null, reaches qx_hf_AddXMLPolicy as given.
    qx_hf_AddXMLPolicy(QxPolicyForm::Plain, pErrorCode, scanOption, policyXml);
}

QX_EXPORT void kvqx_hf_AddFullXMLPolicyToScanOption(int* pErrorCode, tagQxData* scanOption, const char* policyXml)
{
    qx_hf_AddXMLPolicy(QxPolicyForm::Full, pErrorCode, scanOption, policyXml);
}

QX_EXPORT void kvqx_hf_AddFullXMLPolicyToScanOption4SaaS(int* pErrorCode, tagQxData* scanOption,
                                                         const char* policyXml)
{
    qx_hf_AddXMLPolicy(QxPolicyForm::Full4SaaS, pErrorCode, scanOption, policyXml);
}

QX_EXPORT void kvqx_hf_AddFullXMLPolicyToScanOption_V2(int* pErrorCode, tagQxData* scanOption,
                                                       const char* policyXml)
{
    // An alias: it goes through the 4SaaS export and so uses QxPolicyForm::Full4SaaS, not Full. A
    // change to that export changes this one too.
    kvqx_hf_AddFullXMLPolicyToScanOption4SaaS(pErrorCode, scanOption, policyXml);
}

QX_EXPORT int kvqx_hf_GetDLPPatternNumber(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    // The signature has no error code, but the guard needs a place to write one. The local is
    // dropped on return, so the host sees only the number.
    int ignored = 0;
    return qx_Guarded(&ignored, 0, [&] { return Pravix::GetEntityNumber(a, b, c, d); });
}

QX_EXPORT int kvqx_hf_GetDLPTemplateNumber(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    // As with the pattern count, a code stored by the guard ends here and the host gets no sign of
    // it.
    int ignored = 0;
    return qx_Guarded(&ignored, 0, [&] { return Pravix::GetTemplateNumber(a, b, c, d); });
}
