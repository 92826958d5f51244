/*
 * Scans one entity, a body or an attachment, against the compiled options and has the matches
 * evaluated. The entity's content is converted to UTF-8 at most once, handed first to the DLP
 * scans and then to one keyword pass per separator, and each completed pass ends in an evaluation.
 * Files are read whole, window by window when they are large, and a text over the limit is refused
 * with an error code. The scan, evaluation, conversion, reader and allocation steps go through
 * process-wide seams that fall back to the real functions when unset.
 */
#include "dispatch/EntityScan.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "dlp/DlpScan.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "engine/QxScanSectionScan.h"
#include "int_common/src/PartCharset.h"
#include "int_common/src/QxError.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "platform/qx_pravix.h"
#include "qev/src/qevUTF8EntityMatch.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/GlobalVar.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_FilterStruc.h"
#include "state/ClassifyInfo.h"

namespace {

constexpr uint64_t kDefaultTextLimit = 0xFFFFFFFFu;

// A null pointer stands for the real function. The pointers are loaded at each call, so a change
// takes effect from the next call on.
std::atomic<QxEntityScanFn> g_scan{nullptr};
std::atomic<QxEntityEvalFn> g_eval{nullptr};
std::atomic<QxEntityConvertFn> g_convert{nullptr};
std::atomic<uint64_t> g_textLimit{kDefaultTextLimit};
std::atomic<QxFileReaderFactory> g_readerFactory{nullptr};
// Memory taken through this seam is released with plain std::free, so its Malloc and Calloc must
// return blocks that free accepts.
QxAllocSeam g_dispatchAlloc;

int32_t scanText(QxScanSection* section, const char* buffer, uint32_t length, signed char singleByte,
                 uint32_t separatorIndex, signed char headerField, int headerIndex, bool notSupported)
{
    QxEntityScanFn fn = g_scan.load(std::memory_order_acquire);
    return (fn ? fn : qx_core_ScanSection_scan)(section, buffer, length, singleByte, separatorIndex, headerField,
                                                headerIndex, notSupported);
}

int32_t evaluate(CClassifyInfo* info, uint8_t isBody, const QxHeaderList& headers, uint32_t separatorIndex,
                 uint32_t flags)
{
    QxEntityEvalFn fn = g_eval.load(std::memory_order_acquire);
    return (fn ? fn : qx_core_ResultEval_evaluate)(info, isBody, headers, separatorIndex, flags);
}

}  // namespace

// Gives callers outside this file the same seam as _processEntity, since scanText has internal
// linkage. A replacement set by SetEntityScanSeams therefore serves both.
int32_t EntitySeamScan(QxScanSection* section, const char* buffer, uint32_t length, signed char singleByte,
                       uint32_t separatorIndex, signed char headerField, int headerIndex, bool notSupported)
{
    return scanText(section, buffer, length, singleByte, separatorIndex, headerField, headerIndex, notSupported);
}

int32_t EntitySeamEvaluate(CClassifyInfo* info, uint8_t isBody, const QxHeaderList& headers, uint32_t separatorIndex,
                           uint32_t entityFlags)
{
    return evaluate(info, isBody, headers, separatorIndex, entityFlags);
}

namespace {

// Measures elapsed seconds on the steady clock, which changes to the system time do not disturb.
// Construction already starts it, and Stop merely reads the time since then, so it may be called
// more than once.
class Stopwatch {
public:
    void Start() { begin = std::chrono::steady_clock::now(); }
    double Stop() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }

private:
    std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
};

std::unique_ptr<CFileReadBuffer> defaultReader(const char* path)
{
    return std::make_unique<CFileReadBuffer>(path);
}

void logTooLong(uint64_t length, const char* what)
{
    QX_LOG(QX_LOG_ERROR, "[Content Filter] text of %llu bytes is too long to scan [%s]",
           static_cast<unsigned long long>(length), what ? what : "");
}

// A text the scans cannot take whole is refused rather than reported scanned.
bool refuseLong(uint64_t length, const char* what)
{
    // A text exactly as long as the limit is accepted. The default limit is the largest uint32_t,
    // which is why the callers may cast an accepted length to 32 bits without losing digits.
    if (length <= EntityTextLimit())
        return false;
    logTooLong(length, what);
    return true;
}

// The entity's result for the status of one keyword scan: QX_ENTITY_OK to
// go on. Every scan counts: a field cut short must not pass silently.
int32_t keywordStatus(int32_t status, uint64_t length, const char* what)
{
    if (status == QX_SCAN_STEP_LIMIT) {
        QX_LOG(QX_LOG_ERROR, "[Content Filter] Over max match count");
        return QX_ENTITY_MATCH_LIMIT;
    }
    // The second code comes from _DoNormalizeAndContFiltScan, whose return value passes through
    // here like a scan status.
    if (status == QX_SCAN_NOT_WINDOWED || status == QX_ENTITY_TEXT_TOO_LONG) {
        logTooLong(length, what);
        return QX_ENTITY_TEXT_TOO_LONG;
    }
    return QX_ENTITY_OK;
}

enum class TextOf { Ok, OpenFailed, OtherType, Failed };

// The text of a converted medium: memory as it is, a file read whole with
// its UTF-8 byte-order mark skipped.
TextOf mediumText(const CMediaBase& medium, QxContentText& holder, const char*& text, uint64_t& length,
                  int32_t& failure)
{
    if (medium.GetType() == QX_MEDIA_MEMORY) {
        // Nothing is copied: text points at the medium's own data, so the medium has to outlive
        // the scans.
        text = static_cast<const char*>(medium.GetData());
        length = medium.GetSize();
        if (!text)
            text = "";
        return TextOf::Ok;
    }
    if (medium.GetType() != QX_MEDIA_FILE)
        return TextOf::OtherType;
    const char* path = static_cast<const char*>(medium.GetData());
    failure = ReadContentFile(path, false, holder);
    // A file that cannot be opened or read in full is kept apart from the other failures, because
    // the DLP step and the keyword passes treat the two differently.
    if (failure == QX_ENTITY_FILE)
        return TextOf::OpenFailed;
    if (failure != QX_ENTITY_OK)
        return TextOf::Failed;
    text = holder.data;
    length = holder.length;
    // A 10-byte file that starts with the mark yields 7 bytes of text. The pointer then lies
    // inside the holder's buffer, so the buffer must be released through the holder and not
    // through text.
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        length -= 3;
    }
    return TextOf::Ok;
}

// Tells whether some filter needs the body's content in the keyword passes. Size, attachment and
// DLP filters do not, a content filter does when its body flag is set, and a filter of another
// type counts as needing it.
bool contentMatters(const CClassifyInfo* info, const QxScanOption* compiled)
{
    uint32_t count = compiled->uiFilterCount;
    // The slot count can shorten the walk but not lengthen it: with 5 filters and 3 slots the
    // first 3 are looked at. A negative slot count leaves the filter count as it is.
    if (info->m_iSlotCount >= 0 && static_cast<uint32_t>(info->m_iSlotCount) < count)
        count = static_cast<uint32_t>(info->m_iSlotCount);
    for (uint32_t i = 0; i < count; ++i) {
        const tagQxSFilterOption* holder = compiled->ppFilters[i];
        if (!holder)
            continue;
        switch (holder->eOptionType) {
        case QX_FS_OPTION_SIZE:
        case QX_FS_OPTION_ATTACHMENT:
        case QX_FS_OPTION_DLP:
        case QX_FS_OPTION_DLP2:
        case QX_FS_OPTION_DLP3:
            break;
        case QX_FS_OPTION_CONTENT: {
            const auto* record = static_cast<const tagQxSContentFilter*>(holder->pFilterStruc);
            if (record && record->fLexAnalysis.fScanPart.bScanBody)
                return true;
            break;
        }
        default:
            return true;
        }
    }
    return false;
}

// Looks through the full filter list, without the slot count that shortens the walk in
// contentMatters.
bool hasOptionType(const QxScanOption* compiled, uint32_t type)
{
    for (uint32_t i = 0; i < compiled->uiFilterCount; ++i)
        if (compiled->ppFilters[i] && compiled->ppFilters[i]->eOptionType == type)
            return true;
    return false;
}

const char* orEmpty(const char* text)
{
    return text ? text : "";
}

}  // namespace

void SetEntityScanSeams(QxEntityScanFn scan, QxEntityEvalFn eval)
{
    g_scan.store(scan, std::memory_order_release);
    g_eval.store(eval, std::memory_order_release);
}

void SetEntityConvertSeam(QxEntityConvertFn convert)
{
    g_convert.store(convert, std::memory_order_release);
}

void SetEntityTextLimitForTest(uint64_t limit)
{
    // Zero restores the default limit. Relaxed order is enough because the number guards no other
    // data.
    g_textLimit.store(limit ? limit : kDefaultTextLimit, std::memory_order_relaxed);
}

uint64_t EntityTextLimit()
{
    return g_textLimit.load(std::memory_order_relaxed);
}

QxAllocSeam& DispatchAllocSeam()
{
    return g_dispatchAlloc;
}

void SetFileReaderFactoryForTest(QxFileReaderFactory factory)
{
    g_readerFactory.store(factory, std::memory_order_release);
}

QxContentText::~QxContentText()
{
    // A text that fitted into small has no block, and free accepts null.
    std::free(block);
}

// Reads a file whole into out, either into its string or into an allocated block. The data and
// length fields are to be used only after QX_ENTITY_OK; out owns the memory that data points to.
int32_t ReadContentFile(const char* path, bool binary, QxContentText& out)
{
    std::unique_ptr<CFileReadBuffer> reader;
    try {
        QxFileReaderFactory factory = g_readerFactory.load(std::memory_order_acquire);
        reader = (factory ? factory : defaultReader)(path);
    } catch (const std::runtime_error& e) {
        // The open failure is told from other runtime errors by its exact message, so the wording
        // is part of the contract with the reader. Other errors go on to the caller.
        if (std::strcmp(e.what(), "Open file error.") != 0)
            throw;
        QX_LOG(QX_LOG_ERROR, "fail to open the content file [%s]", orEmpty(path));
        return QX_ENTITY_FILE;
    }
    const uint64_t size = reader->Size();
    // The size is checked before memory is asked for, so an oversized file costs no allocation.
    if (refuseLong(size, path))
        return QX_ENTITY_TEXT_TOO_LONG;
    // Reads take 32-bit counts and a string holds at most 2^31 - 1 bytes: a
    // text past one window is read window by window into a block.
    const uint64_t window = qx_core_ScanSection_window();
    const bool whole = size <= window && size < static_cast<uint64_t>(INT32_MAX);
    // Asked ahead of both branches, so that a refusal also reaches the small read, whose string
    // does not allocate through the seam. The extra byte is for the terminator.
    if (g_dispatchAlloc.Refused(static_cast<size_t>(size) + 1))
        return QX_ENTITY_NO_MEMORY;
    if (!whole) {
        out.block = static_cast<char*>(g_dispatchAlloc.Malloc(static_cast<size_t>(size) + 1));
        if (!out.block)
            return QX_ENTITY_NO_MEMORY;
    }
    uint64_t done = 0;
    // One read of `want` bytes into `into`; false, logged, when it gives fewer.
    auto read = [&](cString& into, uint32_t want) {
        const uint32_t got = binary ? reader->ReadBinary(into, want) : reader->Read(into, want);
        // Both the returned count and the string's length must match: the copy into the block
        // takes want bytes from the string and would run past its end if it were shorter.
        if (got == want && static_cast<uint64_t>(into.length) == want)
            return true;
        QX_LOG(QX_LOG_ERROR, "short read of the content file [%s]: %llu of %llu bytes", orEmpty(path),
               static_cast<unsigned long long>(done + got), static_cast<unsigned long long>(size));
        return false;
    };
    if (whole) {
        // An empty file takes this branch with a count of 0 and succeeds with a length of 0.
        if (!read(out.small, static_cast<uint32_t>(size))) {
            out.small.Assign("");
            return QX_ENTITY_FILE;
        }
        out.data = out.small.data;
    } else {
        cString piece;
        while (done < size) {
            const uint64_t left = size - done;
            // With a window of 1000 bytes, a file of 2500 is read as 1000, 1000 and 500.
            const uint32_t want = static_cast<uint32_t>(left < window ? left : window);
            if (!read(piece, want)) {
                // Left as it was: the caller may read into it again.
                std::free(out.block);
                // Cleared after the free, since the destructor frees block again.
                out.block = nullptr;
                return QX_ENTITY_FILE;
            }
            std::memcpy(out.block + done, piece.data, want);
            done += want;
        }
        // Fits because size + 1 bytes were allocated. The length does not count this byte.
        out.block[size] = '\0';
        out.data = out.block;
    }
    out.length = size;
    return QX_ENTITY_OK;
}

// Chooses the kind of DLP scan: 1 for compliance ids, templates or dictionaries, 2 when there are
// template names alone, 0 for none. The first group wins, so one template together with three
// template names gives 1.
int DlpKindOf(const QxScanOption* compiled)
{
    if (!compiled)
        return 0;
    if (compiled->uiComplianceIdCount || compiled->uiTemplateCount || compiled->uiDictionaryCount)
        return 1;
    return compiled->uiTemplateNameCount ? 2 : 0;
}

// Runs the scan that DlpKindOf chose; a kind other than 1 or 2 does nothing. The class, type and
// size of the file reach ScanDLPFilter3 alone, the other two scans take no such arguments.
void DispatchDlpScan(int kind, const char* text, uint32_t length, CClassifyInfo* info, QxScanOption* compiled,
                     signed char isBody, const char* fieldName, int fileClass, int fileType, int64_t fileSize)
{
    if (kind == 1) {
        _DLP_Compliance_Scan_And_Eval(text, length, info, compiled, isBody, fieldName);
        return;
    }
    if (kind != 2)
        return;
    Stopwatch watch;
    const int version = hasOptionType(compiled, QX_FS_OPTION_DLP3) ? 9 : 8;
    if (version == 9) {
        QX_LOG(QX_LOG_OUTPUT, "ScanDLPFilter3 ===");
        ScanDLPFilter3(text, length, info, compiled, isBody, fieldName, fileClass, fileType, fileSize);
    } else {
        QX_LOG(QX_LOG_OUTPUT, "ScanDLPFilter2 ===");
        ScanDLPFilter2(text, length, info, compiled, isBody, fieldName);
    }
    const double seconds = watch.Stop();
    // Time is added up here for kind 2, as kind 1 has already returned.
    info->pScanSection->dPerformance[2] += seconds;
    QX_LOG(QX_LOG_DETAIL, "ScanDLPFilter %d Elapsed %f", version, seconds);
}

// Takes one entity through its steps: time-out check, charset, DLP scans, then keyword scans and
// evaluation per separator. info, its scan section and both option pointers must be set, as they
// are used without a check; media may be null, and then no content is scanned. An early return
// leaves the current separator without its evaluation, though earlier ones have been evaluated.
int _processEntity(CClassifyInfo* info, signed char isBody, int scanParts, const QxHeaderList& headers,
                   const CMediaBase* media, const char* entityName, const char* charset, int layer, int fileClass,
                   int fileType, int64_t fileSize)
{
    Stopwatch watch;
    if (Pravix::qx_isTimeOut(10)) {
        QX_LOG(QX_LOG_WARNING, " scan FileName[%s] time out !", orEmpty(entityName));
        return QX_ENTITY_TIME_OUT;
    }
    QxScanSection* section = info->pScanSection;
    QxScanOption* compiled = section->pScanOption;
    CQxSScanOption* scanOption = info->m_pScanOption;

    // One settings snapshot for the entity.
    std::shared_ptr<const tagQxSGlobalSettingInfo> settings = GetGlobalSettingInfo();
    // The option set's own value goes before the global one. In the second case the pointer leads
    // into the snapshot, which the shared pointer keeps alive until the function returns.
    const char* defaultCharset = nullptr;
    if (!GetSectionString("DefaultCharset", &defaultCharset, compiled))
        defaultCharset = settings ? settings->DefaultCharset : nullptr;

    // The charset is the caller's if given, else the detected one, else the default. The buffer is
    // zeroed and its last byte withheld from the detector, so the name stays terminated.
    cString workCharset(orEmpty(charset));
    if (workCharset.length == 0) {
        char detected[1024] = {};
        if (media)
            _getCharset(*media, detected, 1023);
        workCharset.Assign(detected[0] ? detected : orEmpty(defaultCharset));
    }
    signed char singleByte = 0;
    {
        CUtf8Converter converter(workCharset.data);
        if (converter.error != 0) {
            QX_LOG(QX_LOG_WARNING, "Cannot create UTF-8 converter : charset = %s, error code = %d",
                   workCharset.data, static_cast<int>(converter.error));
            // Thrown outside convert, whose handler for the same code therefore does not see it:
            // an unusable charset goes to the caller as an exception, not as
            // QX_ENTITY_NO_CONVERSION.
            QX_THROW(0x1307);
        }
        singleByte = converter.singleByte ? 1 : 0;
    }

    // State shared by the two lambdas and both scan stages. holder must live as long as text is
    // used, because text may point into the medium's memory.
    const int dlpKind = DlpKindOf(compiled);
    bool converted = false;
    bool utf8Text = false;
    CMediaHolder holder(nullptr, false);
    // The one conversion of the entity; false when it gives nothing.
    auto convert = [&](int mode) -> bool {
        // The first successful call decides the mode. After the DLP step converted with dlpKind,
        // the later convert(0) returns that same medium. A failed conversion leaves null here, so
        // the next call tries again.
        if (holder.media)
            return true;
        try {
            QxEntityConvertFn fn = g_convert.load(std::memory_order_acquire);
            // media is dereferenced, so each caller tests it for null first.
            holder.media = (fn ? fn : _convertContent2UTF8)(*media, workCharset, converted, utf8Text, mode);
        } catch (const CQxError& e) {
            // An empty conversion of content is a failed conversion.
            if (e.code != 0x1307)
                throw;
            holder.media = nullptr;
        }
        // Ownership follows the converted flag: when the conversion hands back a medium without
        // setting it, the holder must not claim it.
        holder.owns = converted;
        return holder.media != nullptr;
    };
    // The converted text, read once for the DLP scans and every keyword pass;
    // a failed read is tried again where it is next wanted.
    QxContentText fileText;
    const char* text = nullptr;
    uint64_t length = 0;
    bool haveText = false;
    auto convertedText = [&](int32_t& failure) -> TextOf {
        if (haveText)
            return TextOf::Ok;
        const TextOf got = mediumText(*holder.media, fileText, text, length, failure);
        haveText = got == TextOf::Ok;
        return got;
    };

    // The DLP scans run once per entity, ahead of the separator loop, because they do not take a
    // separator.
    if (GetOptionBool("DLP_EnableComplianceScan", false, compiled)) {
        if (scanParts & 1) {
            for (const QxParsedPair& field : headers) {
                if (scanOption->FindDlpFieldIndex(field.first.data) < 0)
                    continue;
                QX_LOG(QX_LOG_OUTPUT, "Scan field=%s", field.first.data);
                // Marks the section before the scan as working on a header field. The content step
                // below sets it back to 0, otherwise body text would be scanned under the mark of
                // the last field.
                section->bHeaderField = 1;
                if (refuseLong(static_cast<uint64_t>(field.second.length), field.first.data))
                    return QX_ENTITY_TEXT_TOO_LONG;
                // The three -1 values stand for a text without file attributes.
                DispatchDlpScan(dlpKind, field.second.data, static_cast<uint32_t>(field.second.length), info,
                                compiled, isBody, field.first.data, -1, -1, -1);
            }
        }
        const bool wanted = isBody ? info->m_bDlpScansBody != 0 : info->m_bDlpScansAttachment != 0;
        if (media && wanted) {
            if (!isBody)
                QX_LOG(QX_LOG_OUTPUT, "Scan attachment...");
            section->bHeaderField = 0;
            if (!convert(dlpKind))
                return QX_ENTITY_NO_CONVERSION;
            int32_t failure = QX_ENTITY_OK;
            const TextOf got = convertedText(failure);
            // An open or short-read failure and an unsupported medium type do not end the entity
            // here. The keyword passes try the text again when they need it and return the
            // matching code.
            if (got == TextOf::Failed)
                return failure;
            if (got == TextOf::Ok) {
                if (refuseLong(length, entityName))
                    return QX_ENTITY_TEXT_TOO_LONG;
                // A file exactly at the limit keeps its attributes. One byte more and class, type
                // and size are all passed as -1, while the text itself is still scanned.
                const bool withAttributes = fileSize <= info->m_llFaSizeLimit;
                DispatchDlpScan(dlpKind, text, static_cast<uint32_t>(length), info, compiled, isBody, nullptr,
                                withAttributes ? fileClass : -1, withAttributes ? fileType : -1,
                                withAttributes ? fileSize : -1);
            }
        }
    }

    // Content needs bit 2 of scanParts and can then still be switched off, for the whole message
    // or for attachments. This affects the keyword passes; the DLP step above has its own flags.
    bool contentOn = (scanParts & 2) != 0;
    if (info->m_bNoContent)
        contentOn = false;
    if (!isBody && info->m_bSkipAttachmentContent)
        contentOn = false;

    const bool normalize = GetOptionBool("EnableContentFilterNormalize", false, compiled);
    const uint32_t flags = layer > 0 ? QX_EVAL_ENTITY_NESTED : 0;
    const int32_t separatorCount = scanOption->m_iSortedSeparatorCount;
    // With no separators nothing is scanned or evaluated and the result is QX_ENTITY_OK.
    for (int32_t s = 0; s < separatorCount; ++s) {
        // Clears the matches of the previous separator, which would otherwise count in this one's
        // evaluation.
        resetMatchInfoLists(section);
        const uint32_t sep = static_cast<uint32_t>(s);
        // An attachment is scanned for keywords only when the whole content is needed. Otherwise
        // the pass goes straight to the evaluation, with empty match lists.
        if (isBody || info->m_bNeedWholeContent) {
            if (scanParts & 1) {
                for (const QxParsedPair& field : headers) {
                    const int32_t index = scanOption->FindExportedFieldIndex(field.first.data);
                    if (index < 0)
                        continue;
                    if (refuseLong(static_cast<uint64_t>(field.second.length), field.first.data))
                        return QX_ENTITY_TEXT_TOO_LONG;
                    Stopwatch fieldWatch;
                    const int32_t status =
                        scanText(section, field.second.data, static_cast<uint32_t>(field.second.length),
                                 singleByte, sep, 1, index, info->m_bScanMode2 != 0);
                    section->dPerformance[0] += fieldWatch.Stop();
                    const int32_t result =
                        keywordStatus(status, static_cast<uint64_t>(field.second.length), field.first.data);
                    if (result != QX_ENTITY_OK)
                        return result;
                }
            } else if (scanParts & 4) {
                // Reached when bit 1 is clear: scanParts 5 scans the header fields and not the
                // name. The name is scanned as a header field with index -1, since it has no place
                // among the exported fields.
                const char* name = orEmpty(entityName);
                const uint64_t nameLength = std::strlen(name);
                if (refuseLong(nameLength, name))
                    return QX_ENTITY_TEXT_TOO_LONG;
                Stopwatch nameWatch;
                const int32_t status = scanText(section, name, static_cast<uint32_t>(nameLength), singleByte, sep,
                                                1, -1, info->m_bScanMode2 != 0);
                section->dPerformance[0] += nameWatch.Stop();
                const int32_t result = keywordStatus(status, nameLength, name);
                if (result != QX_ENTITY_OK)
                    return result;
            }
            bool skip = false;
            // The check is made for bodies alone; an attachment that got this far is not skipped.
            if (isBody && !contentMatters(info, compiled)) {
                QX_LOG(QX_LOG_DETAIL, "skip content scanning");
                skip = true;
            }
            if (!skip && contentOn && media) {
                // The flag is process-wide: set it from the option on every pass.
                const uint32_t zwnj = GetOptionBool("EnableIgnoreZeroWidthNonJoiner", false, compiled) ? 1 : 0;
                setUTF8IgnoreZeroWidthNonJoiner(zwnj);
                QX_LOG(QX_LOG_DETAIL, "Set ignore zero width non joiner = [%d]", static_cast<int>(zwnj));
                // After the first pass this returns the medium at once, and convertedText likewise
                // returns the text already read, so more separators do not mean more conversions.
                if (!convert(0))
                    return QX_ENTITY_NO_CONVERSION;
                int32_t failure = QX_ENTITY_OK;
                const TextOf got = convertedText(failure);
                if (got == TextOf::OpenFailed)
                    return QX_ENTITY_FILE;
                if (got == TextOf::OtherType)
                    return QX_ENTITY_MEDIA_TYPE;
                if (got == TextOf::Failed)
                    return failure;
                if (refuseLong(length, entityName ? entityName : info->m_strEntityName.data))
                    return QX_ENTITY_TEXT_TOO_LONG;
                Stopwatch contentWatch;
                int32_t status;
                // The normaliser works on its own copy, made anew for each separator, so text
                // stays unchanged for the next pass.
                if (normalize)
                    status = _DoNormalizeAndContFiltScan(info, text, length, singleByte, s);
                else
                    status = scanText(section, text, static_cast<uint32_t>(length), singleByte, sep, 0, -1,
                                      info->m_bScanMode2 != 0);
                section->dPerformance[0] += contentWatch.Stop();
                const int32_t result =
                    keywordStatus(status, length, entityName ? entityName : info->m_strEntityName.data);
                if (result != QX_ENTITY_OK)
                    return result;
            }
        }
        // Runs for each separator that got through its scans, even if no text was scanned, so
        // filters that do not depend on keywords are evaluated too.
        evaluate(info, static_cast<uint8_t>(isBody), headers, sep, flags);
    }
    return QX_ENTITY_OK;
}

// Scans a normalised copy of the text for one separator. The copy is framed with '_' and blanks,
// which gives the first and last word a neighbour on both sides.
int _DoNormalizeAndContFiltScan(CClassifyInfo* info, const char* text, uint64_t length, signed char singleByte,
                                int separatorIndex)
{
    QX_LOG(QX_LOG_DETAIL, "[Content Filter] QX_OP_ENABLE_LEGACY_FILTER_NORMALIZE = 1, Begin to normalize ... ");
    // The matcher's table has to be ready before normalizeUTF8Text4PatternMatch is called.
    if (startUTF8EntityMatcherWithOptions() != 0) {
        QX_LOG(QX_LOG_WARNING,
               "[Content filter] Memory allocation failure for Utf8Char table, content normalize failure ... ");
        return QX_ENTITY_NO_MEMORY;
    }
    // The normaliser takes an int length: one byte of it is the '_'.
    if (length > EntityTextLimit() || length + 1 > static_cast<uint64_t>(INT32_MAX) - 2)
        return QX_ENTITY_TEXT_TOO_LONG;
    // Six spare bytes cover the '_', the two blanks and the terminator: for an unshortened text
    // the last write is at index length + 3.
    auto* buffer = static_cast<char*>(g_dispatchAlloc.Calloc(static_cast<size_t>(length) + 6, 1));
    if (!buffer) {
        QX_LOG(QX_LOG_WARNING, "[Content filter] Memory allocation failure, content normalize terminated ... ");
        return QX_ENTITY_NO_MEMORY;
    }
    buffer[0] = '_';
    if (length)
        std::memcpy(buffer + 1, text, static_cast<size_t>(length));
    int n = static_cast<int>(length + 1);
    normalizeUTF8Text4PatternMatch(reinterpret_cast<uint8_t*>(buffer), &n);
    // Keeps the size of the move below from going negative when the normaliser returns nothing.
    if (n < 1)
        n = 1;
    // Shifts the text one place to make room for a blank after the '_'. If "_abc" with n = 4 comes
    // back unchanged, three bytes move to index 2, blanks go to 1 and 5, the terminator to 6, and
    // "_ abc " is scanned with n = 6. memmove is needed because the ranges overlap.
    std::memmove(buffer + 2, buffer + 1, static_cast<size_t>(n - 1));
    buffer[1] = ' ';
    buffer[n + 1] = ' ';
    buffer[n + 2] = '\0';
    n += 2;
    QX_LOG(QX_LOG_DETAIL, "[Content filter] Normalized length = <%lu>", static_cast<unsigned long>(n));
    const int32_t status = scanText(info->pScanSection, buffer, static_cast<uint32_t>(n), singleByte,
                                    static_cast<uint32_t>(separatorIndex), 0, -1, info->m_bScanMode2 != 0);
    // Freed after the scan has returned, as the scan reads straight from this buffer.
    std::free(buffer);
    return status;
}
