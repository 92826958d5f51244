/* qx_dedoz: content-filtering library of the mail-security server.
 * The flat C interface that a host loads and calls. */
#ifndef QX_DEDOZ_H
#define QX_DEDOZ_H

#include <stdint.h>

#if defined(_WIN32)
#  define QX_API __declspec(dllexport)
#else
#  define QX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Lock groups the host provides. */
typedef enum QxESync {
    QxESync_Mutex = 0,  /* 3 mutexes */
    QxESync_RwLock = 1  /* 6 reader/writer locks */
} QxESync;

/* What the library asks of a host lock. */
typedef enum QxELockAct {
    QxELockAct_Acquire = 0,
    QxELockAct_Release = 1,
    QxELockAct_AcquireShared = 2,
    QxELockAct_ReleaseShared = 3,
    QxELockAct_AcquireExclusive = 4,
    QxELockAct_ReleaseExclusive = 5
} QxELockAct;

/* The host's lock callback; its result is ignored. A host that calls the
 * library from several threads must pass one at start-up. */
typedef signed char (*QxFnLockCallback)(QxESync group, unsigned short index, QxELockAct action,
                                        const char* file, int line);

/* How many locks of a group the host must provide: 3, 6, or 0 for any other group. */
QX_API uint32_t kvqx_queryNumberOfLocks(QxESync group);

/* Key/value pairs in blocks of ten: the parameters of a header field, and the
 * scan result. A slot is free while its key is NULL; slots after the first
 * free one are free too. Every text is a NUL-terminated heap copy owned by
 * the list. */
typedef struct tagQxSPairLink {
    char* key[10];
    char* value[10];
    struct tagQxSPairLink* next;
} tagQxSPairLink;

/* The MIME header fields of a part in blocks of ten; params[i] is the first
 * parameter block of field i, NULL when it has none. */
typedef struct tagQxSStr2PairLink {
    char* name[10];
    char* value[10];
    tagQxSPairLink* params[10];
    struct tagQxSStr2PairLink* next;
} tagQxSStr2PairLink;

#include <stddef.h>
#ifdef __cplusplus
#  define QX_LAYOUT_CHECK(cond, text) static_assert(cond, text)
#else
#  define QX_LAYOUT_CHECK(cond, text) _Static_assert(cond, text)
#endif
QX_LAYOUT_CHECK(sizeof(void*) == 8, "the host records use 8-byte pointers");
QX_LAYOUT_CHECK(sizeof(tagQxSPairLink) == 168, "tagQxSPairLink is 168 bytes");
QX_LAYOUT_CHECK(offsetof(tagQxSPairLink, value) == 80, "tagQxSPairLink.value at 80");
QX_LAYOUT_CHECK(offsetof(tagQxSPairLink, next) == 160, "tagQxSPairLink.next at 160");
QX_LAYOUT_CHECK(sizeof(tagQxSStr2PairLink) == 248, "tagQxSStr2PairLink is 248 bytes");
QX_LAYOUT_CHECK(offsetof(tagQxSStr2PairLink, value) == 80, "tagQxSStr2PairLink.value at 80");
QX_LAYOUT_CHECK(offsetof(tagQxSStr2PairLink, params) == 160, "tagQxSStr2PairLink.params at 160");
QX_LAYOUT_CHECK(offsetof(tagQxSStr2PairLink, next) == 240, "tagQxSStr2PairLink.next at 240");
#undef QX_LAYOUT_CHECK

/* One expression of a content filter as the host passes it and gets it back.
 * The three flags are 0 for off, anything else for on. */
typedef struct tagQxExpParm {
    int8_t CaseSensitive;
    int8_t EnableExpress;
    int8_t EnableSynonym;
    uint32_t Weight;
    char* Expression;
} tagQxExpParm;

/* An expression list: count entries at entries (NULL when count is 0). */
typedef struct tagQxExpVecParm {
    int32_t count;
    tagQxExpParm* entries;
} tagQxExpVecParm;

/* Where a spam filter takes its rules from; other values select nothing. */
typedef enum QxSpamDBOption {
    QxSpamDB_Provided = 1,            /* the maker's list */
    QxSpamDB_ProvidedContentScan = 2, /* the maker's list and content scan */
    QxSpamDB_Import = 3,              /* an import file */
    /* The host may pass any 32-bit value; these make every one valid. */
    QxSpamDB_RangeLow = INT32_MIN,
    QxSpamDB_RangeHigh = INT32_MAX
} QxSpamDBOption;

#ifdef __cplusplus
#  define QX_LAYOUT_CHECK(cond, text) static_assert(cond, text)
#else
#  define QX_LAYOUT_CHECK(cond, text) _Static_assert(cond, text)
#endif
QX_LAYOUT_CHECK(sizeof(tagQxExpParm) == 16, "tagQxExpParm is 16 bytes");
QX_LAYOUT_CHECK(offsetof(tagQxExpParm, CaseSensitive) == 0, "tagQxExpParm.CaseSensitive at 0");
QX_LAYOUT_CHECK(offsetof(tagQxExpParm, EnableExpress) == 1, "tagQxExpParm.EnableExpress at 1");
QX_LAYOUT_CHECK(offsetof(tagQxExpParm, EnableSynonym) == 2, "tagQxExpParm.EnableSynonym at 2");
QX_LAYOUT_CHECK(offsetof(tagQxExpParm, Weight) == 4, "tagQxExpParm.Weight at 4");
QX_LAYOUT_CHECK(offsetof(tagQxExpParm, Expression) == 8, "tagQxExpParm.Expression at 8");
QX_LAYOUT_CHECK(sizeof(tagQxExpVecParm) == 16, "tagQxExpVecParm is 16 bytes");
QX_LAYOUT_CHECK(offsetof(tagQxExpVecParm, count) == 0, "tagQxExpVecParm.count at 0");
QX_LAYOUT_CHECK(offsetof(tagQxExpVecParm, entries) == 8, "tagQxExpVecParm.entries at 8");
QX_LAYOUT_CHECK(sizeof(QxSpamDBOption) == 4, "QxSpamDBOption is 32-bit");
#undef QX_LAYOUT_CHECK

/* The host's global settings, handed over at start-up and on every settings
 * update. The library keeps its own clamped copy; any text may be NULL. The
 * eleven texts from NotifyContentFilter on are the notification and event
 * templates, in this order. */
typedef struct tagQxSGlobalSettingInfo {
    char* DefaultCharset;
    uint32_t MaxDeComposeDepth;
    uint32_t MaxFrontScanSize;     /* MB */
    uint32_t MaxBackScanSize;      /* MB */
    uint32_t ExtractFileSizeLimit; /* MB */
    uint32_t Reserved24;           /* copied, not read */
    uint32_t Padding28;
    char* HomePath;
    void* Reserved40;              /* neither copied nor read */
    char* NotifyCharset;
    char* NotifyContentFilter;
    char* NotifyAttachmentFilter;
    char* NotifyStandardFilter;
    char* NotifySizeFilter;
    char* NotifyReserved88;        /* copied, not read */
    char* NotifyMessageSizeDetected;
    char* NotifyAttachmentSizeDetected;
    char* NotifyAttachmentNumDetected;
    char* NotifyRealFileTypeDetected;
    char* NotifyExpressionDetected;
    char* NotifyComplianceDetected;
} tagQxSGlobalSettingInfo;

/* What the virus-scan status callback is told, with the engine library's path. */
typedef enum QxEZqapiStatus {
    QxEZqapiStatus_BeforeLoad = 0,
    QxEZqapiStatus_AfterLoad = 1, /* whether or not the load succeeded */
    QxEZqapiStatus_BeforeUnload = 2,
    QxEZqapiStatus_AfterUnload = 3
} QxEZqapiStatus;

typedef void (*QxFnZqapiStatusCallback)(QxEZqapiStatus status, const char* path);

#ifdef __cplusplus
#  define QX_LAYOUT_CHECK(cond, text) static_assert(cond, text)
#else
#  define QX_LAYOUT_CHECK(cond, text) _Static_assert(cond, text)
#endif
QX_LAYOUT_CHECK(sizeof(tagQxSGlobalSettingInfo) == 144, "tagQxSGlobalSettingInfo is 144 bytes");
QX_LAYOUT_CHECK(offsetof(tagQxSGlobalSettingInfo, MaxDeComposeDepth) == 8, "MaxDeComposeDepth at 8");
QX_LAYOUT_CHECK(offsetof(tagQxSGlobalSettingInfo, MaxFrontScanSize) == 12, "MaxFrontScanSize at 12");
QX_LAYOUT_CHECK(offsetof(tagQxSGlobalSettingInfo, MaxBackScanSize) == 16, "MaxBackScanSize at 16");
QX_LAYOUT_CHECK(offsetof(tagQxSGlobalSettingInfo, ExtractFileSizeLimit) == 20, "ExtractFileSizeLimit at 20");
QX_LAYOUT_CHECK(offsetof(tagQxSGlobalSettingInfo, Reserved24) == 24, "Reserved24 at 24");
QX_LAYOUT_CHECK(offsetof(tagQxSGlobalSettingInfo, HomePath) == 32, "HomePath at 32");
QX_LAYOUT_CHECK(offsetof(tagQxSGlobalSettingInfo, Reserved40) == 40, "Reserved40 at 40");
QX_LAYOUT_CHECK(offsetof(tagQxSGlobalSettingInfo, NotifyCharset) == 48, "NotifyCharset at 48");
QX_LAYOUT_CHECK(offsetof(tagQxSGlobalSettingInfo, NotifyContentFilter) == 56, "NotifyContentFilter at 56");
QX_LAYOUT_CHECK(offsetof(tagQxSGlobalSettingInfo, NotifyReserved88) == 88, "NotifyReserved88 at 88");
QX_LAYOUT_CHECK(offsetof(tagQxSGlobalSettingInfo, NotifyMessageSizeDetected) == 96, "NotifyMessageSizeDetected at 96");
QX_LAYOUT_CHECK(offsetof(tagQxSGlobalSettingInfo, NotifyComplianceDetected) == 136, "NotifyComplianceDetected at 136");
QX_LAYOUT_CHECK(sizeof(QxEZqapiStatus) == 4, "QxEZqapiStatus is 32-bit");
#undef QX_LAYOUT_CHECK

/* What the host tells about a message when it opens a scan section. */
typedef struct tagQxSGlobalMsgInfo {
    uint32_t MessageSize; /* bytes */
    uint32_t AttachmentCount;
} tagQxSGlobalMsgInfo;

/* The tagged object the host holds for a scan option (1), a filter (2) or a
 * scan section (4). */
typedef struct tagQxData {
    uint32_t mType;
    void* mpData;
} tagQxData;

#ifdef __cplusplus
#  define QX_LAYOUT_CHECK(cond, text) static_assert(cond, text)
#else
#  define QX_LAYOUT_CHECK(cond, text) _Static_assert(cond, text)
#endif
QX_LAYOUT_CHECK(sizeof(tagQxSGlobalMsgInfo) == 8, "tagQxSGlobalMsgInfo is 8 bytes");
QX_LAYOUT_CHECK(offsetof(tagQxSGlobalMsgInfo, AttachmentCount) == 4, "AttachmentCount at 4");
QX_LAYOUT_CHECK(sizeof(tagQxData) == 16, "tagQxData is 16 bytes");
QX_LAYOUT_CHECK(offsetof(tagQxData, mpData) == 8, "tagQxData.mpData at 8");
#undef QX_LAYOUT_CHECK

/* An event of a scan section as the host reads it: the leading fields of the
 * library's event record, whose storage goes on behind them. The texts
 * point into the record and live as long as it. */
typedef struct tagQxSActionInfoHead {
    uint32_t uiAction;       /* action of the filter's section slot */
    uint32_t uiSectionIndex; /* filter index */
    const char* pszEventName;
    /* the rule text ("<<<EXPSN>>>" + expression, "<<<MSGSZ>>>..."), or for a
     * DLP event its rendering; the templates fill the notification texts of
     * the scan result */
    const char* pszEventText;
    uint32_t uiMatchOffset;
    uint32_t uiMatchLength;
    const char* pszMatchedContent; /* "[MATCHED CONTENT]" and the text, or "" */
} tagQxSActionInfoHead;

#ifndef __cplusplus
typedef struct tagQxSActionInfoHead tagQxSActionInfo;
#endif

#ifdef __cplusplus
#  define QX_LAYOUT_CHECK(cond, text) static_assert(cond, text)
#else
#  define QX_LAYOUT_CHECK(cond, text) _Static_assert(cond, text)
#endif
QX_LAYOUT_CHECK(offsetof(tagQxSActionInfoHead, uiAction) == 0, "uiAction at 0");
QX_LAYOUT_CHECK(offsetof(tagQxSActionInfoHead, uiSectionIndex) == 4, "uiSectionIndex at 4");
QX_LAYOUT_CHECK(offsetof(tagQxSActionInfoHead, pszEventName) == 8, "pszEventName at 8");
QX_LAYOUT_CHECK(offsetof(tagQxSActionInfoHead, pszEventText) == 16, "pszEventText at 16");
QX_LAYOUT_CHECK(offsetof(tagQxSActionInfoHead, uiMatchOffset) == 24, "uiMatchOffset at 24");
QX_LAYOUT_CHECK(offsetof(tagQxSActionInfoHead, uiMatchLength) == 28, "uiMatchLength at 28");
QX_LAYOUT_CHECK(offsetof(tagQxSActionInfoHead, pszMatchedContent) == 32, "pszMatchedContent at 32");
QX_LAYOUT_CHECK(sizeof(tagQxSActionInfoHead) == 40, "tagQxSActionInfoHead is 40 bytes");
#undef QX_LAYOUT_CHECK

/* ---- Result codes ------------------------------------------------------ */
#define QX_OK                        ((int)0x01D10000)
#define QX_E_NO_MEMORY               ((int)0x81D10005)
#define QX_E_INVALID_ARGUMENT        ((int)0x81D10008)
#define QX_E_NO_SUCH_OPTION          ((int)0x81D1000A)
#define QX_E_HANDLE_NOT_FOUND        ((int)0x81D1000B)
#define QX_E_FILE                    ((int)0x81D10018)
#define QX_E_NOT_STARTED             ((int)0x81D10026)
#define QX_E_UNKNOWN_FILTER_NAME     ((int)0x81D11102)
#define QX_E_CONVERTER               ((int)0x81D11301)
#define QX_E_GLOBAL_INIT             ((int)0x81D11302)
#define QX_E_NOT_INITIALISED         ((int)0x81D11303) /* also: not available */
#define QX_E_HANDLE_TABLE            ((int)0x81D11304)
#define QX_E_OPTION_PREPARED         ((int)0x81D11305)
#define QX_E_NO_SECTION_STATE        ((int)0x81D11306)
#define QX_E_ZQAPI_RELOAD            ((int)0x81D1130B)
#define QX_E_OPERATOR_RECORD         ((int)0x81D11314) /* also the decomposition depth limit */
#define QX_E_DFA_NODE_LIMIT          ((int)0x81D11320)
#define QX_E_DFA_BUILD_FAILED        ((int)0x81D11321)
#define QX_E_ICU_NOT_LOADABLE        ((int)0x81D11B00)
#define QX_E_ICU_ALREADY_LOADED      ((int)0x81D11B01) /* or an empty path */
#define QX_E_ICU_ENTRY_MISSING       ((int)0x81D11B02)

/* Mode of a _V2 scan section; any other value is refused. */
typedef enum QxScanMode {
    QxScanMode_1 = 1,
    QxScanMode_2 = 2
} QxScanMode;

/* One piece of extracted text: malloc'd name and text (one extra zero byte),
 * the length without that byte. */
typedef struct tagExtractTextData {
    char* pszName;
    char* pszText;
    uint32_t uiLength;
} tagExtractTextData;

/* Extracted text handed to the host; freed with kvqx_hf_freeTextData. */
typedef struct tagVecTextData {
    tagExtractTextData* pTextData;
    uint32_t uiCount;
    int32_t iFileType; /* -2: neither text, document nor archive */
} tagVecTextData;

#ifdef __cplusplus
#  define QX_LAYOUT_CHECK(cond, text) static_assert(cond, text)
#else
#  define QX_LAYOUT_CHECK(cond, text) _Static_assert(cond, text)
#endif
QX_LAYOUT_CHECK(sizeof(tagExtractTextData) == 24, "tagExtractTextData is 24 bytes");
QX_LAYOUT_CHECK(offsetof(tagExtractTextData, pszText) == 8, "tagExtractTextData.pszText at 8");
QX_LAYOUT_CHECK(offsetof(tagExtractTextData, uiLength) == 16, "tagExtractTextData.uiLength at 16");
QX_LAYOUT_CHECK(sizeof(tagVecTextData) == 16, "tagVecTextData is 16 bytes");
QX_LAYOUT_CHECK(offsetof(tagVecTextData, uiCount) == 8, "tagVecTextData.uiCount at 8");
QX_LAYOUT_CHECK(offsetof(tagVecTextData, iFileType) == 12, "tagVecTextData.iFileType at 12");
QX_LAYOUT_CHECK(sizeof(QxScanMode) == 4, "QxScanMode is 32-bit");
#undef QX_LAYOUT_CHECK

#ifdef __cplusplus
struct tagQxSActionInfo;
#endif

/* The host's start-up callback; stored, never called. */
typedef signed char (*QxFnStartupCallback)(void);
/* Process and thread identity for the log lines. */
typedef uint32_t (*QxFnIdCallback)(void);

/* ---- The exports ---------------------------------------------------------
 * Every function taking pErrorCode does nothing when it is NULL. A negative
 * code on entry makes most of them return at once (the releases still
 * release, the clean-up still cleans up); api/exports.txt gives each
 * export's order of argument checks and sticky test. Flags are 0 or 1: any
 * non-zero value is 1. */

/* Start-up, reload, clean-up. idCallbacks, when given, points to two entries
 * (process id, thread id); a NULL entry is replaced in the host's array by
 * the default. */
QX_API void kvqx_hf_staticInit(int* pErrorCode, const tagQxSGlobalSettingInfo* settings, void* reserved,
                               uint32_t reserved2, QxFnLockCallback lockCallback,
                               QxFnStartupCallback startupCallback, const char* zqapiPath, void** idCallbacks);
QX_API void kvqx_hf_staticInit4SaaS(int* pErrorCode, const tagQxSGlobalSettingInfo* settings, void* reserved,
                                    uint32_t reserved2, QxFnLockCallback lockCallback,
                                    QxFnStartupCallback startupCallback, const char* zqapiPath,
                                    void** idCallbacks);
QX_API void kvqx_hf_staticInit_V2(int* pErrorCode, const tagQxSGlobalSettingInfo* settings,
                                  QxFnLockCallback lockCallback, const char* zqapiPath, void** idCallbacks);
QX_API void kvqx_hf_staticUpdate(int* pErrorCode, const tagQxSGlobalSettingInfo* settings, void* reserved,
                                 uint32_t reserved2);
QX_API void kvqx_hf_staticUpdate4SaaS(int* pErrorCode, const tagQxSGlobalSettingInfo* settings, void* reserved,
                                      uint32_t reserved2);
QX_API void kvqx_hf_staticUpdate_V2(int* pErrorCode, const tagQxSGlobalSettingInfo* settings, void* reserved);
QX_API void kvqx_hf_staticCleanup(int* pErrorCode);
QX_API void kvqx_hf_staticCleanup4SaaS(int* pErrorCode);
QX_API void kvqx_hf_staticCleanup_V2(int* pErrorCode);
/* The log path and identity functions of the first call stay; enable and
 * level (16 bits) change with every call. */
QX_API void kvqx_hf_debugFlag(int* pErrorCode, signed char enable, uint32_t level, const char* logPath,
                              QxFnIdCallback processId, QxFnIdCallback threadId);
/* 0 loaded; QX_E_ICU_* otherwise. */
QX_API int kvqx_hf_loadICU(int* pErrorCode, const char* path);
QX_API int kvqx_hf_loadICU_ex(int* pErrorCode, const char* commonLibrary, const char* i18nLibrary);
QX_API const char* kvqx_getProductName(void);
/* "" for an unknown name (QX_E_UNKNOWN_FILTER_NAME), a NULL name or code. */
QX_API const char* kvqx_getFilterVersion(const char* filterName, int* pErrorCode);

/* Options and services. object NULL (or not a scan option): the global
 * option of that exact name; a scan option: one of its 13 keys (any case). */
QX_API void kvqx_hf_setOption(int* pErrorCode, tagQxData* object, const char* key, const char* value,
                              uint32_t valueSize);
QX_API void kvqx_hf_setCstGlobalInfo4SaaS(int* pErrorCode, tagQxData* scanOption, const char* key,
                                          const char* value);
QX_API void kvqx_hf_setCstGlobalInfo_V2(int* pErrorCode, tagQxData* scanOption, const char* key,
                                        const char* value);
QX_API int kvqx_hf_transLMBCStoUTF8(int* pErrorCode, const char* text, const char* charset, char* utf8Buffer,
                                    int bufferSize);
QX_API void kvqx_hf_reloadZqapi(int* pErrorCode, const char* libraryPath);
QX_API void kvqx_hf_setZqapiCallback(int* pErrorCode, QxFnZqapiStatusCallback callback);

/* Scan-option building. */
QX_API tagQxData* kvqx_hf_allocScanOption(int* pErrorCode, char* charset, char* name);
QX_API int kvqx_hf_getScanOptionUtf8Name(int* pErrorCode, tagQxData* scanOption, char* buffer, int bufferSize);
QX_API void kvqx_hf_addFiltertoScanOption(int* pErrorCode, tagQxData* scanOption, tagQxData* filter);
QX_API void kvqx_hf_freeScanOption(int* pErrorCode, tagQxData* scanOption);
QX_API void kvqx_hf_saveScanOptionToString(int* pErrorCode, tagQxData* scanOption, char** out);
QX_API tagQxData* kvqx_hf_importScanOptionFromString(int* pErrorCode, char* text);
/* mode 0 to the file at path, 1 to the standard output. */
QX_API void kvqx_hf_dumpScanOption(int* pErrorCode, tagQxData* scanOption, short mode, char* path);
QX_API uint32_t kvqx_hf_getFilterNo(int* pErrorCode, tagQxData* scanOption);
QX_API tagQxData* kvqx_hf_getFilterByIndex(int* pErrorCode, tagQxData* scanOption, int index);
QX_API int kvqx_hf_getFilterUtf8NameByIndex(int* pErrorCode, tagQxData* scanOption, int index, char* buffer,
                                            int bufferSize, uint32_t* type);
QX_API uint32_t kvqx_hf_getFilterType(int* pErrorCode, tagQxData* filter);

/* Filters. compare: 1 <, 2 =, 3 !=, 0 > (any other value greater than);
 * 4 and above are refused. */
QX_API tagQxData* kvqx_hf_composeSizeFilter(int* pErrorCode, const char* charset, const char* filterName,
                                            uint16_t sizeOption, const char* timeRestriction, uint16_t compare,
                                            uint32_t threshold, signed char strip);
QX_API void kvqx_hf_extractSizeFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                      uint16_t* sizeOption, char** timeRestriction, uint16_t* compare,
                                      uint32_t* threshold, signed char* strip);
QX_API tagQxData* kvqx_hf_composeSpamFilter(int* pErrorCode, const char* charset, const char* filterName,
                                            QxSpamDBOption option, const char* importPath);
QX_API tagQxData* kvqx_hf_composeZul(int* pErrorCode, const char* charset, const char* filterName,
                                     const char* importPath);
QX_API tagQxData* kvqx_hf_composeZulFromMemory(int* pErrorCode, const char* charset, const char* filterName,
                                               const void* data, uint32_t size);
QX_API void kvqx_hf_extractSpamFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                      QxSpamDBOption* option, char** importPath);
QX_API void kvqx_hf_extractZul(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                               char** importPath);
/* compare as for kvqx_hf_composeSizeFilter. */
QX_API tagQxData* kvqx_hf_composeRivazidiFilter(int* pErrorCode, const char* charset, const char* filterName,
                                                uint16_t enableThreshold, uint16_t compare, uint32_t threshold,
                                                signed char subjectCaseSensitive, const char* subjectExpressions,
                                                signed char subjectEnable, signed char bodyCaseSensitive,
                                                const char* bodyExpressions, signed char bodyEnable,
                                                signed char fileNameCaseSensitive, const char* fileNameExpressions,
                                                signed char fileNameEnable);
QX_API void kvqx_hf_extractRivazidiFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                          uint16_t* enableThreshold, uint16_t* compare, uint32_t* threshold,
                                          signed char* subjectCaseSensitive, char** subjectExpressions,
                                          signed char* subjectEnable, signed char* bodyCaseSensitive,
                                          char** bodyExpressions, signed char* bodyEnable,
                                          signed char* fileNameCaseSensitive, char** fileNameExpressions,
                                          signed char* fileNameEnable);
QX_API tagQxData* kvqx_hf_composeAttachmentFilter(int* pErrorCode, const char* charset, const char* filterName,
                                                  uint16_t detectOptions, uint16_t partOption, const int* fileTypes,
                                                  int fileTypeNo, signed char scanContentType,
                                                  const char* expressions, signed char strip);
QX_API tagQxData* kvqx_hf_composeAttachmentFilter_ByFileExt(int* pErrorCode, const char* charset,
                                                            const char* filterName, uint16_t detectOptions,
                                                            uint16_t partOption, const char* fileExt,
                                                            uint16_t partOptionInOle, const char* fileExtInOle,
                                                            signed char scanContentType, const char* expressions,
                                                            signed char strip);
QX_API void kvqx_hf_extractAttachmentFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                            uint16_t* detectOptions, uint16_t* partOption, int** fileTypes,
                                            int* fileTypeNo, signed char* scanContentType, char** expressions,
                                            signed char* strip);
QX_API void kvqx_hf_extractAttachmentFilter_ByFileExt(int* pErrorCode, tagQxData* filter, char** charset,
                                                      char** filterName, uint16_t* detectOptions,
                                                      uint16_t* partOption, char** fileExt,
                                                      uint16_t* partOptionInOle, char** fileExtInOle,
                                                      signed char* scanContentType, char** expressions,
                                                      signed char* strip);
QX_API tagQxData* kvqx_hf_composeContentFilter(int* pErrorCode, const char* charset, const char* filterName,
                                               uint32_t scanFlag, const char* otherPart, uint32_t attPartParm,
                                               const char* separator, const tagQxExpVecParm* expressions,
                                               uint32_t nearness, uint32_t occurrence, uint32_t searchThreshold,
                                               signed char strip);
QX_API void kvqx_hf_extractContentFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                         uint32_t* scanFlag, char** otherPart, uint32_t* attPartParm,
                                         char** separator, tagQxExpVecParm** expressions, uint32_t* nearness,
                                         uint32_t* occurrence, uint32_t* searchThreshold, signed char* strip);
QX_API tagQxData* kvqx_hf_composeDLPFilter(int* pErrorCode, const char* charset, const char* filterName,
                                           uint32_t scanFlag, const char* otherPart, uint32_t attPartParm,
                                           int32_t* templateIds, int32_t templateCount, int64_t* patternIds,
                                           int32_t* patternMinCounts, int32_t patternCount, int flag);
/* templates: comma-separated template names. */
QX_API tagQxData* kvqx_hf_composeDLPFilter2(int* pErrorCode, const char* charset, const char* filterName,
                                            uint32_t scanFlag, const char* otherPart, uint32_t attPartParm,
                                            const char* templates, int scanCondition);
QX_API tagQxData* kvqx_hf_composeDLPFilter3(int* pErrorCode, const char* charset, const char* filterName,
                                            uint32_t scanFlag, const char* otherPart, uint32_t attPartParm,
                                            const char* templates, int scanCondition);

/* Synonyms, expression tokens, header fields and DLP dictionaries. */
QX_API void kvqx_hf_freeQxExpVecParm(int* pErrorCode, tagQxExpVecParm* list);
QX_API int kvqx_hf_parseExpTokens(int* pErrorCode, char* expression, char** out);
QX_API int kvqx_hf_querySynonym(int* pErrorCode, const char* word, char** out, const char* dictionary);
QX_API void kvqx_hf_addSynonymToContentFilter(int* pErrorCode, tagQxData* filter, const char* word,
                                              const char* synonyms);
QX_API int kvqx_hf_querySynonymFromContentFilter(int* pErrorCode, tagQxData* filter, const char* word,
                                                 char** out);
QX_API tagQxSStr2PairLink* kvqx_hf_allocExportedField(int* pErrorCode);
/* field is "name TAB value"; subFields "key TAB value [TAB key TAB value]..."
 * or "". A field without a TAB adds nothing and succeeds. */
QX_API void kvqx_hf_addHeaderField(int* pErrorCode, tagQxSStr2PairLink* list, const char* field,
                                   const char* subFields);
QX_API void kvqx_hf_freeExportedField(int* pErrorCode, tagQxSStr2PairLink* list);
QX_API void kvqx_hf_addDictionaryToDLPFilter(int* pErrorCode, tagQxData* filter, int64_t* dictionaryIds, int count,
                                             int32_t* dictionaryCounts);

/* DLP policies and the engine's counts (arguments go to the engine as they are). */
QX_API void kvqx_hf_AddXMLPolicyToScanOption(int* pErrorCode, tagQxData* scanOption, const char* policyXml);
QX_API void kvqx_hf_AddFullXMLPolicyToScanOption(int* pErrorCode, tagQxData* scanOption, const char* policyXml);
QX_API void kvqx_hf_AddFullXMLPolicyToScanOption4SaaS(int* pErrorCode, tagQxData* scanOption,
                                                      const char* policyXml);
QX_API void kvqx_hf_AddFullXMLPolicyToScanOption_V2(int* pErrorCode, tagQxData* scanOption,
                                                    const char* policyXml);
QX_API int kvqx_hf_GetDLPPatternNumber(intptr_t a, intptr_t b, intptr_t c, intptr_t d);
QX_API int kvqx_hf_GetDLPTemplateNumber(intptr_t a, intptr_t b, intptr_t c, intptr_t d);

/* Text extraction and the lexer cache. */
QX_API void kvqx_hf_extractTextF(int* pErrorCode, const char* path, tagVecTextData* out, signed char flag,
                                 uint32_t* info);
QX_API void kvqx_hf_extractTextM(int* pErrorCode, const char* fileName, const char* data, uint64_t size,
                                 tagVecTextData* out, signed char flag, uint32_t* info);
QX_API void kvqx_hf_extractTextF4SaaS(int* pErrorCode, tagQxData* section, const char* path, tagVecTextData* out,
                                      signed char flag, uint32_t* info);
QX_API void kvqx_hf_extractTextM4SaaS(int* pErrorCode, tagQxData* section, const char* fileName, const char* data,
                                      uint64_t size, tagVecTextData* out, signed char flag, uint32_t* info);
QX_API void kvqx_hf_extractTextF_V2(int* pErrorCode, tagQxData* section, const char* path, tagVecTextData* out,
                                    uint32_t* info);
QX_API void kvqx_hf_extractTextM_V2(int* pErrorCode, tagQxData* section, const char* fileName, const char* data,
                                    uint64_t size, tagVecTextData* out, uint32_t* info);
/* Frees the pieces; leaves NULL, 0 and -1 in the record. */
QX_API void kvqx_hf_freeTextData(tagVecTextData* data);
QX_API void kvqx_hf_clearTextExtractCacheFiles(void);
QX_API void kvqx_hf_PurgeOutDatedLexerCache(int* pErrorCode, const char* cacheFolder, int days);

/* Scan sections: a u32 handle (plain), or a section record of type 4
 * (4SaaS, _V2), which the close frees. */
QX_API uint32_t kvqx_hf_prepareScanSection(int* pErrorCode, tagQxData* scanOption,
                                           const tagQxSGlobalMsgInfo* messageInfo);
QX_API tagQxData* kvqx_hf_prepareScanSection4SaaS(int* pErrorCode, tagQxData* scanOption,
                                                  const tagQxSGlobalMsgInfo* messageInfo);
QX_API tagQxData* kvqx_hf_prepareScanSection_V2(int* pErrorCode, tagQxData* scanOption, QxScanMode mode,
                                                const tagQxSGlobalMsgInfo* messageInfo);
QX_API void kvqx_hf_scanContentF(int* pErrorCode, uint32_t handle, signed char isBody,
                                 const tagQxSStr2PairLink* headers, const char* path, void* reserved);
QX_API void kvqx_hf_scanContentF4SaaS(int* pErrorCode, tagQxData* section, signed char isBody,
                                      const tagQxSStr2PairLink* headers, const char* path, void* reserved);
QX_API void kvqx_hf_scanContentF_V2(int* pErrorCode, tagQxData* section, signed char isBody,
                                    const tagQxSStr2PairLink* headers, const char* path, void* reserved);
QX_API void kvqx_hf_scanContentM(int* pErrorCode, uint32_t handle, signed char isBody,
                                 const tagQxSStr2PairLink* headers, const char* data, uint64_t size, void* reserved);
QX_API void kvqx_hf_scanContentM4SaaS(int* pErrorCode, tagQxData* section, signed char isBody,
                                      const tagQxSStr2PairLink* headers, const char* data, uint64_t size,
                                      void* reserved);
QX_API void kvqx_hf_scanContentM_V2(int* pErrorCode, tagQxData* section, signed char isBody,
                                    const tagQxSStr2PairLink* headers, const char* data, uint64_t size,
                                    void* reserved);
QX_API void kvqx_hf_closeScanSection(int* pErrorCode, uint32_t handle, int* outcomes, uint32_t outcomeCount,
                                     void* reserved);
QX_API void kvqx_hf_closeScanSection4SaaS(int* pErrorCode, tagQxData* section, int* outcomes,
                                          uint32_t outcomeCount, void* reserved);
QX_API void kvqx_hf_closeScanSection_V2(int* pErrorCode, tagQxData* section, int* outcomes, uint32_t outcomeCount,
                                        void* reserved);
QX_API void kvqx_hf_resetScanSectionResult(int* pErrorCode, uint32_t handle);
QX_API void kvqx_hf_resetScanSectionResult4SaaS(int* pErrorCode, tagQxData* section);
QX_API void kvqx_hf_resetScanSectionResult_V2(int* pErrorCode, tagQxData* section);
QX_API void kvqx_hf_noMoreItems_V2(int* pErrorCode, tagQxData* section);
QX_API signed char kvqx_hf_queryIfAttachShouldBeScanned(int* pErrorCode, uint32_t handle, uint64_t* neededSize);
QX_API signed char kvqx_hf_queryIfAttachShouldBeScanned4SaaS(int* pErrorCode, tagQxData* section,
                                                             uint64_t* neededSize);
QX_API signed char kvqx_hf_queryIfAttachShouldBeScanned_V2(int* pErrorCode, tagQxData* section,
                                                           uint64_t* neededSize);
QX_API void kvqx_hf_queryEvents(int* pErrorCode, uint32_t handle, const tagQxSActionInfo*** events,
                                uint64_t* count, void* reserved);
QX_API void kvqx_hf_queryEvents4SaaS(int* pErrorCode, tagQxData* section, const tagQxSActionInfo*** events,
                                     uint64_t* count, void* reserved);
QX_API void kvqx_hf_queryEvents_V2(int* pErrorCode, tagQxData* section, const tagQxSActionInfo*** events,
                                   uint64_t* count, void* reserved);
QX_API void kvqx_hf_queryScanResult(int* pErrorCode, uint32_t handle, const tagQxSPairLink** result,
                                    void* reserved);
QX_API void kvqx_hf_queryScanResult4SaaS(int* pErrorCode, tagQxData* section, const tagQxSPairLink** result,
                                         void* reserved);
QX_API void kvqx_hf_queryScanResult_V2(int* pErrorCode, tagQxData* section, const tagQxSPairLink** result,
                                       void* reserved);
QX_API void kvqx_hf_queryOutcome(int* pErrorCode, uint32_t handle, int* outcomes, uint32_t count);
QX_API void kvqx_hf_queryOutcome4SaaS(int* pErrorCode, tagQxData* section, int* outcomes, uint32_t count);
QX_API void kvqx_hf_queryOutcome_V2(int* pErrorCode, tagQxData* section, int* outcomes, uint32_t count);
/* Three counters in seconds: keyword scan, type detection and extraction, DLP. */
QX_API double* kvqx_hf_queryPerfCounter(int* pErrorCode, uint32_t handle);
QX_API double* kvqx_hf_queryPerfCounter4SaaS(int* pErrorCode, tagQxData* section);
QX_API double* kvqx_hf_queryPerfCounter_V2(int* pErrorCode, tagQxData* section);
QX_API void kvqx_hf_queryDlpMatchedContent(int* pErrorCode, int handle, char* buffer);
QX_API void kvqx_hf_queryDlpMatchedContent4SaaS(int* pErrorCode, tagQxData* section, char* buffer);
QX_API void kvqx_hf_queryDlpMatchedContent_V2(int* pErrorCode, tagQxData* section, char* buffer);
QX_API int kvqx_hf_queryDfaNodeNumber(int* pErrorCode, int handle);

/* Memory the library handed out, URL stubs, retired entry points (they
 * touch none of their arguments). */
QX_API void kvqx_hf_freePrimitiveTypeData(int* pErrorCode, void* data);
QX_API void kvqx_hf_getUrl(int* pErrorCode, uint32_t handle, void* a, void* b);
QX_API void kvqx_hf_getUrl4SaaS(int* pErrorCode, tagQxData* section, void* a, void* b);
QX_API void kvqx_hf_releaseUrlPool(int* pErrorCode, uint8_t flag);
QX_API void kvqx_hf_extractUrlFlag(int* pErrorCode, void* data, uint8_t flag);
QX_API tagQxData* kvqx_hf_composeMailTrap(int* pErrorCode, void* a, void* b, void* c, void* d);
QX_API void kvqx_hf_extractMailTrap(int* pErrorCode, void* a, void* b, void* c, void* d);
QX_API void* kvqx_hf_allocLexAnalysis(int* pErrorCode, void* a);
QX_API void kvqx_hf_initial_LA(int* pErrorCode, void* a, void* b, uint32_t c, uint32_t d);
QX_API void kvqx_hf_set_LA_ScanFlags(int* pErrorCode, void* a, void* b, uint16_t c, uint16_t d);
QX_API void kvqx_hf_add_LA_Expression(int* pErrorCode, void* a, void* b, uint16_t c, uint16_t d);
QX_API void kvqx_hf_add_LA_ExportedField(int* pErrorCode, void* a, void* b, void* c, void* d);
QX_API void kvqx_hf_add_LA_AttachField(int* pErrorCode, void* a, void* b, void* c, void* d);
QX_API void kvqx_hf_add_LA_Synonyms(int* pErrorCode, void* a, void* b, void* c, void* d);
QX_API void kvqx_hf_freeLexAnalysis(int* pErrorCode, void* a, void* b);
QX_API void kvqx_hf_dumpLexAnalysis(int* pErrorCode, void* a, void* b, uint32_t c, void* d);

#ifdef __cplusplus
}

static_assert(sizeof(QxESync) == 4, "QxESync is 32-bit");
static_assert(sizeof(QxELockAct) == 4, "QxELockAct is 32-bit");
#else
_Static_assert(sizeof(QxESync) == 4, "QxESync is 32-bit");
_Static_assert(sizeof(QxELockAct) == 4, "QxELockAct is 32-bit");
#endif

#endif
