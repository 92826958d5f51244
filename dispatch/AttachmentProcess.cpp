/*
 * Takes one attachment, held in memory or as a file, finds its type and scans it by one of two
 * roads. ProcessAttachmentMedia fills an entity and builds the wrapper, then _processAttachment
 * runs an AttachmentWork over them and settles the final code. Run must finish its type checks,
 * size and policy lookups before it picks TextRoad, which scans text directly or extracts it
 * first, or ContainerRoad, which scans the header fields and walks archives through the wrapper.
 * The outcome travels in the entity's m_nResult, where a negative value is a failure, so the order
 * in which steps overwrite it matters.
 */
#include "dispatch/AttachmentProcess.h"

#include "dispatch/DecomposeCallbacks.h"
#include "dispatch/DecomposeMarks.h"
#include "dispatch/EntityScan.h"
#include "dispatch/ExtractText.h"
#include "dispatch/FilterDispatcher.h"
#include "dispatch/TextExtractWrapper.h"
#include "dlp/DlpFAScan.h"
#include "dlp/DlpFilterCommon.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "filetype/FileTypeTable.h"
#include "int_common/src/DispatchUtil.h"
#include "int_common/src/EntityKey.h"
#include "int_common/src/Media.h"
#include "int_common/src/PartCharset.h"
#include "int_common/src/Stopwatch.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "platform/qx_pravix.h"
#include "state/ClassifyInfo.h"

namespace {

// Stands in when the entity has no header list: m_headers is a reference and needs an object that
// outlives the work.
const QxHeaderList kNoHeaders;

const char* orEmpty(const char* text)
{
    return text ? text : "";
}

// With KeepOleExtractErrorCode on, these two codes survive the text extractor's own code in
// TextRoad.
bool isKeptOleCode(int32_t code)
{
    return code == QX_DECOMPOSE_PASSWORD || code == QX_DECOMPOSE_EXTRACT_ERROR;
}

// One attachment's way through the type checks and its road; lives in the
// frame of _processAttachment.
class AttachmentWork {
public:
    // The classify info must not be null, since it is dereferenced right here; a missing scan
    // section only leaves m_set null. m_info has to stay declared before m_set, which is
    // initialised from it.
    AttachmentWork(tagSFileEntityInfo& entity, CZqapiWrapper& wrapper, const CMediaBase& media)
        : m_e(entity), m_wrapper(wrapper), m_media(media), m_info(entity.m_pClassifyInfo),
          m_set(m_info->pScanSection ? m_info->pScanSection->pScanOption : nullptr),
          m_headers(entity.m_pHeaders ? *entity.m_pHeaders : kNoHeaders), m_name(orEmpty(entity.m_pszFileName))
    {
    }

    int Run();

private:
    bool IsFile() const { return m_media.GetType() == QX_MEDIA_FILE; }
    // Valid only when IsFile() holds: for a file medium GetData() yields the path, not the
    // content.
    const char* Path() const { return static_cast<const char*>(m_media.GetData()); }
    // False until Run has set m_faPolicy and m_size. The limit is inclusive: with a limit of 1000,
    // a size of 1000 fits and 1001 does not.
    bool FaFits() const { return m_faPolicy && m_size <= m_info->m_llFaSizeLimit; }
    bool FaOnly() const { return m_info->m_bFileAttributeOnly != 0; }

    // The header fields and the name alone: no content, no medium, layer 0,
    // no file attributes. Its result replaces m_nResult.
    void HeaderOnlyScan()
    {
        // Clearing bit 2 takes the content out of the requested parts, so 7 becomes 5; the null
        // medium matches that.
        m_e.m_nResult = _processEntity(m_info, 0, static_cast<int>(m_e.m_uScanParts & ~2u), m_headers, nullptr,
                                       m_name, orEmpty(m_e.m_pszCharset), 0, -1, -1, -1);
    }
    // The attachment's name, class, type and size for the DLP file-attribute
    // rules, while a policy asks for them and the size fits the limit.
    void FileAttributeScan()
    {
        if (FaFits())
            ScanDLPFA(m_info, m_set, m_headers, m_name, m_faClass, m_faType, m_size);
    }
    // Adds to the slot instead of setting it, so type detection and text extraction of one
    // attachment sum up. The caller must have started the watch.
    double AddExtractionTime(CStopwatch& watch)
    {
        watch.Stop();
        const double seconds = watch.GetElapsedSeconds();
        if (m_info->pScanSection)
            m_info->pScanSection->dPerformance[1] += seconds;
        return seconds;
    }
    // Asks the text-extraction engine and leaves its answer in m_dtType and m_dtClass. Only the
    // returned bool reports failure, as err is dropped. m_charset must be set before.
    bool GetType()
    {
        int err = QX_DECOMPOSE_OK;
        tagExtParams params{m_info};
        return CTextExtractWrapper::getType(&err, m_media, m_dtType, m_dtClass, params, m_charset.data, m_name);
    }
    // Passes one argument for a file and two for memory. The choice is made at run time, so both
    // forms must compile, which is why the callers' lambdas take a parameter pack.
    template <class Call>
    void OnMedium(Call&& call)
    {
        if (IsFile())
            call(Path());
        else
            call(m_media.GetData(), m_media.GetSize());
    }
    int TextRoad();
    int ContainerRoad();

    tagSFileEntityInfo& m_e;
    CZqapiWrapper& m_wrapper;
    const CMediaBase& m_media;
    CClassifyInfo* m_info;
    QxScanOption* m_set;
    const QxHeaderList& m_headers;
    const char* m_name;
    cString m_charset;  // for the text-extraction engine
    _QxZqapiCheckResult m_check{0xFFFF, 0xFFFF, -1};
    uint32_t m_index = 0;
    const char* m_extension = "";
    // The m_dt pair is the engine's raw answer; the m_fa pair gets a copy only when FaFits(), and
    // otherwise stays -1, meaning no file attributes.
    int m_dtType = -1, m_dtClass = -1;
    int m_faType = -1, m_faClass = -1;
    bool m_faPolicy = false;
    bool m_keepOleCode = false;  // read once, after the type checks
    int64_t m_size = 0;
    uint32_t m_depth = 0;
    CStopwatch m_watch;
};

// Settles the type in stages, since each later stage may correct m_index, then picks the road.
// Every return hands back m_e.m_nResult.
int AttachmentWork::Run()
{
    m_charset = QxDecomposeSettings::Charset(m_set);
    // An entity that arrives with a failure keeps it and is not scanned.
    if (m_e.m_nResult < 0)
        return m_e.m_nResult;
    m_info->m_strEntityName = m_name;

    if (m_media.GetType() == QX_MEDIA_MEMORY) {
        m_check = m_wrapper.checkType(m_name, m_media.GetData(), m_media.GetSize());
        const SFileTypeInfo* row = GetFileTypeInfo(static_cast<uint32_t>(m_check.nFileTypeIndex));
        QX_LOG(QX_LOG_DETAIL, "the return true type of <%s> from zqapi is: <%s>", m_name,
               row ? row->pszShortName : "NULL");
    } else if (IsFile()) {
        m_check = m_wrapper.checkType(m_name, Path());
        const SFileTypeInfo* row = GetFileTypeInfo(static_cast<uint32_t>(m_check.nFileTypeIndex));
        QX_LOG(QX_LOG_DETAIL, "the return true type from zqapi is: %s", row ? row->pszShortName : "NULL");
    } else {
        m_e.m_nResult = QX_ENTITY_MEDIA_TYPE;
        return m_e.m_nResult;
    }
    // An index of -1 turns into 0xFFFFFFFF here.
    m_index = static_cast<uint32_t>(m_check.nFileTypeIndex);

    m_info->m_bInOleEmbed = 0;
    auto scanResource = [this] {
        OnMedium([this](auto... medium) { m_wrapper.scanResource(m_name, medium..., &m_e); });
    };
    if (IsMimeExtractionWanted(m_index)) {
        scanResource();
    } else if (IsEmbedScanType(m_index)) {
        // Only the embedded-object callback sees the objects.
        m_wrapper.disablePostExtractCallback();
        // Emptied before the scan so that IDs from an earlier attachment do not mix with this
        // one's.
        m_info->m_vecOleFileTypeID.clear();
        m_e.m_uEmbedScanLayer = static_cast<uint32_t>(GetOptionInt("Zqapi_EmbedScanLayer", 3, nullptr));
        // The setting is 1 only around this scan; the reset to 0 below must stay paired with it.
        m_wrapper.customZqdtSettings({1});
        scanResource();
        m_wrapper.customZqdtSettings({0});
    } else {
        m_wrapper.restorePostExtractCallback();
    }

    if (const char* extension = GetFileExtension(m_name))
        m_extension = extension;

    // Set even when GetType fails, so the engine is not asked a second time further down.
    bool detected = false;
    if (NeedRecognizeTypeByDt(m_check, m_extension)) {
        detected = true;
        // The conversion works on m_check, so the index is read again from there once it succeeds.
        if (GetType() && ConvertDtType2Zqdt(m_dtType, m_dtClass, m_check, m_extension))
            m_index = static_cast<uint32_t>(m_check.nFileTypeIndex);
    }

    m_keepOleCode = GetOptionBool("KeepOleExtractErrorCode", false, nullptr);
    if (m_keepOleCode) {
        QX_LOG(QX_LOG_DETAIL, "Keep Error Code from OLE Extraction");
        if (m_e.m_bPswCompress)
            m_e.m_nResult = QX_DECOMPOSE_PASSWORD;
        // Tested second, so an extraction error wins when both marks are set.
        if (m_e.m_bExtractError)
            m_e.m_nResult = QX_DECOMPOSE_EXTRACT_ERROR;
    }

    m_info->m_uiEntityType = static_cast<uint32_t>(GetFileTypeCategory(m_index, m_extension));
    m_info->m_strEntityName = m_name;
    // Saturated, never wrapped: 0xFFFFFFFF stays "unknown".
    m_info->SetEntitySize(m_media.GetSize());
    m_info->SetAttachmentSize(m_media.GetSize());
    QX_LOG(QX_LOG_DETAIL, "_processAttachment return QxType ID:[%d]=[%s]", static_cast<int>(m_info->m_uiEntityType),
           orEmpty(GetFileTypeDescription(m_info->m_uiEntityType)));

    PravixNameSet templates;
    dlpscan::FillTemplateNames(m_set, templates);
    for (const std::string& name : templates)
        QX_LOG(QX_LOG_DETAIL, "Template: need scan #<%s>#", name.c_str());
    m_faPolicy = Pravix::IsExisFAPolicyForTemplates(templates);

    // For a file the size is looked up by its path; for memory it is the medium's own size.
    m_size = IsFile() ? GetFileSizeByPath(cString(Path())) : static_cast<int64_t>(m_media.GetSize());
    m_info->m_strFileName = m_name;
    m_depth = QxDecomposeSettings::Depth(m_set);

    if (FaFits()) {
        m_watch.Start();
        if (!detected)
            GetType();
        else
            QX_LOG(QX_LOG_DETAIL, "Had already get the file type by DtSearch");
        m_faType = m_dtType;
        m_faClass = m_dtClass;
        const double typing = AddExtractionTime(m_watch);  // counted whatever the log level
        QX_LOG(QX_LOG_DETAIL, "Time:%f Elapsed to getType for the file", typing);
    }

    // Either test leads to TextRoad, which repeats the first one to tell plain scanning from
    // extraction.
    if (IsTypeForTextExtraction(m_index, m_extension) || IsTextExtractable(m_index))
        return TextRoad();
    return ContainerRoad();
}

// Ends in one of three ways: header fields only when content is skipped, a direct scan of the
// medium for text types, or extraction followed by a scan of the extracted text.
int AttachmentWork::TextRoad()
{
    if (m_info->m_bSkipAttachmentContent && !m_info->m_bDlpScansAttachment) {
        if (!FaOnly())
            HeaderOnlyScan();
        return m_e.m_nResult;
    }
    uint32_t parts = m_e.m_uScanParts;
    // Reached when content is skipped but DLP still scans the attachment: the medium is passed on,
    // with the content bit cleared.
    if (m_info->m_bSkipAttachmentContent)
        parts &= ~2u;

    if (IsTypeForTextExtraction(m_index, m_extension)) {
        QX_LOG(QX_LOG_DETAIL, "Do not need extract content and get type.");
        const char* charset = orEmpty(m_e.m_pszCharset);
        // charset may point into this buffer, so it has to live until _processEntity returns. The
        // length of 1023 leaves the last zero byte in place.
        char detected[1024] = {};
        if (!*charset) {
            _getCharset(m_media, detected, 1023);
            QX_LOG(QX_LOG_DETAIL, "the return charset from icu is: %s", detected);
            charset = detected;
        }
        m_info->m_strEntityName = m_name;
        if (FaOnly()) {
            FileAttributeScan();
        } else {
            // Above the limit, all three attributes become -1 while the content is still scanned.
            // A size equal to the limit is not too large, in line with FaFits().
            const bool tooLarge = m_size > m_info->m_llFaSizeLimit;
            m_e.m_nResult = _processEntity(m_info, 0, static_cast<int>(parts), m_headers, &m_media, m_name, charset,
                                           0, tooLarge ? -1 : m_faClass, tooLarge ? -1 : m_faType,
                                           tooLarge ? -1 : m_size);
        }
        return m_e.m_nResult;
    }

    QX_LOG(QX_LOG_DETAIL, "Not a text file, but has text inside the file, so need extract content and get type, "
                          "the file maybe container file.");
    const SFileTypeInfo* row = GetFileTypeInfo(m_index);
    // Without an extractor the result stays as the earlier steps left it.
    if (!row || !row->pfnExtractText)
        return m_e.m_nResult;
    cString extractionCharset(orEmpty(m_e.m_pszCharset));
    CStopwatch watch;
    watch.Start();
    if (FaOnly()) {
        FileAttributeScan();
        return m_e.m_nResult;
    }

    CMediaBase* extracted = nullptr;
    const int code = row->pfnExtractText(m_media, m_charset.data, extracted, extractionCharset, row, m_info,
                                         m_e.m_strKey.c_str(), m_name);
    // A cached file stays for the cache; everything else goes with the entity.
    const bool cache = GetOptionBool("EnableTextExtractCache", false, nullptr);
    // The flag decides ownership: a file with the cache on is not owned, while memory, or anything
    // with the cache off, is. The holder must outlive the scan of extracted below.
    CMediaHolder text(extracted, extracted && (!cache || extracted->GetType() == QX_MEDIA_MEMORY));
    if (m_keepOleCode && isKeptOleCode(m_e.m_nResult))
        QX_LOG(QX_LOG_DETAIL, "Keep Error Code from OLE Extraction");
    else
        m_e.m_nResult = code;
    const double extracting = AddExtractionTime(watch);
    QX_LOG(QX_LOG_DETAIL, "Time:%f Elapsed to extract content from the file", extracting);

    if (m_e.m_nResult >= 0) {
        // An extractor may succeed without producing a medium; then nothing is scanned and its
        // code stands.
        if (extracted) {
            m_info->m_strEntityName = m_name;
            m_e.m_nResult = _processEntity(m_info, 0, static_cast<int>(parts), m_headers, extracted, m_name,
                                           extractionCharset.data, 0, m_faClass, m_faType, m_size);
        }
        return m_e.m_nResult;
    }
    if (m_e.m_nResult == QX_DECOMPOSE_TEXT_FAILED || m_e.m_nResult == QX_DECOMPOSE_TEXT_PROTECTED) {
        // The header fields are still scanned; the failure stays unless
        // that scan fails.
        m_e.m_nSavedError = m_e.m_nResult;
        HeaderOnlyScan();
        // If extraction gave QX_DECOMPOSE_TEXT_FAILED and the header scan returns 0, the saved
        // failure comes back; a negative header result is kept instead.
        if (m_e.m_nResult >= 0 && m_e.m_nSavedError < 0)
            m_e.m_nResult = m_e.m_nSavedError;
    }
    // Needed only on this failure path: on success the attributes went along with _processEntity.
    FileAttributeScan();
    return m_e.m_nResult;
}

// Scans the header fields first, because that replaces m_nResult, then walks an archive, and scans
// the file attributes last, because the walk can change m_faClass.
int AttachmentWork::ContainerRoad()
{
    if (!FaOnly())
        HeaderOnlyScan();
    // m_faClass is -1 unless FaFits() held in Run, so without a file-attribute policy
    // IsArchiveType alone decides.
    if (IsArchiveType(m_index) || m_faClass == 3) {
        // With a depth of 2, layers 0 and 1 are opened and an archive at layer 2 is refused. The
        // layer is raised only for the walk and must be lowered again after it.
        if (m_e.m_uLayer < m_depth) {
            ++m_e.m_uLayer;
            m_e.zqd_Type = m_check.usType;
            m_e.m_bZqapiExtractable = 0;
            const cString parent(m_name);
            m_info->m_strEntityName = parent;
            OnMedium([this](auto... medium) { m_wrapper.processFile(m_name, medium..., &m_e); });
            --m_e.m_uLayer;
            // Set again because Run writes this field for whichever attachment it handles.
            m_info->m_strEntityName = parent;
            // The nested calls OR their marks back: these are the whole walk's.
            const int32_t marks = JudgeDecomposeMarks(m_e);
            if (marks == QX_DECOMPOSE_PASSWORD) {
                m_e.m_nResult = QX_DECOMPOSE_PASSWORD;
                // Lets the file-attribute scan below report the archive as encrypted.
                m_faClass = QX_FILE_CLASS_ENCRYPTED_ARCHIVE;
            } else if (marks == QX_DECOMPOSE_EXTRACT_ERROR) {
                m_e.m_nResult = QX_DECOMPOSE_EXTRACT_ERROR;
            }
            if (GetOptionBool("KeepZipExtractErrorCode", false, nullptr) && m_e.m_nResult >= 0 &&
                m_e.m_nSavedError < 0)
                m_e.m_nResult = m_e.m_nSavedError;
        } else {
            QX_LOG(QX_LOG_WARNING, "[%s] reaches MaxDepthOfDecomp %d", m_name, static_cast<int>(m_depth));
            if (!GetOptionBool("IgnoreDecompressDepthError", false, nullptr)) {
                QX_LOG(QX_LOG_WARNING, "IgnoreDecompressDepthError set to no, return the error");
                // Returns before the file-attribute scan; with the option set to yes, the members
                // stay unopened but that scan still runs.
                m_e.m_nResult = QX_DECOMPOSE_LIMIT;
                return m_e.m_nResult;
            }
            QX_LOG(QX_LOG_DETAIL, "IgnoreDecompressDepthError set to yes, continue the process");
        }
        FileAttributeScan();
        return m_e.m_nResult;
    }
    // A nameless file is reported by its path; nameless memory keeps the empty name.
    m_info->m_strEntityName = *m_name || !IsFile() ? m_name : Path();
    FileAttributeScan();
    return m_e.m_nResult;
}

}  // namespace

int _processAttachment(tagSFileEntityInfo* entity, CZqapiWrapper& wrapper, const CMediaBase& media)
{
    AttachmentWork work(*entity, wrapper, media);
    // The return value can be dropped because Run leaves the same code in the entity, where
    // ResultAfterWalk reads it.
    work.Run();
    // A member the walk left unscanned is never reported as success.
    entity->m_nResult = ResultAfterWalk(*entity);
    return entity->m_nResult;
}

// Entry point for an outermost attachment: the wrapper and the entity live on this frame, so both
// last through the whole nested walk.
int CFilterDispatcher::ProcessAttachmentMedia(CClassifyInfo* info, signed char, uint32_t scanParts,
                                              const QxHeaderList* headers, const CMediaBase& media,
                                              const cString& fileName, const cString& charset) const
{
    const bool keep = GetOptionBool("EnableTempFileDebug", false, nullptr);
    CZqapiWrapper wrapper(_processFileCallback, _preExtractCallback, _postExtractCallback, _oleEmbedCallback,
                          keep ? 1 : 0, info);
    if (const char* version = wrapper.getZqapiInfo())
        info->m_strEngineVersion = version;
    tagSFileEntityInfo entity;
    // Must come before the assignments below, which fill in the fields this call depends on.
    InitFileEntityInfo(&entity);
    entity.m_nResult = QX_DECOMPOSE_OK;
    entity.m_pClassifyInfo = info;
    entity.m_uScanParts = scanParts;
    entity.m_pHeaders = headers;
    // Only pointers are stored, so fileName and charset must stay unchanged until
    // _processAttachment returns.
    entity.m_pszFileName = fileName.data;
    entity.m_pszCharset = charset.data;
    // With the cache on, other content under the same path or address must
    // never meet this content's cached text.
    entity.m_strKey = MakeEntityKey(media, GetOptionBool("EnableTextExtractCache", false, nullptr));
    return _processAttachment(&entity, wrapper, media);
}
