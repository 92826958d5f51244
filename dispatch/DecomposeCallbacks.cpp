/*
 * Takes the members the virus-scan engine hands out of a container, finds the type and name of
 * each, and sends it to a text scan or, for an archive, back into the engine one layer deeper with
 * the same record. That record carries the layer, the extraction count and m_nResult from one call
 * to the next; a failure left in m_nResult makes the pre- and post-extraction callbacks refuse
 * further members. The pre-extraction and archive status callbacks leave flags in the record,
 * which must be reset before an archive is opened. Embedded objects take a separate path that
 * collects their type ids in the message state.
 */
#include "dispatch/DecomposeCallbacks.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "dispatch/CallbackBoundary.h"
#include "dispatch/DecomposeMarks.h"
#include "dispatch/EntityScan.h"
#include "dispatch/ExtractText.h"
#include "dispatch/MemberNames.h"
#include "dispatch/TextExtractWrapper.h"
#include "dlp/DlpFAScan.h"
#include "dlp/DlpFilterCommon.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "filetype/FileTypeTable.h"
#include "int_common/src/DispatchUtil.h"
#include "int_common/src/Media.h"
#include "int_common/src/PartCharset.h"
#include "int_common/src/QxError.h"
#include "int_common/src/Stopwatch.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "platform/qx_file.h"
#include "platform/qx_pravix.h"
#include "platform/qx_unlink.h"
#include "settings/GlobalVar.h"
#include "state/ClassifyInfo.h"

namespace {

constexpr uint32_t kMaxDepth = 50;
constexpr char kNoNameMember[] = "NONAMEFL";

std::atomic<int> g_fault{0};

// The empty list is static so that the returned reference stays valid when the record has no
// headers.
const QxHeaderList& HeadersOf(const tagSFileEntityInfo* entity)
{
    static const QxHeaderList none;
    return entity->m_pHeaders ? *entity->m_pHeaders : none;
}

QxScanOption* FilterSetOf(const CClassifyInfo* info)
{
    return info->pScanSection ? info->pScanSection->pScanOption : nullptr;
}

const char* OrEmpty(const char* text)
{
    return text ? text : "";
}

// Failure codes have their top bit set: 0x81D10005 read as int32_t is negative and counts as a
// failure, while 0 and positive codes do not.
bool IsFailure(int32_t code)
{
    return code < 0;
}


// Copies src to dst, a file this call creates (never an existing one); a
// partial copy is removed. False on any failure.
bool CopyToNewFile(const char* src, const char* dst)
{
    const int in = ::open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // When the target cannot be created, the function leaves before the delete at the end, so a
    // file that already has that name is not removed.
    const int out = qx_OpenNewFile(dst);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(in, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 is the end of the file and a success; a negative count, other than an
        // interrupted call, is a failure.
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t n = ::write(out, block + done, static_cast<size_t>(got - done));
            if (n < 0 && errno == EINTR)
                continue;
            // A write may take fewer bytes than asked, so the loop goes on from done. A result of
            // 0 counts as a failure, since otherwise the loop could spin without progress.
            ok = n > 0;
            done += ok ? n : 0;
        }
        if (!ok)
            break;
    }
    ::close(in);
    // A delayed write error may first show up at close, so its result decides too whether the copy
    // is kept.
    if (::close(out) != 0)
        ok = false;
    if (!ok)
        qx_DeleteFile(dst);
    return ok;
}

// Removes the ".csv" copy this callback made, on every way out.
struct CsvCopy {
    std::string path;
    ~CsvCopy()
    {
        if (!path.empty())
            qx_DeleteFile(path.c_str());
    }
};

// The extracted member list.csv is read from a ".csv" copy of its
// file, for the file-attribute policy; the path text says where it is.
void MakeCsvCopy(RESOURCE* member, CsvCopy& copy)
{
    char* path = member->pszFirst;
    if (!path)
        return;
    const size_t length = std::strlen(path);
    if (length < 4)
        return;
    const std::string kept(path, length);
    // The path text is changed in place, which fits because the last four characters are replaced
    // by four: "/tmp/x.dat" becomes "/tmp/x.csv". Whoever reads pszFirst afterwards gets the copy;
    // if the copy fails, the old text is written back below.
    std::memcpy(path + length - 4, ".csv", 4);
    if (CopyToNewFile(kept.c_str(), path)) {
        copy.path = path;
        return;
    }
    QX_LOG(QX_LOG_ERROR, "fail to copy file from %s to %s", kept.c_str(), path);
    std::memcpy(path, kept.data(), length);
}

// Reduces the member's name text in place to its last component: first
// after the last "/", then after the last "\".
void CutMemberName(char* name)
{
    if (!name)
        return;
    // With "a/b\c.txt" the first pass leaves "b\c.txt" and the second "c.txt". A name that ends in
    // a separator becomes empty. The source and target overlap, hence memmove.
    for (char separator : {'/', '\\'}) {
        char* last = std::strrchr(name, separator);
        if (last)
            std::memmove(name, last + 1, std::strlen(last + 1) + 1);
    }
}

// The state of one post-extraction call. Run finds type, name and medium, chooses TextRoad or
// ContainerRoad, and lets KeepRules settle the result. The constructor reads through the entity
// and its classify info, so both must be checked for null before an object is made.
class MemberWork {
public:
    MemberWork(int64_t context, RESOURCE* member, tagSFileEntityInfo* entity)
        : m_context(context), m_member(member), m_entity(entity), m_info(entity->m_pClassifyInfo),
          m_set(FilterSetOf(m_info))
    {
    }

    int Run();

private:
    // The file-attribute scan of the member, when a policy exists and the
    // member fits the file-attribute size limit.
    void FileAttributeScan()
    {
        // A member without a medium has size 0 here, and class and type stay -1 unless the text
        // engine was asked.
        if (m_faPolicy && m_size <= m_info->m_llFaSizeLimit)
            ScanDLPFA(m_info, m_set, HeadersOf(m_entity), m_name.data, m_faClass, m_faType, m_size);
    }
    // The member's name alone (scan parts without header fields and content).
    void MemberNameScan()
    {
        // Clears the two lowest scan parts, so parts 7 becomes 4, and passes no medium and -1 for
        // class, type and size.
        Scanned(_processEntity(m_info, 0, static_cast<int>(m_entity->m_uScanParts & ~3u), HeadersOf(m_entity),
                               nullptr, m_name.data, OrEmpty(m_entity->m_pszCharset),
                               static_cast<int>(m_entity->m_uLayer), -1, -1, -1));
    }
    // Keeps the outcome apart from m_nResult, so that KeepRules can decide later whether a scan
    // failure may stop the decomposition.
    void Scanned(int result)
    {
        m_scanned = true;
        m_lastScan = result;
    }
    void AddExtractionTime(CStopwatch& watch)
    {
        watch.Stop();
        const double seconds = watch.GetElapsedSeconds();
        if (m_info->pScanSection)
            m_info->pScanSection->dPerformance[1] += seconds;
        QX_LOG(QX_LOG_DETAIL, "Time:%f Elapsed to getType for the file", seconds);
    }
    void TextRoad();
    // False when the depth failure ends the callback (m_nResult set).
    bool ContainerRoad();
    void KeepRules();

    int64_t m_context;
    RESOURCE* m_member;
    tagSFileEntityInfo* m_entity;
    // Must stay declared before m_set, because members are initialized in declaration order and
    // m_set is computed from m_info.
    CClassifyInfo* m_info;
    QxScanOption* m_set;
    std::optional<CZqapiWrapper> m_wrapper;  // made on the context
    cString m_charset;
    uint32_t m_depth = 0;
    // kFileTypeCount is one past the last table index and stands for "no type found yet".
    uint32_t m_index = kFileTypeCount;
    _QxZqapiCheckResult m_check{};
    cString m_name;
    const char* m_extension = "";
    bool m_faPolicy = false;
    cString m_parent, m_nestedName;
    bool m_plain = false, m_extractable = false;
    std::unique_ptr<CMediaHolder> m_medium;
    int m_faClass = -1, m_faType = -1;
    int64_t m_size = 0;
    bool m_scanned = false;
    int m_lastScan = QX_DECOMPOSE_OK;
    CsvCopy m_csv;
};

int MemberWork::Run()
{
    tagSFileEntityInfo& e = *m_entity;
    m_charset = QxDecomposeSettings::Charset(m_set);
    CStopwatch watch;

    // The count is raised before the test and not lowered again: with a limit of 100 the 100th
    // member is still processed and the 101st ends with QX_DECOMPOSE_LIMIT. A negative limit turns
    // into a very large unsigned number.
    ++e.m_uExtractCount;
    const int32_t limit = GetExtractionCountLimit();
    if (e.m_uExtractCount > static_cast<uint32_t>(limit)) {
        QX_LOG(QX_LOG_WARNING, "[%s] reaches NumLimitOfExtraction %d", OrEmpty(m_member->pszSecond),
               static_cast<int>(limit));
        e.m_nResult = QX_DECOMPOSE_LIMIT;
        return -1;
    }
    m_depth = QxDecomposeSettings::Depth(m_set);

    m_wrapper.emplace(m_context);
    m_wrapper->m_pfnPostExtract = _postExtractCallback;
    m_check = m_wrapper->checkType(m_member);
    m_index = static_cast<uint32_t>(m_check.nFileTypeIndex);
    const SFileTypeInfo* row = GetFileTypeInfo(m_index);
    QX_LOG(QX_LOG_DETAIL, "the return true type of <%s> from zqapi is: <%s>", OrEmpty(m_member->pszSecond),
           row ? row->pszShortName : "NULL");

    // This exit comes after the count was raised, so such a member still uses up one extraction.
    if (m_member->pszSecond && std::strcmp(m_member->pszSecond, kNoNameMember) == 0 &&
        IsTypeForTextExtraction(m_index, kNoNameMember)) {
        QX_LOG(QX_LOG_DETAIL, "NO NAME FILE <%s> is a text return without scanning in this session",
               m_member->pszSecond);
        return QX_DECOMPOSE_OK;
    }

    // Cleared before any embedded scan starts, since _oleEmbedCallback sets it to 1 during that
    // scan.
    m_info->m_bInOleEmbed = 0;
    if (IsMimeExtractionWanted(m_index)) {
        // The layer is raised just for the nested scan, and the member itself is still processed
        // afterwards. With a depth of 2, layers 0 and 1 may open a MIME part and layer 2 may not.
        // If the scan throws, the decrement is skipped and the callback boundary puts the layer
        // back.
        if (e.m_uLayer < m_depth) {
            ++e.m_uLayer;
            m_wrapper->scanResource(m_member, m_entity);
            --e.m_uLayer;
        } else {
            QX_LOG(QX_LOG_WARNING, "[%s] reaches MaxDepthOfDecomp with MIME %d", OrEmpty(m_member->pszSecond),
                   static_cast<int>(m_depth));
            if (!GetOptionBool("IgnoreDecompressDepthError", false, nullptr)) {
                e.m_nResult = QX_DECOMPOSE_LIMIT;
                return -1;
            }
        }
    } else if (IsEmbedScanType(m_index)) {
        // The id list and the layer limit must be set before scanResource, because
        // _oleEmbedCallback appends to the one and compares against the other while that call
        // runs. The custom setting is switched on for this scan and set back to 0 after it.
        m_wrapper->disablePostExtractCallback();
        m_info->m_vecOleFileTypeID.clear();
        e.m_uEmbedScanLayer = static_cast<uint32_t>(GetOptionInt("Zqapi_EmbedScanLayer", 3, nullptr));
        m_wrapper->customZqdtSettings({1});
        m_wrapper->scanResource(m_member, m_entity);
        m_wrapper->customZqdtSettings({0});
    } else {
        m_wrapper->restorePostExtractCallback();
    }

    CutMemberName(m_member->pszSecond);
    m_name = OrEmpty(m_member->pszSecond);
    const char* extension = GetFileExtension(m_name.data);
    m_extension = extension ? extension : "";

    m_faPolicy = QxDecomposeSettings::FileAttributePolicyExists(m_set);
    // Has to run before the medium is made below, because a file medium is built from pszFirst,
    // which then already names the copy.
    if (m_faPolicy && std::strcmp(m_extension, "csv") == 0 && m_member->uiKind == ZQ_RESOURCE_FILE)
        MakeCsvCopy(m_member, m_csv);

    // The parent's name is read before it is replaced, both to build the nested name from it and
    // to restore it at the end.
    m_info->GetEntityName(m_parent);
    DecomposeFaultPoint(QxDecomposeFault::NestedName);
    m_nestedName = MakeNestedFileName(m_parent, m_name, m_set);
    m_info->m_strEntityName = m_nestedName;
    // From here every way out puts the parent's name back.
    struct RestoreName {
        CClassifyInfo* info;
        const cString& parent;
        ~RestoreName()
        {
            // Destructors are noexcept by default, so an exception leaving this one would end the
            // process; a failed restore is dropped instead.
            try {
                info->m_strEntityName = parent;
            } catch (...) {
            }
        }
    } restore{m_info, m_parent};

    m_plain = IsTypeForTextExtraction(m_index, m_extension);
    m_extractable = IsTextExtractable(m_index);

    uint64_t mediumSize = 0;
    switch (MakeMemberMedium(*m_wrapper, m_member, true, m_medium, mediumSize)) {
    case QxMemberMedium::Ok:
        m_info->SetEntitySize(mediumSize);
        break;
    // TextRoad uses m_medium without a null check. Clearing both flags keeps a member without
    // content out of it, and the later type correction, which could set them again, runs only with
    // a medium.
    case QxMemberMedium::Empty:
    case QxMemberMedium::Unwanted:
        m_plain = m_extractable = false;
        break;
    case QxMemberMedium::NoMemory:
        e.m_nResult = QX_DECOMPOSE_NO_MEMORY;
        return -1;
    case QxMemberMedium::ShortRead:
        e.m_nResult = QX_DECOMPOSE_SHORT_READ;
        return -1;
    }
    const CMediaBase* medium = m_medium ? m_medium->media : nullptr;

    bool textEngineKnows = false;
    int dtType = -1, dtClass = -1;
    tagExtParams params{m_info};
    // A second opinion from the text engine for types that need one. If it converts to a table
    // type, the index and both road flags are computed again, so the road follows the corrected
    // type and not the engine's first answer.
    if (medium && NeedRecognizeTypeByDt(m_check, "")) {
        int err = QX_DECOMPOSE_OK;
        if (CTextExtractWrapper::getType(&err, *medium, dtType, dtClass, params, m_charset.data, nullptr)) {
            textEngineKnows = true;
            if (ConvertDtType2Zqdt(dtType, dtClass, m_check, m_extension)) {
                m_index = static_cast<uint32_t>(m_check.nFileTypeIndex);
                m_plain = IsTypeForTextExtraction(m_index, m_extension);
                m_extractable = IsTextExtractable(m_index);
            }
        }
    }

    // Computed after the possible correction, so the category belongs to the final type.
    m_info->m_uiEntityType = static_cast<uint32_t>(GetFileTypeCategory(m_index, m_extension));
    QX_LOG(QX_LOG_DETAIL, "_postExtractCallback return QxType ID:[%d]=[%s]", static_cast<int>(m_info->m_uiEntityType),
           OrEmpty(GetFileTypeDescription(m_info->m_uiEntityType)));

    if (medium)
        m_size = medium->GetType() == QX_MEDIA_FILE ? GetFileSizeByPath(cString(static_cast<const char*>(medium->GetData())))
                                                     : static_cast<int64_t>(medium->GetSize());
    m_info->m_strFileName = m_name;

    // Asks the text engine unless it has answered above; an earlier failed attempt is repeated
    // here. Without a policy, or above the size limit, m_faType and m_faClass stay -1 even if the
    // type is already known.
    if (medium && m_faPolicy && m_size <= m_info->m_llFaSizeLimit) {
        watch.Start();
        if (!textEngineKnows) {
            int err = QX_DECOMPOSE_OK;
            textEngineKnows =
                CTextExtractWrapper::getType(&err, *medium, dtType, dtClass, params, m_charset.data, nullptr);
        } else {
            QX_LOG(QX_LOG_DETAIL, "Had already get the file type by DtSearch");
        }
        m_faType = dtType;
        m_faClass = dtClass;
        AddExtractionTime(watch);
        if (textEngineKnows)
            QX_LOG(QX_LOG_DETAIL, "DtSearch type %d, class %d of %s", m_faType, m_faClass, m_name.data);
    }

    m_info->m_strEntityName = m_nestedName;

    // A CQxError from either road becomes the member's result and KeepRules still runs, so it may
    // be cleared there. Other exceptions pass on to the callback boundary.
    try {
        if (m_plain || m_extractable) {
            TextRoad();
        } else if (!ContainerRoad()) {
            return -1;
        }
    } catch (const CQxError& error) {
        QX_LOG_QXERROR(error);
        e.m_nResult = error.GetErrorCode();
    }

    KeepRules();
    return IsFailure(e.m_nResult) ? -1 : 0;
}

void MemberWork::TextRoad()
{
    tagSFileEntityInfo& e = *m_entity;
    const bool faOnly = m_info->m_bFileAttributeOnly != 0;
    // When content is skipped and DLP does not scan attachments, the name alone is scanned, or
    // nothing in file-attribute mode. If DLP does scan them, the road goes on with part 2 removed:
    // parts 7 becomes 6 and then 4.
    if (m_info->m_bSkipAttachmentContent && !m_info->m_bDlpScansAttachment) {
        if (!faOnly)
            MemberNameScan();
        return;
    }
    uint32_t parts = e.m_uScanParts & ~1u;
    if (m_info->m_bSkipAttachmentContent)
        parts &= ~2u;
    const CMediaBase* medium = m_medium->media;
    const int layer = static_cast<int>(e.m_uLayer);
    if (m_plain) {
        const char* charset = OrEmpty(e.m_pszCharset);
        char detected[1024] = {};
        // The record's charset wins, and detection runs only when it is empty. The buffer is
        // zeroed and one byte longer than the length passed, so the text stays terminated.
        if (!*charset) {
            _getCharset(*medium, detected, 1023);
            QX_LOG(QX_LOG_DETAIL, "the return charset from icu is: %s", detected);
            charset = detected;
        }
        if (!faOnly)
            Scanned(_processEntity(m_info, 0, static_cast<int>(parts), HeadersOf(m_entity), medium, m_name.data,
                                   charset, layer, m_faClass, m_faType, m_size));
        else
            FileAttributeScan();
        return;
    }
    const SFileTypeInfo* row = GetFileTypeInfo(m_index);
    if (!row || !row->pfnExtractText)
        return;
    if (faOnly) {
        FileAttributeScan();
        return;
    }
    cString extractionCharset(OrEmpty(e.m_pszCharset));
    // The key is extended in the record itself: "k" and the member "a.doc" give "k_a.doc", which
    // is handed to the extractor.
    e.m_strKey += "_";
    e.m_strKey += m_name.data;
    CStopwatch watch;
    watch.Start();
    CMediaBase* extracted = nullptr;
    e.m_nResult = row->pfnExtractText(*medium, OrEmpty(e.m_pszCharset), extracted, extractionCharset, row, m_info,
                                      e.m_strKey.c_str(), e.m_pszFileName);
    const bool cache = GetOptionBool("EnableTextExtractCache", false, nullptr);
    // The flag is false when nothing was extracted, or when the cache option is on and the result
    // is not held in memory; every other result sets it.
    CMediaHolder text(extracted, extracted && (!cache || extracted->GetType() == QX_MEDIA_MEMORY));
    watch.Stop();
    const double seconds = watch.GetElapsedSeconds();
    if (m_info->pScanSection)
        m_info->pScanSection->dPerformance[1] += seconds;
    QX_LOG(QX_LOG_DETAIL, "Time:%f Elapsed to extract content from the file", seconds);
    // Three outcomes: extracted text is scanned with the file attributes passed along, a failed
    // extraction still gets the file-attribute scan, and a success without any text gets neither.
    if (!IsFailure(e.m_nResult) && extracted)
        Scanned(_processEntity(m_info, 0, static_cast<int>(parts), HeadersOf(m_entity), extracted, m_name.data,
                               extractionCharset.data, layer, m_faClass, m_faType, m_size));
    else if (IsFailure(e.m_nResult))
        FileAttributeScan();
}

bool MemberWork::ContainerRoad()
{
    tagSFileEntityInfo& e = *m_entity;
    const bool faOnly = m_info->m_bFileAttributeOnly != 0;
    // Run named the entity m_nestedName just before this road.
    if (!faOnly)
        MemberNameScan();
    // Class 3 can come only from the text engine's answer in Run, so this second test has an
    // effect just when a file-attribute policy exists and the member is within the size limit.
    if (IsArchiveType(m_index) || m_faClass == 3) {
        if (e.m_uLayer < m_depth) {
            ++e.m_uLayer;
            // Both fields must be set before processFile. _preExtractCallback raises the flag once
            // the engine starts to extract a member, and ProcessFile reads the two together to
            // tell a 7z or RAR archive that yielded nothing.
            e.zqd_Type = m_check.usType;
            e.m_bZqapiExtractable = 0;
            int32_t marks;
            {
                // ProcessFile sets the password and damage flags in this same record during the
                // walk, so Judge is called while the marks object still exists and its answer is
                // carried out of the block.
                QxNestedDecomposeMarks nestedMarks(e);
                m_wrapper->processFile(m_member, m_entity);
                marks = nestedMarks.Judge();
            }
            --e.m_uLayer;
            if (marks == QX_DECOMPOSE_PASSWORD) {
                e.m_nResult = QX_DECOMPOSE_PASSWORD;
                // Changed before the file-attribute scan below, so that the scan sees an encrypted
                // archive and not the class found earlier.
                m_faClass = QX_FILE_CLASS_ENCRYPTED_ARCHIVE;
            } else if (marks == QX_DECOMPOSE_EXTRACT_ERROR) {
                e.m_nResult = QX_DECOMPOSE_EXTRACT_ERROR;
            }
        } else {
            QX_LOG(QX_LOG_WARNING, "[%s] reaches MaxDepthOfDecomp %d", m_name.data, static_cast<int>(m_depth));
            if (!GetOptionBool("IgnoreDecompressDepthError", false, nullptr)) {
                QX_LOG(QX_LOG_WARNING, "IgnoreDecompressDepthError set to no, return the error");
                e.m_nResult = QX_DECOMPOSE_LIMIT;
                // Ends the callback without the file-attribute scan and without KeepRules, so the
                // limit error stays in m_nResult.
                return false;
            }
            QX_LOG(QX_LOG_DETAIL, "IgnoreDecompressDepthError set to yes, continue the process");
        }
        // The nested walk may have changed the entity name, and the scan that follows belongs to
        // the archive itself.
        m_info->m_strEntityName = m_nestedName;
        FileAttributeScan();
        return true;
    }
    QX_LOG(QX_LOG_DETAIL, "File %s type is %d, class is %d", m_nestedName.data, m_faType, m_faClass);
    FileAttributeScan();
    return true;
}

void MemberWork::KeepRules()
{
    tagSFileEntityInfo& e = *m_entity;
    // A time-out goes into m_nResult and so stops later members. Any other scan failure is put
    // aside in m_nMemberScanError, where the first one stays: if two members fail with different
    // codes, the first code is kept.
    if (m_scanned && m_lastScan == QX_ENTITY_TIME_OUT) {
        e.m_nResult = QX_ENTITY_TIME_OUT;
    } else if (m_scanned && IsFailure(m_lastScan) && e.m_nMemberScanError == 0) {
        e.m_nMemberScanError = m_lastScan;
        QX_LOG(QX_LOG_ERROR, "the entity scan of [%s] failed with 0x%08x; the decomposition goes on",
               m_nestedName.data, static_cast<unsigned>(m_lastScan));
    }
    const int32_t r = e.m_nResult;
    // For these four results the member is given up but the walk goes on: m_nResult goes back to
    // 0, so Run returns 0 and the next member is accepted. The saved error is optional and, unlike
    // the member scan error, a later one replaces it.
    if (GetOptionBool("KeepExtractWhenFail", true, nullptr) &&
        (r == QX_DECOMPOSE_TEXT_FAILED || r == QX_DECOMPOSE_TEXT_PROTECTED || r == QX_DECOMPOSE_PASSWORD ||
         r == QX_DECOMPOSE_EXTRACT_ERROR)) {
        if (GetOptionBool("KeepZipExtractErrorCode", false, nullptr))
            e.m_nSavedError = r;
        QX_LOG(QX_LOG_DETAIL, "_postextractedCallBack Keep extract when encounter 0x%08x, Error keep? %s",
               static_cast<unsigned>(r), e.m_nSavedError == r ? "true" : "false");
        e.m_nResult = 0;
    }
}

int PostExtract(int64_t context, RESOURCE* member, tagSFileEntityInfo* entity)
{
    if (!entity || !entity->m_pClassifyInfo || !member)
        return -1;
    // An earlier failure in the shared record refuses this member before any work is done on it.
    if (IsFailure(entity->m_nResult))
        return -1;
    MemberWork work(context, member, entity);
    return work.Run();
}

int OleEmbed(int64_t context, ZQ_OEI* object, tagSFileEntityInfo* entity)
{
    if (!entity || !entity->m_pClassifyInfo || !object)
        return 1;
    CClassifyInfo* info = entity->m_pClassifyInfo;
    const QxScanOption* set = FilterSetOf(info);
    // With a limit of 3, layer 3 is still handled and layer 4 returns 1. A negative layer would
    // turn into a large unsigned number and be stopped as well.
    if (static_cast<uint32_t>(object->nLayer) > entity->m_uEmbedScanLayer) {
        QX_LOG(QX_LOG_DETAIL, "Reach the scan layer limitation:%d, stop scanning OLE",
               static_cast<int>(entity->m_uEmbedScanLayer));
        return 1;
    }
    RESOURCE* resource = object->pResource;
    if (resource && resource->pszSecond && *resource->pszSecond &&
        GetOptionBool("ScanFileNameInOle", false, nullptr)) {
        QX_LOG(QX_LOG_DETAIL, "embedded object name [%s]", resource->pszSecond);
        ScanFileNameInOLE(context, object, cString(resource->pszSecond), entity);
    }

    // Starts from the type the engine reported, with kFileTypeCount for "no row yet"; the
    // conversion below may replace it.
    _QxZqapiCheckResult check{object->usType, object->usSubType, static_cast<int32_t>(kFileTypeCount)};
    bool textEngineAnswered = false;
    uint32_t textEngineRow = kFileTypeCount;
    if (resource && NeedRecognizeTypeByDt(check, "")) {
        CZqapiWrapper nested(context);
        std::unique_ptr<CMediaHolder> holder;
        uint64_t size = 0;
        switch (MakeMemberMedium(nested, resource, true, holder, size)) {
        // Neither error ends the callback: the holder stays empty, the text engine is not asked,
        // and the engine's own type is used.
        case QxMemberMedium::NoMemory:
            QX_LOG(QX_LOG_WARNING, "Error(%x) occured while memory alloc, skip getType with dtSearch", 5u);
            break;
        case QxMemberMedium::ShortRead:
            QX_LOG(QX_LOG_WARNING, "Error(%x) occured while zqapi readResouce, skip getType with dtSearch", 0x130Cu);
            break;
        case QxMemberMedium::Empty:
        case QxMemberMedium::Unwanted:
        case QxMemberMedium::Ok:
            break;
        }
        if (holder) {
            info->SetEntitySize(size);
            int err = QX_DECOMPOSE_OK, type = -1, cls = -1;
            tagExtParams params{info};
            const cString charset = QxDecomposeSettings::Charset(set);
            const char* extension = resource->pszSecond ? GetFileExtension(resource->pszSecond) : nullptr;
            if (CTextExtractWrapper::getType(&err, *holder->media, type, cls, params, charset.data, nullptr) &&
                ConvertDtType2Zqdt(type, cls, check, extension ? extension : "")) {
                textEngineAnswered = true;
                textEngineRow = static_cast<uint32_t>(check.nFileTypeIndex);
            }
        }
    }

    // Looked up from the engine's type even if the text engine answered. Without a valid row no id
    // is recorded and m_bInOleEmbed is not set.
    const uint32_t row = FindFileTypeIndex(object->usType, static_cast<int16_t>(object->usSubType));
    if (IsInvalidFileTypeIndex(row))
        return 0;
    int32_t id;
    if (textEngineAnswered) {
        QX_LOG(QX_LOG_DETAIL, "According to DtType for assign m_vecOleFileTypeID");
        id = GetFileTypeCategory(textEngineRow, "");
    } else {
        id = GetFileTypeCategory(row, "");
    }
    info->m_vecOleFileTypeID.push_back(id);
    QX_LOG(QX_LOG_DETAIL, "_oleEmbedCallback return QxType ID:[%d]=[%s]", static_cast<int>(id),
           OrEmpty(GetFileTypeDescription(static_cast<uint32_t>(id))));
    extractCompressFileInOLE(context, object, entity);
    info->m_bInOleEmbed = 1;
    return 0;
}

int ProcessFile(ZQPFCB* block, int stage, const int* result)
{
    // Acts at stage 1 alone, and not when the result is already -1. All paths return 0, so this
    // callback reports through the record's flags.
    if (stage != 1 || !result || *result == -1 || !block || !block->pParameter)
        return 0;
    auto* entity = static_cast<tagSFileEntityInfo*>(block->pParameter);
    if (block->pfcb_status == ZQ_PSW_ZIP) {
        QX_LOG(QX_LOG_DETAIL, "_processFileCallback receive PSW_ZIP with m_bZqapiExtractable[%d] zqd_Type[%d]",
               static_cast<int>(entity->m_bZqapiExtractable), static_cast<int>(entity->zqd_Type));
        // A 7z or RAR archive from which no member began to extract counts as unopened, and its
        // name is not scanned here. A zip, or a 7z with m_bZqapiExtractable at 1, is scanned if
        // the option is on. The password flag is set in either case.
        const bool unopened = (entity->zqd_Type == QX_ZQDT_7Z || entity->zqd_Type == QX_ZQDT_RAR) &&
                              !entity->m_bZqapiExtractable;
        if (block->pszName && GetOptionBool("ScanFileNameInPasswordCompress", false, nullptr) && !unopened)
            ScanFileNameInCompress(cString(block->pszName), entity);
        entity->m_bPswCompress = 1;
    } else if (block->pfcb_status == ZQ_DAMAGED_ARCHIVE) {
        entity->m_bExtractError = 1;
    }
    return 0;
}

}  // namespace

// Size is 0 and the holder is left as it was for every answer but Ok. A file member gives Ok
// whatever its size and ignores wanted; the Empty answer exists only for members read through the
// wrapper.
QxMemberMedium MakeMemberMedium(CZqapiWrapper& wrapper, RESOURCE* member, bool wanted,
                                std::unique_ptr<CMediaHolder>& holder, uint64_t& size)
{
    size = 0;
    if (member->uiKind == ZQ_RESOURCE_FILE) {
        auto* medium = new (std::nothrow) CFileMedia(member->pszFirst);
        if (!medium)
            return QxMemberMedium::NoMemory;
        holder.reset(new CMediaHolder(medium, false));
        size = medium->GetSize();
        return QxMemberMedium::Ok;
    }
    const int announced = wrapper.getResourceSize(member);
    if (announced <= 0)
        return QxMemberMedium::Empty;
    if (!wanted)
        return QxMemberMedium::Unwanted;
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(announced)));
    if (!block)
        return QxMemberMedium::NoMemory;
    // Fewer bytes than announced, or an error code, is a short read; the block is freed here
    // because no medium has taken it yet.
    if (wrapper.readResource(member, block, static_cast<uint32_t>(announced)) != announced) {
        std::free(block);
        return QxMemberMedium::ShortRead;
    }
    auto* medium = new (std::nothrow) CMemoryMedia(block, static_cast<uint64_t>(announced));
    if (!medium) {
        std::free(block);
        return QxMemberMedium::NoMemory;
    }
    holder.reset(new CMediaHolder(medium, true));
    size = static_cast<uint64_t>(announced);
    return QxMemberMedium::Ok;
}


uint32_t QxDecomposeSettings::Depth(const QxScanOption* compiled)
{
    std::shared_ptr<const tagQxSGlobalSettingInfo> settings = GetGlobalSettingInfo();
    const uint32_t global = settings ? settings->MaxDeComposeDepth : 0;
    int overridden = 0;
    if (compiled && GetSectionInt("MaxDeComposeDepth", &overridden, compiled)) {
        // An override above 50 is ignored, not cut down: 60 gives the global depth, 50 gives 50. A
        // value of -1 becomes 4294967295 and is ignored too, while 0 is accepted and lets no
        // nested layer open.
        const uint32_t depth = static_cast<uint32_t>(overridden);
        return depth > kMaxDepth ? global : depth;
    }
    return global;
}

cString QxDecomposeSettings::Charset(const QxScanOption* compiled)
{
    const char* charset = nullptr;
    // A section that has the setting wins even when its text is null, which gives an empty charset
    // and not the global one.
    if (compiled && GetSectionString("DefaultCharset", &charset, compiled))
        return cString(OrEmpty(charset));
    std::shared_ptr<const tagQxSGlobalSettingInfo> settings = GetGlobalSettingInfo();
    return cString(settings ? OrEmpty(settings->DefaultCharset) : "");
}

bool QxDecomposeSettings::FileAttributePolicyExists(const QxScanOption* compiled)
{
    PravixNameSet names;
    dlpscan::FillTemplateNames(compiled, names);
    return Pravix::IsExisFAPolicyForTemplates(names);
}

void SetDecomposeFaultForTest(QxDecomposeFault where)
{
    g_fault.store(static_cast<int>(where));
}

void DecomposeFaultPoint(QxDecomposeFault here)
{
    // The chosen point throws on every pass until another value is stored, and the callback
    // boundary then handles it like a real lack of memory.
    if (here != QxDecomposeFault::None && g_fault.load() == static_cast<int>(here))
        throw std::bad_alloc();
}

int _postExtractCallback(int64_t context, RESOURCE* member, void* parameter)
{
    auto* entity = static_cast<tagSFileEntityInfo*>(parameter);
    return RunCallbackBoundary("_postExtractCallback", entity, -1,
                               [&] { return PostExtract(context, member, entity); });
}

int _oleEmbedCallback(int64_t context, ZQ_OEI* object, void* parameter)
{
    auto* entity = static_cast<tagSFileEntityInfo*>(parameter);
    return RunCallbackBoundary("_oleEmbedCallback", entity, -1, [&] { return OleEmbed(context, object, entity); });
}

int _preExtractCallback(int64_t, char*, char*, void* parameter)
{
    auto* entity = static_cast<tagSFileEntityInfo*>(parameter);
    if (!entity)
        return 0;
    // Set before the failure test, so the flag tells that the engine reached a member even when
    // that member is refused.
    entity->m_bZqapiExtractable = 1;
    return IsFailure(entity->m_nResult) ? -1 : 0;
}

int _processFileCallback(int64_t, ZQPFCB* block, int stage, int* result)
{
    // The record comes from the block here, not from a separate parameter, so a null block leaves
    // the boundary with nothing to save.
    auto* entity = block ? static_cast<tagSFileEntityInfo*>(block->pParameter) : nullptr;
    return RunCallbackBoundary("_processFileCallback", entity, 0, [&] { return ProcessFile(block, stage, result); });
}
