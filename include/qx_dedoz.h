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

#ifdef __cplusplus
}

static_assert(sizeof(QxESync) == 4, "QxESync is 32-bit");
static_assert(sizeof(QxELockAct) == 4, "QxELockAct is 32-bit");
#else
_Static_assert(sizeof(QxESync) == 4, "QxESync is 32-bit");
_Static_assert(sizeof(QxELockAct) == 4, "QxELockAct is 32-bit");
#endif

#endif
