/*
 * Walks a file's members through CZqapiWrapper in two separate ways. qxtest_Drive passes its
 * QxTestDrive as the callback parameter, and the callback records members and opens nested
 * archives itself. qxtest_DecomposeAttachment passes the library's own record instead, so its
 * observing callbacks reach the test state through a thread-local pointer and then forward to the
 * library. There the order matters: the record is filled before the scans, and the marks left by
 * the container walk are judged before the file-attribute scan.
 */
#include "support/zqapi_driver.h"

#include <sys/stat.h>

#include <cstdio>

#include "dispatch/DecomposeCallbacks.h"
#include "dispatch/DecomposeMarks.h"
#include "dispatch/EntityScan.h"
#include "dispatch/TextExtractWrapper.h"
#include "dlp/DlpFAScan.h"
#include "engine/QxScanSection.h"
#include "filetype/FileTypeTable.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "state/ClassifyInfo.h"
#include "support/qx_tool.h"

int qxtest_DriveProcessFile(int64_t, ZQPFCB* block, int stage, int*)
{
    auto* drive = static_cast<QxTestDrive*>(block->pParameter);
    if (drive && stage == 1 && block->pfcb_status != 0)
        drive->statuses.emplace_back(block->pfcb_status, block->pszName ? block->pszName : "(null)");
    return 0;
}

int qxtest_DrivePostExtract(int64_t context, RESOURCE* member, void* parameter)
{
    auto& drive = *static_cast<QxTestDrive*>(parameter);
    // The count runs over the whole drive, whatever the depth: with a limit of 2 the third member
    // sets limitReached and is not recorded.
    if (++drive.count > drive.limit) {
        drive.limitReached = true;
        return -1;
    }
    CZqapiWrapper nested(context);
    QxTestDriven seen{drive.chain, {}, member->uiKind, nested.checkType(member)};
    seen.chain.push_back(member->pszSecond);
    if (member->uiKind == ZQ_RESOURCE_FILE) {
        seen.bytes = qxtest_ReadFile(member->pszFirst);
    } else {
        int size = nested.getResourceSize(member);
        // The buffer is cut to what was read: of 10 expected bytes 7 may remain, and a size or
        // read result of 0 or less leaves it empty.
        seen.bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
        int read = nested.readResource(member, seen.bytes.data(), static_cast<uint32_t>(seen.bytes.size()));
        seen.bytes.resize(read > 0 ? static_cast<size_t>(read) : 0);
    }
    drive.members.push_back(seen);
    // With maxDepth 3, archives at depths 1 and 2 are opened, and one at depth 3 is recorded but
    // left closed.
    if (IsArchiveType(static_cast<uint32_t>(seen.type.nFileTypeIndex)) && drive.depth < drive.maxDepth) {
        // The same drive goes down, so nested members join the same list and count. Chain and
        // depth are put back afterwards for the next sibling.
        drive.chain.push_back(member->pszSecond);
        ++drive.depth;
        nested.processFile(member, &drive);
        --drive.depth;
        drive.chain.pop_back();
    }
    // Once the limit is hit, each enclosing callback answers -1 as well, which carries the stop
    // out of nested archives.
    return drive.limitReached ? -1 : 0;
}

void qxtest_Drive(const std::string& name, const std::string& path, QxTestDrive& drive)
{
    CZqapiWrapper wrapper(qxtest_DriveProcessFile, nullptr, qxtest_DrivePostExtract, nullptr, 0, nullptr);
    // Only the chain is reset. A drive used twice keeps adding to its earlier members and count.
    drive.chain = {name};
    wrapper.processFile(name.c_str(), path.c_str(), &drive);
}

// ---- The library's own callbacks ----

namespace {

thread_local QxTestDecompose* t_decompose = nullptr;

// Observes the top-level members, then hands them to the library. Nested
// wrappers register the library's own callback again, so deeper members
// pass it by.
int ObservePostExtract(int64_t context, RESOURCE* member, void* entity)
{
    QxTestDecompose* d = t_decompose;
    if (d && member) {
        QxTestSeenMember seen;
        seen.name = member->pszSecond ? member->pszSecond : "";
        seen.kind = member->uiKind;
        if (member->uiKind == ZQ_RESOURCE_FILE) {
            struct stat st {};
            seen.size = member->pszFirst && ::stat(member->pszFirst, &st) == 0 ? st.st_size : -1;
        } else {
            CZqapiWrapper nested(context);
            seen.size = nested.getResourceSize(member);
        }
        // Recorded before either hook or the library's callback runs, so their changes to the
        // member do not show here.
        d->seen.push_back(seen);
        if (d->beforeMember)
            d->beforeMember(member);
    }
    const int answer = _postExtractCallback(context, member, entity);
    if (d && member && d->afterMember)
        d->afterMember(member, answer);
    return answer;
}

int ObserveProcessFile(int64_t context, ZQPFCB* block, int stage, int* result)
{
    if (QxTestDecompose* d = t_decompose; d && block && stage == 1 && block->pfcb_status == ZQ_PSW_ZIP)
        d->encrypted.push_back(block->pszName ? block->pszName : "(null)");
    return _processFileCallback(context, block, stage, result);
}

// Puts the previous pointer back on every way out of the scope, so none is left to a finished
// call's state, and an inner call gives way to the outer one again.
struct Observing {
    explicit Observing(QxTestDecompose* d) : saved(t_decompose) { t_decompose = d; }
    ~Observing() { t_decompose = saved; }
    QxTestDecompose* saved;
};

}  // namespace

// The record left in d points into name, d.headers and d.charset, so these must outlive any use of
// it.
int qxtest_DecomposeAttachment(CClassifyInfo* info, const std::string& name, const std::string& path,
                               QxTestDecompose& d)
{
    Observing observing(&d);
    QxScanOption* set = info->pScanSection ? info->pScanSection->pScanOption : nullptr;
    // Set-up.
    const bool keep = GetOptionBool("EnableTempFileDebug", false, nullptr);
    CZqapiWrapper wrapper(ObserveProcessFile, _preExtractCallback, ObservePostExtract, _oleEmbedCallback,
                          keep ? 1 : 0, info);
    if (const char* version = wrapper.getZqapiInfo())
        info->m_strEngineVersion = version;
    tagSFileEntityInfo& e = d.record;
    InitFileEntityInfo(&e);
    e.m_nResult = QX_DECOMPOSE_OK;
    e.m_pClassifyInfo = info;
    e.m_uScanParts = d.scanParts;
    e.m_pHeaders = &d.headers;
    e.m_pszFileName = name.c_str();
    e.m_pszCharset = d.charset.c_str();
    struct stat st {};
    const int64_t size = ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    char key[2048] = {};
    // A 120-byte /tmp/a.zip gets the key "/tmp/a.zip_120"; when stat fails the key ends in "_-1".
    std::snprintf(key, sizeof key, "%s_%d", path.c_str(), static_cast<int>(size));
    e.m_strKey = key;

    // The type check of _processAttachment.
    info->m_strEntityName = name.c_str();
    d.check = wrapper.checkType(name.c_str(), path.c_str());
    const uint32_t index = static_cast<uint32_t>(d.check.nFileTypeIndex);
    info->m_bInOleEmbed = 0;
    if (IsMimeExtractionWanted(index)) {
        wrapper.scanResource(name.c_str(), path.c_str(), &e);
    } else if (IsEmbedScanType(index)) {
        wrapper.disablePostExtractCallback();
        info->m_vecOleFileTypeID.clear();
        e.m_uEmbedScanLayer = static_cast<uint32_t>(GetOptionInt("Zqapi_EmbedScanLayer", 3, nullptr));
        wrapper.customZqdtSettings({1});
        wrapper.scanResource(name.c_str(), path.c_str(), &e);
        wrapper.customZqdtSettings({0});
    } else {
        wrapper.restorePostExtractCallback();
    }
    info->m_strEntityName = name.c_str();
    info->SetEntitySize(static_cast<uint64_t>(size < 0 ? 0 : size));
    info->SetAttachmentSize(static_cast<uint64_t>(size < 0 ? 0 : size));
    info->m_strFileName = name.c_str();

    // Depth and the file-attribute attributes.
    const uint32_t depth = QxDecomposeSettings::Depth(set);
    const bool faPolicy = QxDecomposeSettings::FileAttributePolicyExists(set);
    // Without a policy, or above the size limit, faType and faClass keep what the caller had in d,
    // by default -1.
    if (faPolicy && size <= info->m_llFaSizeLimit) {
        CFileMedia medium(path.c_str());
        int err = QX_DECOMPOSE_OK;
        tagExtParams params{info};
        const cString charset = QxDecomposeSettings::Charset(set);
        CTextExtractWrapper::getType(&err, medium, d.faType, d.faClass, params, charset.data, name.c_str());
    }
    // Captures by reference, so it sees the class as the walk may have changed it; calling it
    // before the walk would pass on the old class.
    auto faScan = [&] {
        if (faPolicy && size <= info->m_llFaSizeLimit)
            ScanDLPFA(info, set, d.headers, name, d.faClass, d.faType, size);
    };

    // The container road.
    if (!info->m_bFileAttributeOnly)
        e.m_nResult = _processEntity(info, 0, static_cast<int>(e.m_uScanParts & ~2u), d.headers, nullptr,
                                     name.c_str(), e.m_pszCharset, 0, -1, -1, -1);
    // Class 3 from the file-attribute check opens the container even when the type check did not
    // call it an archive.
    if (IsArchiveType(index) || d.faClass == 3) {
        if (e.m_uLayer < depth) {
            ++e.m_uLayer;
            e.zqd_Type = d.check.usType;
            e.m_bZqapiExtractable = 0;
            const cString parent(name.c_str());
            info->m_strEntityName = parent;
            wrapper.processFile(name.c_str(), path.c_str(), &e);
            --e.m_uLayer;
            info->m_strEntityName = parent;
            // The attachment judges the marks of any depth.
            const int32_t marks = JudgeDecomposeMarks(e);
            // A password also changes the class that faScan passes on, whereas an extraction error
            // changes only the result.
            if (marks == QX_DECOMPOSE_PASSWORD) {
                e.m_nResult = QX_DECOMPOSE_PASSWORD;
                d.faClass = QX_FILE_CLASS_ENCRYPTED_ARCHIVE;
            } else if (marks == QX_DECOMPOSE_EXTRACT_ERROR) {
                e.m_nResult = QX_DECOMPOSE_EXTRACT_ERROR;
            }
            // Replaces only a result that is not negative: 0 with a saved -5 becomes -5, while a
            // result of -3 stays.
            if (GetOptionBool("KeepZipExtractErrorCode", false, nullptr) && e.m_nResult >= 0 && e.m_nSavedError < 0)
                e.m_nResult = e.m_nSavedError;
        } else {
            QX_LOG(QX_LOG_WARNING, "[%s] reaches MaxDepthOfDecomp %d", name.c_str(), static_cast<int>(depth));
            // Unless the option says to ignore it, the depth limit returns here, before faScan and
            // ResultAfterWalk.
            if (!GetOptionBool("IgnoreDecompressDepthError", false, nullptr)) {
                e.m_nResult = QX_DECOMPOSE_LIMIT;
                return e.m_nResult;
            }
        }
        faScan();
    } else {
        info->m_strEntityName = name.c_str();
        faScan();
    }
    return ResultAfterWalk(e);
}
