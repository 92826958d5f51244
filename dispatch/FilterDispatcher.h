// The dispatcher of message scanning. It holds no state: one object is made
// at start-up and freed at the tear-down.
#pragma once

#include "int_common/src/qxString.h"
#include "rules/FilterEmbeddedAttachment.h"
#include "rules/MimeItems.h"
#include "rules/qx_ResultEval.h"
#include "settings/qx_Str2Pair.h"

class CClassifyInfo;
class CMediaBase;
struct QxScanOption;
struct tagSaaSOptor;

class CFilterDispatcher {
public:
    CFilterDispatcher() = default;
    ~CFilterDispatcher() = default;

    // The item map and the content-type charset of the host's header list.
    bool PrepareDispatchData(int unused, const tagQxSStr2PairLink* headers, CClassifyInfo*& info,
                             QxMimeItemMap& items, cString& charset) const;

    // The header vector and file name of an embedded section: each value
    // split at ";" outside quoted strings into "header/parameter" pairs.
    bool ConvertMimeToQdrxFormat(QxEmbeddedHeaderMap& headers, CFilterEmbeddedAttachment& part) const;

    // The end of a message: its version 3 DLP part results merged and
    // evaluated. Throws CQxError 4870 when the record names no state.
    int32_t NoMoreItems(const tagSaaSOptor* optor) const;

    // One part of a message: a body or an attachment. A null or empty path
    // scans an empty text with m_bNoContent set. Throws CQxError 11 when
    // the record names no state.
    int ScanContentFromFile(const tagSaaSOptor* optor, signed char isBody, const tagQxSStr2PairLink* headers,
                            const char* path, const char* extraText, signed char& resultFlag) const;
    // The block is not copied; null data scans an empty text.
    int ScanContentFromMemory(const tagSaaSOptor* optor, signed char isBody, const tagQxSStr2PairLink* headers,
                              const char* data, uint64_t size, const char** extraText, uint64_t* resultSize,
                              signed char& resultFlag) const;
    // 1 when the host must hand the attachments over; neededSize (when not
    // null) gets the size the filters need. Throws CQxError 4870 when the
    // record names no state.
    int QueryIfAttachShouldBeScanned(const tagSaaSOptor* optor, uint64_t* neededSize) const;
    int DoFiltering(CClassifyInfo* info, signed char isBody, const tagQxSStr2PairLink* headers,
                    const CMediaBase& media, signed char& resultFlag) const;
};

// Whether a DLP filter of the set looks at attachments.
bool IsAttachmentWantedByDlp(const QxScanOption* compiled);

// The attachment road and the pass over base64 attachments embedded in a
// body's text, filled in by the attachment processing; until then the road
// answers 0x81D11303 and the pass does nothing. NULL restores these.
using QxAttachmentRoadFn = int (*)(const CFilterDispatcher& dispatcher, CClassifyInfo* info,
                                   const QxMimeItemMap& items, const QxHeaderList& headers, const cString& charset,
                                   const CMediaBase& media, signed char& resultFlag);
using QxEmbeddedPassFn = int (*)(const CFilterDispatcher& dispatcher, CClassifyInfo* info,
                                 const QxHeaderList& headers, const char* text, uint64_t size,
                                 const cString& charset);
void SetAttachmentRoad(QxAttachmentRoadFn road);
void SetEmbeddedPass(QxEmbeddedPassFn pass);
