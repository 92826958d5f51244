// The dispatcher's entries: the scan of one part of a message from a file or
// a memory block, the attachment query, and the road of a body.
#include <atomic>
#include <cstring>

#include "dispatch/EmbeddedAttachment.h"
#include "dispatch/EntityScan.h"
#include "dispatch/FilterDispatcher.h"
#include "dispatch/SaaSOptor.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "int_common/src/DispatchUtil.h"
#include "int_common/src/QxError.h"
#include "int_common/src/RtfTextConverter.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/GlobalVar.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_FilterStruc.h"
#include "state/ClassifyInfo.h"

namespace {

// A state without m_pScanOption counts as not exporting the name, so the null test has to come
// before the lookup.
bool exportsAttachmentName(const CClassifyInfo& info)
{
    return info.m_pScanOption && info.m_pScanOption->FindExportedFieldIndex("content-type/name") >= 0;
}

// The built-in road of a part that is not the body, used by DoFiltering unless SetAttachmentRoad
// has set another. The unnamed last parameter is there to fit the shared function type; nothing is
// written to it. Embedded sections are processed first, then the part itself as one attachment.
int attachmentRoad(const CFilterDispatcher& dispatcher, CClassifyInfo* info, const QxMimeItemMap& items,
                   const QxHeaderList& headers, const cString& charset, const CMediaBase& media, signed char&)
{
    cString fileName;
    GetFileNameFromMimeItems(fileName, items);
    uint32_t scanParts = 3;
    // The mask goes from 3 to 7 when the name is exported, and both the embedded pass and the
    // part's own scan get the same mask.
    if (exportsAttachmentName(*info))
        scanParts += 4;
    // Set for every message, large or not, and before the size test below, which compares against
    // it.
    info->m_llFaSizeLimit = MessageFaSizeLimit(*info);
    if (info->m_bLargeMessage) {
        // A file whose size cannot be read (-1) is not too large.
        const int64_t size = media.GetType() == QX_MEDIA_FILE
                                 ? GetFileSizeByPath(cString(static_cast<const char*>(media.GetData())))
                                 : static_cast<int64_t>(media.GetSize());
        // Only a size above the limit ends the road; one exactly at the limit goes on to the
        // file-attribute match. Nothing is scanned here, and the result is still QX_ENTITY_OK.
        if (size > info->m_llFaSizeLimit) {
            QX_LOG(QX_LOG_NOTICE, "Too large size message, not do any scan");
            return QX_ENTITY_OK;
        }
    }
    // Written on every call, so a value left in the state by an earlier part does not carry over.
    info->m_bFileAttributeOnly = 0;
    if (info->m_bLargeMessage) {
        info->m_bFileAttributeOnly = 1;
        QX_LOG(QX_LOG_NOTICE, "Too large size message, only match fa");
    }
    if (GetOptionBool("AllowScanEmbeddedBase64Attachment", false, nullptr)) {
        QX_LOG(QX_LOG_DETAIL, "AllowScanEmbeddedBase64Attachment=yes, begin to check if Base64 attachment exist ... ");
        // The embedded pass's result is dropped: whatever it gives, the part itself is still
        // processed and decides the return value.
        dispatcher.ProcessEmbeddedAttachment(info, 0, static_cast<int>(scanParts), headers, media, charset);
    }
    return dispatcher.ProcessAttachmentMedia(info, 0, scanParts, &headers, media, fileName, charset);
}

// Null in either slot means the built-in function. The release stores in the setters pair with the
// acquire loads in DoFiltering.
std::atomic<QxAttachmentRoadFn> g_road{nullptr};
std::atomic<QxEmbeddedPassFn> g_embedded{nullptr};

// The scan-part block of a DLP filter, or null for an empty holder and for every other option
// type. The type must be checked before the cast, because each of the three DLP structures has its
// own layout and pFilterStruc does not tell them apart.
const tagQxSScanPart* dlpScanPart(const tagQxSFilterOption* holder)
{
    if (!holder || !holder->pFilterStruc)
        return nullptr;
    switch (holder->eOptionType) {
    case QX_FS_OPTION_DLP: return &static_cast<const tagQxSDLPFilter*>(holder->pFilterStruc)->fScanPart;
    case QX_FS_OPTION_DLP2: return &static_cast<const tagQxSDLPFilter2*>(holder->pFilterStruc)->fScanPart;
    case QX_FS_OPTION_DLP3: return &static_cast<const tagQxSDLPFilter3*>(holder->pFilterStruc)->fScanPart;
    default: return nullptr;
    }
}

// What the embedded pass renames; restored before the body's own scan.
struct EntityNames {
    // A field to be preserved has to appear in three places: among the members, in this
    // constructor and in Restore.
    explicit EntityNames(const CClassifyInfo& info)
        : entityName(info.m_strEntityName), fileName(info.m_strFileName), entitySize(info.m_uiEntitySize),
          entityType(info.m_uiEntityType), attachmentSize(info.m_iAttachmentSize)
    {
    }
    void Restore(CClassifyInfo& info) const
    {
        info.m_strEntityName = entityName;
        info.m_strFileName = fileName;
        info.m_uiEntitySize = entitySize;
        info.m_uiEntityType = entityType;
        info.m_iAttachmentSize = attachmentSize;
    }
    cString entityName;
    cString fileName;
    uint32_t entitySize;
    uint32_t entityType;
    int32_t attachmentSize;
};

}  // namespace

void SetAttachmentRoad(QxAttachmentRoadFn road)
{
    g_road.store(road, std::memory_order_release);
}

void SetEmbeddedPass(QxEmbeddedPassFn pass)
{
    g_embedded.store(pass, std::memory_order_release);
}

// Decides from the compiled filters alone, and the first filter that wants attachments ends the
// search. A null set wants none.
bool IsAttachmentWantedByDlp(const QxScanOption* compiled)
{
    if (!compiled)
        return false;
    for (uint32_t i = 0; i < compiled->uiFilterCount; ++i) {
        const tagQxSScanPart* part = dlpScanPart(compiled->ppFilters[i]);
        if (!part)
            continue;
        // The head-info flag counts only together with at least one listed field: flag set and
        // count 0 does not make the attachment wanted, while bScanAttachment is enough by itself.
        if (part->bScanAttachment || (part->bScanAttachHeadInfo && part->f_map_strAttachFields.count > 0))
            return true;
    }
    return false;
}

int CFilterDispatcher::ScanContentFromFile(const tagSaaSOptor* optor, signed char isBody,
                                           const tagQxSStr2PairLink* headers, const char* path, const char*,
                                           signed char& resultFlag) const
{
    CClassifyInfo* info = ResolveSaaSOptor(optor, GetHandleTable());
    if (!info)
        QX_THROW(11);
    // A null or empty path is not an error: the part is scanned as an empty memory block with
    // m_bNoContent set. The flag is written on both branches because the state may serve several
    // calls.
    if (path && *path) {
        info->m_bNoContent = 0;
        CFileMedia medium(path);
        return DoFiltering(info, isBody, headers, medium, resultFlag);
    }
    info->m_bNoContent = 1;
    CMemoryMedia empty("", 0);
    return DoFiltering(info, isBody, headers, empty, resultFlag);
}

int CFilterDispatcher::ScanContentFromMemory(const tagSaaSOptor* optor, signed char isBody,
                                             const tagQxSStr2PairLink* headers, const char* data, uint64_t size,
                                             const char**, uint64_t*, signed char& resultFlag) const
{
    // The operator is tested before ResolveSaaSOptor gets it; a null operator and an unresolved
    // state both raise 11.
    if (!optor)
        QX_THROW(11);
    CClassifyInfo* info = ResolveSaaSOptor(optor, GetHandleTable());
    if (!info)
        QX_THROW(11);
    info->m_bNoContent = data ? 0 : 1;
    // With null data the given size is ignored and 0 used, so the medium never claims bytes behind
    // the empty string. The two unnamed output parameters are left untouched.
    CMemoryMedia medium(data ? data : "", data ? size : 0);
    return DoFiltering(info, isBody, headers, medium, resultFlag);
}

// Answers before the attachment is supplied, from the state and the compiled filters only. The
// size is written only when the caller passed a place for it.
int CFilterDispatcher::QueryIfAttachShouldBeScanned(const tagSaaSOptor* optor, uint64_t* neededSize) const
{
    CClassifyInfo* info = ResolveSaaSOptor(optor, GetHandleTable());
    if (!info)
        QX_THROW(4870);
    if (neededSize)
        *neededSize = info->m_ullNeededSize;
    const QxScanOption* compiled = info->pScanSection ? info->pScanSection->pScanOption : nullptr;
    // The conditional covers the whole "or": either reason gives 1, neither gives 0. Without a
    // scan section the filter set is null and m_bNeedWholeContent alone decides.
    return info->m_bNeedWholeContent || IsAttachmentWantedByDlp(compiled) ? 1 : 0;
}

// The common path of both content entries. It prepares the headers and charset, sends a non-body
// part down the attachment road, and otherwise gets the body's text, converts RTF or looks for
// embedded sections, and scans the result as one entity.
int CFilterDispatcher::DoFiltering(CClassifyInfo* info, signed char isBody, const tagQxSStr2PairLink* headers,
                                   const CMediaBase& media, signed char& resultFlag) const
{
    QxMimeItemMap items;
    cString charset;
    PrepareDispatchData(0, headers, info, items, charset);
    // Only the body of a large message stops here; its other parts go on, and the road applies its
    // own size limit.
    if (info->m_bLargeMessage && isBody) {
        QX_LOG(QX_LOG_NOTICE, "Too large size message");
        return QX_ENTITY_OK;
    }
    const int scanParts = 3;
    QxHeaderList fields;
    FlattenMimeItems(items, fields);
    if (!isBody) {
        // Loaded once into a local, so the null test and the call see the same pointer even if the
        // road is changed meanwhile.
        QxAttachmentRoadFn road = g_road.load(std::memory_order_acquire);
        return (road ? road : attachmentRoad)(*this, info, items, fields, charset, media, resultFlag);
    }

    // Must precede the EntityNames snapshot below, which then brings this name back after the
    // embedded pass.
    info->m_strEntityName = "MAILBODY";
    QxContentText fileText;
    const char* text = nullptr;
    uint64_t size = 0;
    // A memory body is used in place, so the caller's block must live through the scan. A file
    // body is read into fileText, declared at function level because text keeps pointing into it.
    if (media.GetType() == QX_MEDIA_MEMORY) {
        text = static_cast<const char*>(media.GetData());
        size = media.GetSize();
    } else if (media.GetType() == QX_MEDIA_FILE) {
        const int32_t read =
            ReadContentFile(static_cast<const char*>(media.GetData()), IsUtf16CharsetName(charset.data), fileText);
        if (read != QX_ENTITY_OK)
            return read;
        text = fileText.data;
        size = fileText.length;
    } else {
        return QX_ENTITY_MEDIA_TYPE;
    }
    if (!text)
        text = "";

    // Outlives the branch that fills it, since scanned may point into it until _processEntity
    // returns.
    cString rtfText;
    const char* scanned = text;
    uint64_t scannedSize = size;
    // The length test comes first, so IsRtfContent is never asked about fewer than 5 bytes. A body
    // taken as RTF is scanned in converted form and gets no embedded pass.
    if (size >= 5 && IsRtfContent(text)) {
        CRtfTextConverter converter;
        converter.ConvertBuffer(text, size, rtfText, charset);
        scanned = rtfText.data;
        scannedSize = static_cast<uint64_t>(rtfText.length);
    } else if (GetOptionBool("AllowScanEmbeddedBase64Attachment", false, nullptr)) {
        const EntityNames saved(*info);
        QxEmbeddedPassFn pass = g_embedded.load(std::memory_order_acquire);
        (pass ? pass : ScanEmbeddedBase64OfBody)(*this, info, fields, media, text, size, charset);
        // The pass names the state after each part it finds.
        saved.Restore(*info);
    }
    CMemoryMedia medium(scanned, scannedSize);
    return _processEntity(info, isBody, scanParts, fields, &medium, nullptr, charset.data, 0, -1, -1, -1);
}
