// Filter records: one per filter of a scan option, owned by its holder. All
// texts are NUL-terminated heap copies in the filter's charset; flags are u32,
// 0 off and anything else on; counts are i32. Records and every block in them
// come from qx_fs_Alloc and are freed only by the kind's release.
#pragma once

#include <cstdint>

#include "expr/QxSynonymList.h"
#include "int_common/src/Uuid.h"
#include "qx_dedoz.h"

struct QxExpTreeSet;
struct tagQxSFilterOption;

// Record kinds (eFilterType); 5, 7 and 8 are not used.
enum : uint32_t {
    QX_FS_KIND_CONTENT = 1,
    QX_FS_KIND_ATTACHMENT = 2,
    QX_FS_KIND_RIVAZIDI = 3,
    QX_FS_KIND_SIZE = 4,
    QX_FS_KIND_SPAM = 6,
    QX_FS_KIND_DLP = 9,
    QX_FS_KIND_DLP2 = 10,
    QX_FS_KIND_DLP3 = 11,
};

// The first fields of every record.
struct tagQxSBasicInfo {
    char* strSignature;  // "Qdrx"
    uint32_t eFilterType;
    tagQxUuidStruc eUUID;  // the holder's id when the record was built
};

// Head shared by field-list entries, type-name entries and synonym entries.
struct tagQxSNameEntry {
    char* szVecName;
    uint32_t bEnableVecName;
    char** items;  // NULL when there are none
    int32_t count;
};

// A name entry whose items are file category ids.
struct tagQxSTypeEntry {
    char* szVecName;
    uint32_t bEnableVecName;
    uint32_t* items;
    int32_t count;
};

struct tagQxSFieldList {
    tagQxSNameEntry* entries;  // stored in place
    int32_t count;
};

struct tagQxSExpression {
    uint32_t bEnable;  // a disabled expression is not compiled
    uint32_t bCaseSensitive;
    uint32_t bEnableSynonym;  // compiled with the analysis's synonyms
    char* op_wtrExpression;
    uint32_t uiWeight;
};

struct tagQxSExpressionList {
    tagQxSExpression* entries;  // stored in place
    int32_t count;
};


struct tagQxSScanPart {
    uint32_t bScanHeader;
    tagQxSFieldList f_map_strExportedFields;  // header-field names
    uint32_t bScanBody;
    uint32_t bScanAttachHeadInfo;
    tagQxSFieldList f_map_strAttachFields;  // attachment header fields, items their parameters
    uint32_t bScanAttachment;
};

struct tagQxSLexAnalysis {
    tagQxSExpressionList f_vecExpression;
    uint32_t uiSearchThreshold;  // content: score to reach; other kinds: 1 when in use
    uint32_t uiNearness;
    char* wtrSeparator;  // extra word separators; empty: the defaults
    tagQxSScanPart fScanPart;
    QxSynonymList f_map_wtrSynonyms;
    uint32_t uiOccurrence;
};

struct tagQxSDataTypeConfig {
    uint32_t eApply2Data;
    tagQxSNameEntry vec_strSubformat;  // type or extension names
    tagQxSTypeEntry vec_uiSubformatId;  // their category ids
    uint32_t eApply2Data_inOLE;
    tagQxSNameEntry vec_strSubformat_inOLE;
    tagQxSTypeEntry vec_uiSubformatId_inOLE;
};

struct tagQxSSizeThreshold {
    uint32_t bEnableThreshold;
    uint32_t eCompare;  // 1 less, 2 equal, 3 not equal, else greater
    uint32_t uiThreshold;
};

struct tagQxSContentFilter {
    tagQxSBasicInfo fBasicInfo;
    tagQxSLexAnalysis fLexAnalysis;
    uint32_t bStripWhenTrigger;
    QxExpTreeSet* pExpTreeSet;
};

struct tagQxSAttachmentFilter {
    tagQxSBasicInfo fBasicInfo;
    uint32_t eDetectOptions;
    tagQxSLexAnalysis fLexAnalysis;
    tagQxSDataTypeConfig fDataTypeConfig;
    uint32_t bStripWhenTrigger;
    QxExpTreeSet* pExpTreeSet;
};

struct tagQxSRivazidiFilter {
    tagQxSBasicInfo fBasicInfo;
    tagQxSLexAnalysis fSubjectAnalysis;
    tagQxSLexAnalysis fContentAnalysis;
    tagQxSLexAnalysis fAttachAnalysis;
    tagQxSSizeThreshold fSizeThreshold;
    QxExpTreeSet* pExpTreeSet;
};

struct tagQxSSizeFilter {
    tagQxSBasicInfo fBasicInfo;
    uint32_t eSizeOptions;  // 0 attachment count, 1 attachment size, 2 message size
    char* strTimeRestriction;  // 42 letters
    tagQxSSizeThreshold fSizeThreshold;
    uint32_t bStripWhenTrigger;
    QxExpTreeSet* pExpTreeSet;  // always NULL
};

struct tagQxSSpamFilter {
    tagQxSBasicInfo fBasicInfo;
    uint32_t bEnableKorvelProvided;
    uint32_t bEnableContentScan;
    char* strImportPath;
    tagQxSFilterOption** pImportedFilters;
    int32_t iImportedFilterCount;
};

struct tagQxSDLPFilter {
    tagQxSBasicInfo fBasicInfo;
    uint32_t uiAction;  // left 0 by composition
    tagQxSScanPart fScanPart;
    uint32_t* pDlpIds;
    int32_t iDlpIdCount;
    int64_t* pTemplateIds;
    uint32_t* pTemplateCounts;  // one per template id
    int32_t iTemplateCount;
    int64_t* pDictionaryIds;
    uint32_t* pDictionaryCounts;
    int32_t iDictionaryCount;
    uint32_t uiFlag;
};

struct tagQxSDLPFilter2 {
    tagQxSBasicInfo fBasicInfo;
    uint32_t uiAction;
    tagQxSScanPart fScanPart;
    char* strTemplatesNeedToScan;
    uint32_t uiScanCondition;
};

struct tagQxSDLPFilter3 {
    tagQxSBasicInfo fBasicInfo;
    uint32_t uiAction;
    tagQxSScanPart fScanPart;
    char* strTemplatesNeedToScan;
    uint32_t uiScanCondition;
};

// The kind stored in any record; 0 for NULL.
uint32_t qx_fs_GetRecordKind(const void* record);

// ---- Builders: a new record or NULL; nothing stays allocated on failure ----

tagQxSContentFilter* qx_fs_ComposeContentFilterStruc(const tagQxUuidStruc& id, uint32_t ScanFlag,
                                                     const char* OtherPart, uint32_t AttPartParm,
                                                     const char* Separator, const tagQxExpVecParm* expressions,
                                                     uint32_t Nearness, uint32_t Occurrence,
                                                     uint32_t SearchThreshold, signed char StripWhenTrigger);
// By true file type.
tagQxSAttachmentFilter* qx_fs_ComposeAttachmentFilterStruc(const tagQxUuidStruc& id, uint16_t DetectOptions,
                                                           uint16_t PartOption, const int* fileTypes,
                                                           int FileTypeNo, signed char ScanContentType,
                                                           const char* Expressions, signed char StripWhenTrigger);
// By extension.
tagQxSAttachmentFilter* qx_fs_ComposeAttachmentFilterStruc(const tagQxUuidStruc& id, uint16_t DetectOptions,
                                                           uint16_t PartOption, const char* FileExt,
                                                           uint16_t PartOption_inOLE, const char* FileExt_inOLE,
                                                           signed char ScanContentType, const char* Expressions,
                                                           signed char StripWhenTrigger);
tagQxSRivazidiFilter* qx_fs_ComposeRivazidiFilterStruc(const tagQxUuidStruc& id, uint16_t EnableThreshold,
                                                       uint16_t Compare, uint32_t Threshold,
                                                       signed char subjectCase, const char* subjectExpressions,
                                                       signed char subjectEnable, signed char bodyCase,
                                                       const char* bodyExpressions, signed char bodyEnable,
                                                       signed char fileNameCase, const char* fileNameExpressions,
                                                       signed char fileNameEnable);
tagQxSSizeFilter* qx_fs_ComposeSizeFilterStruc(const tagQxUuidStruc& id, uint16_t SizeOption,
                                               const char* timeRestriction, uint16_t Compare, uint32_t Threshold,
                                               signed char StripWhenTrigger);
// A CQxError of the import (missing file 0x18, unusable package 0x1309)
// leaves this function after the record is released.
tagQxSSpamFilter* qx_fs_ComposeSpamFilterStruc(const tagQxUuidStruc& id, QxSpamDBOption option,
                                               const char* importPath);
tagQxSDLPFilter* qx_fs_ComposeDLPFilterStruc(const tagQxUuidStruc& id, uint32_t ScanFlag, const char* OtherPart,
                                             uint32_t AttPartParm, const uint32_t* dlpIds, int32_t dlpIdCount,
                                             const int64_t* templateIds, const uint32_t* templateCounts,
                                             int32_t templateCount, int flag);
tagQxSDLPFilter2* qx_fs_ComposeDLPFilter2Struc(const tagQxUuidStruc& id, uint32_t ScanFlag, const char* OtherPart,
                                               uint32_t AttPartParm, const char* TemplatesNeedToScan,
                                               int ScanCondition);
tagQxSDLPFilter3* qx_fs_ComposeDLPFilter3Struc(const tagQxUuidStruc& id, uint32_t ScanFlag, const char* OtherPart,
                                               uint32_t AttPartParm, const char* TemplatesNeedToScan,
                                               int ScanCondition);

// ---- Releases: true for NULL; false, freeing nothing, for another kind ----

bool qx_fs_FreeContentFilterStruc(tagQxSContentFilter* record);
bool qx_fs_FreeAttachmentFilterStruc(tagQxSAttachmentFilter* record);
bool qx_fs_FreeRivazidiFilterStruc(tagQxSRivazidiFilter* record);
bool qx_fs_FreeSizeFilterStruc(tagQxSSizeFilter* record);
bool qx_fs_FreeSpamFilterStruc(tagQxSSpamFilter* record);
bool qx_fs_FreeDLPFilterStruc(tagQxSDLPFilter* record);
bool qx_fs_FreeDLPFilter2Struc(tagQxSDLPFilter2* record);
bool qx_fs_FreeDLPFilter3Struc(tagQxSDLPFilter3* record);

// ---- Parts of records ----

// TAB-separated texts, empty pieces dropped; each enabled, weight 1.
bool qx_fs_BuildExpressionList(tagQxSLexAnalysis& analysis, signed char caseFlag, const char* text);
// The host's input form; a positive count needs the entry array.
bool qx_fs_CopyExpVecParm(tagQxSLexAnalysis& analysis, const tagQxExpVecParm* parm);
// Scan flags: 1 body, 2 Subject, 4 From, 8 To, 16 Cc, 0x80000000 the fields of
// OtherPart, 0x40000000 all. AttPartParm: 1 attachment content, 2 attachment
// header information. The part must start zero-filled.
bool qx_fs_BuildScanPart(tagQxSScanPart& part, uint32_t ScanFlag, const char* OtherPart, uint32_t AttPartParm);
bool qx_fs_BuildDlpScanPart(tagQxSScanPart& part, uint32_t ScanFlag, const char* OtherPart, uint32_t AttPartParm);
// The scan part of an attachment-name analysis.
bool qx_fs_InitAttachFields(tagQxSScanPart& part, bool withItems, bool contentTypeEnabled);

// Frees what a part owns and zero-fills it.
void qx_fs_FreeNameEntry(tagQxSNameEntry& entry);
void qx_fs_FreeTypeEntry(tagQxSTypeEntry& entry);
void qx_fs_FreeLexAnalysis(tagQxSLexAnalysis& analysis);
void qx_fs_FreeScanPart(tagQxSScanPart& part);

// Loads the imported filters of a spam record; false when there is nothing to
// load. Throws CQxError 0x18 when the import file is missing.
bool qx_fs_LoadImportedFile(tagQxSSpamFilter* record);
