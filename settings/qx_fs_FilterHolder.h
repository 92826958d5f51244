// Filter holders: a filter's name, charset, id, option type, what it needs
// the scan to deliver, and its record. Composed from the host's values,
// extracted back into them, validated and released.
#pragma once

#include <cstdint>

#include "int_common/src/Uuid.h"
#include "qx_dedoz.h"
#include "settings/qx_fs_FilterStruc.h"

// Option types; each belongs to one record kind. 3 is not used.
enum : uint32_t {
    QX_FS_OPTION_SIZE = 1,
    QX_FS_OPTION_SPAM = 2,
    QX_FS_OPTION_RIVAZIDI = 4,
    QX_FS_OPTION_ATTACHMENT = 5,
    QX_FS_OPTION_CONTENT = 6,
    QX_FS_OPTION_DLP = 7,
    QX_FS_OPTION_DLP2 = 8,
    QX_FS_OPTION_DLP3 = 9,
};

// Summary scan flags.
enum : uint32_t {
    QX_FS_SCAN_HEADER = 0x1,
    QX_FS_SCAN_BODY = 0x2,
    QX_FS_SCAN_ATTACH_HEAD_INFO = 0x300,
    QX_FS_SCAN_TRUE_TYPE = 0x400,
    QX_FS_SCAN_OLE_TRUE_TYPE = 0x800,
    QX_FS_SCAN_ATTACH_CONTENT = 0x1000,
};

constexpr uint64_t QX_FS_NEED_ALL = ~0ull;

struct tagQxSFilterOption {
    char* strFilterName;
    char* strCharset;
    tagQxUuidStruc fUUID;
    uint32_t eOptionType;
    uint8_t bNeedWholeMessage;
    uint64_t ullNeedSize;  // QX_FS_NEED_ALL: everything
    uint8_t bNeedAttachContent;
    uint32_t uiScanFlags;
    uint32_t bFromFolder;  // built from a settings folder
    void* pFilterStruc;  // the record, owned
    uint8_t* m_vec_bScanHeaderField;  // one byte per exported field of the scan option
    uint32_t m_uiScanHeaderFieldLength;
    // The scan option that took the holder over; NULL while the host's.
    const void* pOwner;
};

// The record kind of an option type; 0 for none.
uint32_t qx_fs_KindOfOptionType(uint32_t optionType);

// ---- Compose: a new holder with a new id, or NULL ----

tagQxSFilterOption* qx_fs_ComposeSizeFilterOption(const char* charset, const char* filterName, uint16_t SizeOption,
                                                  const char* TimeRestriction, uint16_t Compare,
                                                  uint32_t Threshold, signed char StripWhenTrigger);
// Lets a CQxError of the import leave (missing file 0x18, bad package 0x1309).
tagQxSFilterOption* qx_fs_ComposeSpamFilterOption(const char* charset, const char* filterName,
                                                  QxSpamDBOption option, const char* importPath);
tagQxSFilterOption* qx_fs_ComposeRivazidiFilterOption(const char* charset, const char* filterName,
                                                      uint16_t EnableThreshold, uint16_t Compare,
                                                      uint32_t Threshold, signed char subjectCase,
                                                      const char* subjectExpressions, signed char subjectEnable,
                                                      signed char bodyCase, const char* bodyExpressions,
                                                      signed char bodyEnable, signed char fileNameCase,
                                                      const char* fileNameExpressions, signed char fileNameEnable);
tagQxSFilterOption* qx_fs_ComposeAttachmentFilterOption(const char* charset, const char* filterName,
                                                        uint16_t DetectOptions, uint16_t PartOption,
                                                        const int* fileTypes, int FileTypeNo,
                                                        signed char ScanContentType, const char* Expressions,
                                                        signed char StripWhenTrigger);
tagQxSFilterOption* qx_fs_ComposeAttachmentFilterOption_ByFileExt(const char* charset, const char* filterName,
                                                                  uint16_t DetectOptions, uint16_t PartOption,
                                                                  const char* FileExt, uint16_t PartOption_inOLE,
                                                                  const char* FileExt_inOLE,
                                                                  signed char ScanContentType,
                                                                  const char* Expressions,
                                                                  signed char StripWhenTrigger);
tagQxSFilterOption* qx_fs_ComposeContentFilterOption(const char* charset, const char* filterName,
                                                     uint32_t ScanFlag, const char* OtherPart,
                                                     uint32_t AttPartParm, const char* Separator,
                                                     const tagQxExpVecParm* expressions, uint32_t Nearness,
                                                     uint32_t Occurrence, uint32_t SearchThreshold,
                                                     signed char StripWhenTrigger);
tagQxSFilterOption* qx_fs_ComposeDLPFilterOption(const char* charset, const char* filterName, uint32_t ScanFlag,
                                                 const char* OtherPart, uint32_t AttPartParm,
                                                 const uint32_t* dlpIds, int32_t dlpIdCount,
                                                 const int64_t* templateIds, const uint32_t* templateCounts,
                                                 int32_t templateCount, int flag);
tagQxSFilterOption* qx_fs_ComposeDLPFilter2Option(const char* charset, const char* filterName, uint32_t ScanFlag,
                                                  const char* OtherPart, uint32_t AttPartParm,
                                                  const char* TemplatesNeedToScan, int ScanCondition);
tagQxSFilterOption* qx_fs_ComposeDLPFilter3Option(const char* charset, const char* filterName, uint32_t ScanFlag,
                                                  const char* OtherPart, uint32_t AttPartParm,
                                                  const char* TemplatesNeedToScan, int ScanCondition);

// ---- Extract: false, writing nothing, for a NULL holder or another kind.
// Texts are new heap blocks (NULL: none). No memory frees the texts copied,
// sets the text outputs to NULL and throws CQxError 5. ----

bool qx_fs_ExtractSizeFilterOption(const tagQxSFilterOption* holder, char** charset, char** filterName,
                                   uint16_t* SizeOption, char** TimeRestriction, uint16_t* Compare,
                                   uint32_t* Threshold, signed char* StripWhenTrigger);
bool qx_fs_ExtractSpamFilterOption(const tagQxSFilterOption* holder, char** charset, char** filterName,
                                   QxSpamDBOption* option, char** importPath);
// A part without expressions leaves its case-flag output unwritten.
bool qx_fs_ExtractRivazidiFilterOption(const tagQxSFilterOption* holder, char** charset, char** filterName,
                                       uint16_t* EnableThreshold, uint16_t* Compare, uint32_t* Threshold,
                                       signed char* subjectCase, char** subjectExpressions,
                                       signed char* subjectEnable, signed char* bodyCase, char** bodyExpressions,
                                       signed char* bodyEnable, signed char* fileNameCase,
                                       char** fileNameExpressions, signed char* fileNameEnable);
bool qx_fs_ExtractAttachmentFilterOption(const tagQxSFilterOption* holder, char** charset, char** filterName,
                                         uint16_t* DetectOptions, uint16_t* PartOption, int** fileTypes,
                                         int* FileTypeNo, signed char* ScanContentType, char** Expressions,
                                         signed char* StripWhenTrigger);
bool qx_fs_ExtractAttachmentFilterOption_ByFileExt(const tagQxSFilterOption* holder, char** charset,
                                                   char** filterName, uint16_t* DetectOptions,
                                                   uint16_t* PartOption, char** FileExt,
                                                   uint16_t* PartOption_inOLE, char** FileExt_inOLE,
                                                   signed char* ScanContentType, char** Expressions,
                                                   signed char* StripWhenTrigger);
bool qx_fs_ExtractContentFilterOption(const tagQxSFilterOption* holder, char** charset, char** filterName,
                                      uint32_t* ScanFlag, char** OtherPart, uint32_t* AttPartParm,
                                      char** Separator, tagQxExpVecParm** expressions, uint32_t* Nearness,
                                      uint32_t* Occurrence, uint32_t* SearchThreshold,
                                      signed char* StripWhenTrigger);

// Frees a list made by the content extract. NULL accepted.
void qx_fs_FreeExpVecParm(tagQxExpVecParm* list);

// Releases what the holder owns and zero-fills it; the caller frees the
// block. False for an unknown option type or a refused record release; the
// name and charset are freed even then, the record stays.
bool qx_fs_ReleaseFilterOption(tagQxSFilterOption* holder);

// The test a scan option applies before taking a filter over. A content
// filter with synonym expressions gets its trees built again; a failed build
// keeps the old trees.
bool qx_fs_ValidateFilterOption(tagQxSFilterOption* holder);

// True when a comes before b: larger 32-bit part first, then the smaller
// 16-bit parts, then the smaller bytes 8-15.
bool qx_fs_CompareUuid(const tagQxUuidStruc& a, const tagQxUuidStruc& b);

// Summaries: false for a NULL record or output or a record of another kind.
bool FillSizeScanSummary(const tagQxSSizeFilter* record, uint32_t* scanFlags, uint8_t* wholeMessage,
                         uint64_t* size, uint8_t* attachContent);
bool FillSpamScanSummary(const tagQxSSpamFilter* record, uint32_t* scanFlags, uint8_t* wholeMessage,
                         uint64_t* size, uint8_t* attachContent);
bool FillRivazidiScanSummary(const tagQxSRivazidiFilter* record, uint32_t* scanFlags, uint8_t* wholeMessage,
                             uint64_t* size, uint8_t* attachContent);
bool FillAttachmentScanSummary(const tagQxSAttachmentFilter* record, uint32_t* scanFlags, uint8_t* wholeMessage,
                               uint64_t* size, uint8_t* attachContent);
bool FillContentScanSummary(const tagQxSContentFilter* record, uint32_t* scanFlags, uint8_t* wholeMessage,
                            uint64_t* size, uint8_t* attachContent);
bool FillDlpScanSummary(const tagQxSDLPFilter* record, uint32_t* scanFlags, uint8_t* wholeMessage, uint64_t* size,
                        uint8_t* attachContent);

// All expression texts, enabled or not, TAB-joined into *out; NULL for an
// empty list. False for no memory.
bool qx_fs_JoinExpressions(const tagQxSExpressionList& list, char** out);
// The host's scan flags of a content scan part; OtherPart is a new text
// (empty when there are no other fields). False for no memory.
bool qx_fs_ExtractScanFlags(const tagQxSScanPart& part, uint32_t* ScanFlag, char** OtherPart,
                            uint32_t* AttPartParm);
// The host's form of an expression list; NULL for no memory.
tagQxExpVecParm* qx_fs_ExpVecParmFromList(const tagQxSExpressionList& list);
