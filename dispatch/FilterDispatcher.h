// The dispatcher of message scanning. It holds no state: one object is made
// at start-up and freed at the tear-down.
#pragma once

#include <list>
#include <string_view>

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

    // Every base64 section written into the part's text (a memory block up
    // to its first zero byte, or the whole file) scanned as an attachment of
    // the message. The result of the last section, 0x01D10000 when none was
    // found, 0x81D10018 when the file cannot be read.
    int ProcessEmbeddedAttachment(CClassifyInfo* info, signed char isBody, int scanParts, const QxHeaderList& headers,
                                  const CMediaBase& media, const cString& charset) const;
    // Appends the base64 sections of the text to out, in order. A body
    // starts in content mode, an attachment in header mode. Always true.
    bool ExtractEmbeddedEncryptedContents(std::string_view text, bool startInContent,
                                          std::list<CFilterEmbeddedAttachment>& out) const;
    // The decoded bytes as the part's content; an undecodable or empty body
    // leaves it without content and size 0. Always true.
    bool DecodeBase64Content(std::string_view sectionBody, CFilterEmbeddedAttachment& part) const;

    // One attachment, or one base64 part found in a text, through type
    // recognition, the DLP file-attribute scan and its text or container
    // road. isBody is not used. A CQxError of a callee passes out.
    int ProcessAttachmentMedia(CClassifyInfo* info, signed char isBody, uint32_t scanParts, const QxHeaderList* headers,
                               const CMediaBase& media, const cString& fileName, const cString& charset) const;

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
// body's text, replaceable for tests. The road names the attachment, sets
// the file-attribute size limit, applies the large-message rules and hands
// the attachment to ProcessAttachmentMedia; the pass runs
// ScanEmbeddedBase64OfBody. NULL restores these.
using QxAttachmentRoadFn = int (*)(const CFilterDispatcher& dispatcher, CClassifyInfo* info,
                                   const QxMimeItemMap& items, const QxHeaderList& headers, const cString& charset,
                                   const CMediaBase& media, signed char& resultFlag);
// The pass gets the body's medium and its text as the body road read it
// (the whole file for a file medium).
using QxEmbeddedPassFn = int (*)(const CFilterDispatcher& dispatcher, CClassifyInfo* info,
                                 const QxHeaderList& headers, const CMediaBase& media, const char* text,
                                 uint64_t size, const cString& charset);
void SetAttachmentRoad(QxAttachmentRoadFn road);
void SetEmbeddedPass(QxEmbeddedPassFn pass);
