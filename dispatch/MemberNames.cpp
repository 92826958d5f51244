/*
 * Runs the names of container members and embedded objects through the name rules and the
 * file-attribute policies, and unpacks archives embedded in a document. Both name scans switch the
 * state's entity name to a nested one built from parent and short name, scan, and put the parent
 * back, so that later members nest under the same parent. They share one loop that scans and
 * evaluates the name once per separator. The archive path goes back into the engine with the
 * post-extract callback set, so members of an embedded archive are reported through that callback
 * too.
 */
#include "dispatch/MemberNames.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "dispatch/DecomposeCallbacks.h"
#include "dispatch/EntityScan.h"
#include "dispatch/TextExtractWrapper.h"
#include "dlp/DlpFAScan.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "filetype/FileTypeTable.h"
#include "int_common/src/DispatchUtil.h"
#include "int_common/src/Media.h"
#include "int_common/src/Stopwatch.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "rules/qx_ResultEval.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "state/ClassifyInfo.h"

namespace {

QxScanOption* FilterSetOf(const CClassifyInfo* info)
{
    return info->pScanSection ? info->pScanSection->pScanOption : nullptr;
}

// Presents the short name as a one-entry header list, the form in which the evaluation and the
// file-attribute scan take it.
QxHeaderList NameHeaderList(const cString& shortName)
{
    QxHeaderList list;
    list.emplace_back(cString(kQxMemberNameField), shortName);
    return list;
}

// The text after the last "\", or the whole name.
cString ShortName(const cString& name)
{
    const int32_t at = name.ReverseFind('\\');
    if (at < 0)
        return name;
    // For docs\a.txt the backslash is at 4 and the length is 10, so Mid(5, 5) gives a.txt. A name
    // ending in a backslash gives an empty string.
    return name.Mid(at + 1, name.length - at - 1);
}

}  // namespace

// The caller sets m_strEntityName to the nested name before this call and restores it afterwards.
// Nothing is scanned or evaluated without a section and a scan option, or when the separator count
// is zero.
void ScanMemberNameField(CClassifyInfo* info, const cString& shortName)
{
    QxScanSection* section = info->pScanSection;
    CQxSScanOption* scanOption = info->m_pScanOption;
    if (!section || !scanOption)
        return;
    for (int32_t s = 0; s < scanOption->m_iSortedSeparatorCount; ++s) {
        const uint32_t separator = static_cast<uint32_t>(s);
        // The match lists belong to the section and are shared by the rounds; without the reset,
        // matches found under one separator would count in the evaluation of the next.
        resetMatchInfoLists(section);
        const QxHeaderList list = NameHeaderList(shortName);
        const int32_t field = scanOption->FindExportedFieldIndex(kQxMemberNameField);
        // A negative index means the name field was not exported. The scan is then skipped, but
        // the evaluation below still runs, on the lists just reset.
        if (field >= 0)
            EntitySeamScan(section, shortName.data, static_cast<uint32_t>(shortName.length), 1, separator, 1, field,
                           info->m_bScanMode2 != 0);
        EntitySeamEvaluate(info, 0, list, separator, QX_EVAL_ENTITY_NESTED);
    }
}

void ScanFileNameInCompress(const cString& fileName, const tagSFileEntityInfo* entity)
{
    CClassifyInfo* info = entity ? entity->m_pClassifyInfo : nullptr;
    if (!info)
        return;
    DecomposeFaultPoint(QxDecomposeFault::CompressName);
    const cString shortName = ShortName(fileName);
    QX_LOG(QX_LOG_DETAIL, "ScanFileNameInCompress strFileName4Checking [%s]", shortName.data);
    cString parent;
    info->GetEntityName(parent);
    QxScanOption* set = FilterSetOf(info);
    if (QxDecomposeSettings::FileAttributePolicyExists(set)) {
        info->m_strEntityName = MakeNestedFileName(parent, shortName, set);
        // Only the name is at hand here, so no type is determined: class 1, type 0 and size 0 are
        // passed as fixed values. The scan gets the full member name, while the header list
        // carries the short one.
        ScanDLPFA(info, set, NameHeaderList(shortName), std::string(fileName.data, size_t(fileName.length)), 1, 0,
                  0);
    }
    info->m_strEntityName = parent;
    info->m_strEntityName = MakeNestedFileName(parent, shortName, set);
    ScanMemberNameField(info, shortName);
    info->m_strEntityName = parent;
}

// Returns -1 when there is no state, the object name has no backslash, or the object's content
// cannot be obtained; otherwise 0, even if the attribute scan was skipped. The name rules run
// first, so they apply also to an object whose content turns out to be missing.
int ScanFileNameInOLE(int64_t context, ZQ_OEI* object, const cString& objectName, const tagSFileEntityInfo* entity)
{
    CClassifyInfo* info = entity ? entity->m_pClassifyInfo : nullptr;
    if (!info)
        return -1;
    const int32_t at = objectName.ReverseFindOneOf("\\");
    if (objectName.length == 0 || at < 0)
        return -1;
    const cString shortName = objectName.Mid(at + 1, objectName.length - at - 1);
    cString parent;
    info->GetEntityName(parent);
    QxScanOption* set = FilterSetOf(info);
    const cString nested = MakeNestedFileName(parent, shortName, set);
    info->m_strEntityName = nested;
    ScanMemberNameField(info, shortName);
    info->m_strEntityName = parent;

    // The content is needed only for the file-attribute policies, so without one the object is not
    // read at all.
    if (!QxDecomposeSettings::FileAttributePolicyExists(set))
        return 0;
    RESOURCE* resource = object ? object->pResource : nullptr;
    if (!resource)
        return -1;
    CZqapiWrapper wrapper(context);
    std::unique_ptr<CMediaHolder> holder;
    if (resource->uiKind == ZQ_RESOURCE_FILE) {
        auto* medium = new (std::nothrow) CFileMedia(resource->pszFirst);
        if (!medium) {
            QX_LOG(QX_LOG_NOTICE, "ScanFileNameInOle occurs KV_ERR_C_INT_MEMORY_ALLOC");
            return -1;
        }
        holder.reset(new CMediaHolder(medium, false));
    } else {
        const int size = wrapper.getResourceSize(resource);
        // An empty resource counts as a failure here, like one whose size cannot be told.
        if (size < 1) {
            QX_LOG(QX_LOG_NOTICE, "ScanFileNameInOle could not getResourceSize");
            return -1;
        }
        char* block = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
        if (!block) {
            QX_LOG(QX_LOG_NOTICE, "ScanFileNameInOle occurs KV_ERR_C_INT_MEMORY_ALLOC");
            return -1;
        }
        // A short read is refused as well: the block must hold exactly the size that was asked
        // for.
        if (wrapper.readResource(resource, block, static_cast<uint32_t>(size)) != size) {
            std::free(block);
            QX_LOG(QX_LOG_NOTICE, "ScanFileNameInOle occurs KV_ERR_C_INT_FGRP_QDRX_ZQAPI_EXCEPTION");
            return -1;
        }
        auto* medium = new (std::nothrow) CMemoryMedia(block, static_cast<uint64_t>(size));
        // Until a medium has taken the block, this function has to free it on each failure path.
        if (!medium) {
            std::free(block);
            QX_LOG(QX_LOG_NOTICE, "ScanFileNameInOle occurs KV_ERR_C_INT_MEMORY_ALLOC");
            return -1;
        }
        holder.reset(new CMediaHolder(medium, true));
        info->SetEntitySize(static_cast<uint64_t>(size));
    }
    const CMediaBase& medium = *holder->media;
    // A file medium gives its path as data, so its size is looked up on disk; a memory medium
    // knows its own.
    const int64_t size = medium.GetType() == QX_MEDIA_FILE
                             ? GetFileSizeByPath(cString(static_cast<const char*>(medium.GetData())))
                             : static_cast<int64_t>(medium.GetSize());
    info->m_strFileName = shortName;
    const cString charset = QxDecomposeSettings::Charset(set);
    // A size equal to the limit is still examined. A larger object skips both type recognition and
    // the attribute scan, and the result is still 0.
    if (size <= info->m_llFaSizeLimit) {
        CStopwatch watch;
        watch.Start();
        int err = QX_DECOMPOSE_OK, type = -1, cls = -1;
        tagExtParams params{info};
        const bool answered = CTextExtractWrapper::getType(&err, medium, type, cls, params, charset.data, nullptr);
        watch.Stop();
        const double seconds = watch.GetElapsedSeconds();
        // The time is added whether or not a type was found.
        if (info->pScanSection)
            info->pScanSection->dPerformance[1] += seconds;
        QX_LOG(QX_LOG_DETAIL, "Time:%f Elapsed to getType for the embedded object", seconds);
        if (answered) {
            QX_LOG(QX_LOG_DETAIL, "DtSearch type %d, class %d of %s", type, cls, nested.data);
            info->m_strEntityName = nested;
            ScanDLPFA(info, set, NameHeaderList(shortName), std::string(shortName.data, size_t(shortName.length)),
                      cls, type, size);
            info->m_strEntityName = parent;
        }
    }
    return 0;
}

// Returns 1 when the object is skipped, for want of a resource or because it lies too deep. 0
// means the resource was checked, whether or not it was an archive.
int extractCompressFileInOLE(int64_t context, ZQ_OEI* object, tagSFileEntityInfo* entity)
{
    RESOURCE* resource = object ? object->pResource : nullptr;
    if (!resource) {
        QX_LOG(QX_LOG_DETAIL, "There is no resource inside, skip extractCompressFileInOLE");
        return 1;
    }
    const int limit = GetOptionInt("Zqapi_EmbedScanLayer", 3, nullptr);
    // With the default limit of 3, an object on layer 3 is still examined and one on layer 4 is
    // skipped.
    if (object->nLayer > limit) {
        QX_LOG(QX_LOG_DETAIL, "Reach the scan layer limitation:%d, stop scanning OLE", limit);
        return 1;
    }
    // On the context, so that the unpacking stays on the engine of the call
    // that reached us; its post-extract callback is ours again and its layer
    // back to 1 (the embedded-object scan turned both off on its parent).
    CZqapiWrapper wrapper(context);
    wrapper.m_pfnPostExtract = _postExtractCallback;
    wrapper.restorePostExtractCallback();
    wrapper.customZqdtSettings({0});
    const _QxZqapiCheckResult check = wrapper.checkType(resource);
    if (IsArchiveType(static_cast<uint32_t>(check.nFileTypeIndex))) {
        // The type and the cleared flag are written to the entity before the unpacking starts,
        // because scanResource is handed that same entity.
        entity->zqd_Type = check.usType;
        entity->m_bZqapiExtractable = 0;
        wrapper.scanResource(resource, entity);
    }
    return 0;
}
