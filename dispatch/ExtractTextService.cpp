/*
 * Extracts the text of a file or memory block, members of containers included, into a list of
 * pieces. The entry points wrap the input in a medium and set up one entity record; Process then
 * finds the type and takes one of three ways: converting plain text, calling the row's extractor,
 * or walking an archive. During the walk the post-extract callback makes the same choice for a
 * member and can walk a nested archive in turn. The entity record is shared by the whole walk and
 * carries the piece list, the layer, the member count and the result code. The list owns the
 * copies in its pieces until FreeTextPieces releases them.
 */
#include "dispatch/ExtractTextService.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "dispatch/CallbackBoundary.h"
#include "dispatch/DecomposeCallbacks.h"
#include "dispatch/DecomposeMarks.h"
#include "dispatch/EntityScan.h"
#include "dispatch/ExtractText.h"
#include "dispatch/ExtractTextData.h"
#include "dispatch/TextExtractWrapper.h"
#include "engine/QxScanSection.h"
#include "filetype/FileTypeTable.h"
#include "int_common/src/DispatchUtil.h"
#include "int_common/src/EntityKey.h"
#include "int_common/src/Media.h"
#include "int_common/src/PartCharset.h"
#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "settings/GlobalVar.h"
#include "state/ClassifyInfo.h"

namespace {

// Results are tested by sign: this value is positive, while the 0x81D1xxxx codes turn negative as
// int32_t, so "< 0" catches them.
constexpr int32_t kOk = 0x01D10000;
constexpr int32_t kInvalid = static_cast<int32_t>(0x81D10008u);
constexpr int32_t kMediaType = static_cast<int32_t>(0x81D11301u);
constexpr int32_t kNoConversion = static_cast<int32_t>(0x81D11307u);
constexpr uint16_t kZqdtAscii = 18;
constexpr int32_t kPlainTextCategory = 2007;

const char* OrEmpty(const char* text)
{
    return text ? text : "";
}

// Null when the info, its scan section or the section's option is missing; callers hand that null
// on to QxDecomposeSettings.
QxScanOption* FilterSetOf(const CClassifyInfo* info)
{
    return info && info->pScanSection ? info->pScanSection->pScanOption : nullptr;
}

bool ValidRow(uint32_t index)
{
    return !IsInvalidFileTypeIndex(index);
}

// The text of a medium: a memory block as it is, a file read whole.
int32_t MediumText(const CMediaBase& medium, QxContentText& file, const char*& data, uint64_t& length)
{
    // No copy is made: data points into the medium's block and is valid only while the medium
    // lives. For a file it points into the file argument, which must outlive it in the same way.
    if (medium.GetType() == QX_MEDIA_MEMORY) {
        data = static_cast<const char*>(medium.GetData());
        length = medium.GetSize();
        return kOk;
    }
    const int32_t read = ReadContentFile(static_cast<const char*>(medium.GetData()), false, file);
    data = file.data;
    length = file.length;
    return read;
}

// Reads the medium, wraps it when asked and appends it as a piece named
// name. A piece that cannot be filled for lack of memory fails the call
// rather than vanishing.
int32_t AppendPiece(QxTextPieces& pieces, const char* name, const CMediaBase& medium, bool asXml,
                    const _QxZqapiCheckResult& check, bool fromMemory)
{
    // Holds a file's text until the piece has its own copy, so it must stay in scope for the whole
    // function.
    QxContentText file;
    const char* data = nullptr;
    uint64_t length = 0;
    if (const int32_t read = MediumText(medium, file, data, length); read < 0)
        return read;
    tagExtractTextData piece{};
    bool filled;
    if (asXml) {
        // A cString counts its length in a signed 32-bit number, so a text of INT32_MAX bytes or
        // more cannot be put in one for wrapping.
        if (length >= static_cast<uint64_t>(INT32_MAX))
            return QX_DECOMPOSE_NO_MEMORY;
        cString text;
        text.Assign(data, static_cast<int32_t>(length));
        filled = WrapExtractTextAsXml(name, text, &check, fromMemory) &&
                 FillExtractTextDataFromString(&piece, name, text, fromMemory);
    } else if (length > 0) {
        filled = FillExtractTextData(&piece, name, data, length);
    } else {
        // FillExtractTextData refuses a zero length, so an empty text goes through the string
        // variant and still yields a piece with its name.
        filled = FillExtractTextDataFromString(&piece, name, cString(), fromMemory);
    }
    if (!filled)
        return QX_DECOMPOSE_NO_MEMORY;
    try {
        pieces.push_back(piece);
    } catch (const std::bad_alloc&) {
        // The list has not taken the piece, so its two copies would be lost without these calls.
        std::free(piece.pszName);
        std::free(piece.pszText);
        return QX_DECOMPOSE_NO_MEMORY;
    }
    return kOk;
}

// The charset of plain content: the given one, else the detected one, else
// the default.
cString PlainCharset(const char* given, const CMediaBase& medium, const cString& fallback)
{
    if (given && *given)
        return cString(given);
    // Zeroed and one byte longer than the size passed below, so the name ends in a zero byte even
    // when 1023 characters are filled.
    char detected[1024] = {};
    _getCharset(medium, detected, 1023);
    QX_LOG(QX_LOG_DETAIL, "the return charset from icu is: %s", detected);
    if (*detected)
        return cString(detected);
    QX_LOG(QX_LOG_DETAIL, "waring! use default charset:%s to do utf-8 convert", fallback.data);
    return fallback;
}

// Plain content as a UTF-8 piece; the result code.
int32_t AppendPlainText(QxTextPieces& pieces, const char* name, const CMediaBase& medium, cString charset,
                        bool asXml, const _QxZqapiCheckResult& check)
{
    bool converted = false, utf8Text = false;
    CMediaHolder holder(nullptr, false);
    try {
        holder.media = _convertContent2UTF8(medium, charset, converted, utf8Text, 0);
    } catch (const CQxError& e) {
        // No converter, or content that converts to nothing.
        if (e.code != (kNoConversion & 0xFFFF))
            throw;
    }
    // Only a converted medium is the holder's to release. Without conversion the medium belongs to
    // someone else, and deleting it here would pull it from under its owner.
    holder.owns = converted;
    if (!holder.media)
        return kNoConversion;
    return AppendPiece(pieces, name, *holder.media, asXml, check, false);
}

// An extractor's text as a piece, released as the cache wants: without the
// cache the result is always disposed of, with it only a memory result (the
// cached file stays).
int32_t AppendExtracted(QxTextPieces& pieces, const char* name, CMediaBase* extracted, bool asXml,
                        const _QxZqapiCheckResult& check, bool append)
{
    const bool cache = GetOptionBool("EnableTextExtractCache", false, nullptr);
    CMediaHolder holder(extracted, extracted && (!cache || extracted->GetType() == QX_MEDIA_MEMORY));
    // The holder is built before this test, so a result that is not to be appended is still
    // released.
    if (!append || !extracted)
        return kOk;
    return AppendPiece(pieces, name, *extracted, asXml, check, extracted->GetType() == QX_MEDIA_MEMORY);
}

// Changes both copies of the row number together: the branches go by index, while the XML wrapper
// reads nFileTypeIndex from check.
void SetRow(_QxZqapiCheckResult& check, uint32_t& index, uint32_t row)
{
    index = row;
    check.nFileTypeIndex = static_cast<int32_t>(row);
}

// Without a match the result is kFileTypeCount, one past the last row.
uint32_t FirstRowOfType(uint16_t type)
{
    for (uint32_t i = 0; i < kFileTypeCount; ++i)
        if (FileTypeTable[i].usType == type)
            return i;
    return kFileTypeCount;
}

// ---- The text-only post-extract callback ----


std::string PieceName(const char* fileName, const char* member)
{
    // "a.zip" and "b.txt" give "a.zip(b.txt)", or "a.zip\b.txt" with the backslash option. Without
    // a file name the member's name stands alone.
    if (!fileName || !*fileName)
        return member;
    if (GetOptionBool("DLP_EnableBackSlashPath", false, nullptr))
        return std::string(fileName) + "\\" + member;
    return std::string(fileName) + "(" + member + ")";
}

// The failures that concern a single member and may be cleared so that the walk goes on. Limits,
// lack of memory and short reads are not among them.
bool KeptCode(int32_t r)
{
    return r == QX_DECOMPOSE_TEXT_FAILED || r == QX_DECOMPOSE_TEXT_PROTECTED || r == QX_DECOMPOSE_PASSWORD ||
           r == QX_DECOMPOSE_EXTRACT_ERROR;
}

// Handles one extracted member: counts it, finds its type, gets its content, then converts,
// extracts or descends. A negative m_nResult left by an earlier member makes the call return -1 at
// once, so a recorded failure is not overwritten by later members.
int OnlyText(int64_t context, RESOURCE* member, tagSFileEntityInfo& e)
{
    if (e.m_nResult < 0 || !e.m_pTextOutput)
        return -1;
    QxTextPieces& pieces = *static_cast<QxTextPieces*>(e.m_pTextOutput);
    const char* memberName = OrEmpty(member->pszSecond);

    // A nested walk gets the same entity, so its members add to the same count. With a limit of
    // 100 the 101st member is refused; a limit of -1 becomes 4294967295 in the unsigned
    // comparison.
    ++e.m_uExtractCount;
    const int32_t limit = GetExtractionCountLimit();
    if (e.m_uExtractCount > static_cast<uint32_t>(limit)) {
        QX_LOG(QX_LOG_WARNING, "[%s] reaches NumLimitOfExtraction %d", memberName, static_cast<int>(limit));
        e.m_nResult = QX_DECOMPOSE_LIMIT;
        return -1;
    }

    CZqapiWrapper wrapper(context);
    // Set again on this wrapper so that the members of a nested archive come back to the callback
    // of this file.
    wrapper.m_pfnPostExtract = _postExtractCallbackOnlyText;
    _QxZqapiCheckResult check = wrapper.checkType(member);
    uint32_t index = static_cast<uint32_t>(check.nFileTypeIndex);
    const SFileTypeInfo* typeRow = GetFileTypeInfo(index);
    QX_LOG(QX_LOG_DETAIL, "the return true type of <%s> from zqapi is: <%s>", memberName,
           typeRow ? typeRow->pszShortName : "NULL");
    const char* ext = GetFileExtension(memberName);
    const char* extension = ext ? ext : "";
    bool plain = IsTypeForTextExtraction(index, extension);
    bool extractable = IsTextExtractable(index);

    CClassifyInfo* info = e.m_pClassifyInfo;
    const QxScanOption* set = FilterSetOf(info);
    const uint32_t depth = QxDecomposeSettings::Depth(set);
    const std::string name = PieceName(e.m_pszFileName, memberName);

    std::unique_ptr<CMediaHolder> holder;
    // The content is fetched only if it will be read as text or is needed to recognise the type. A
    // nested archive is walked from the member itself and needs no medium.
    const bool wanted = plain || extractable || NeedRecognizeTypeByDt(check, "");
    uint64_t size = 0;
    switch (MakeMemberMedium(wrapper, member, wanted, holder, size)) {
    case QxMemberMedium::Ok:
    case QxMemberMedium::Unwanted:
        break;
    case QxMemberMedium::Empty:
        // An empty member is no error: there is nothing to convert or extract, and the walk goes
        // on.
        plain = extractable = false;
        break;
    case QxMemberMedium::NoMemory:
        e.m_nResult = QX_DECOMPOSE_NO_MEMORY;
        return -1;
    case QxMemberMedium::ShortRead:
        // A member that could not be read whole fails the call, so that cut text is not passed off
        // as the full content.
        e.m_nResult = QX_DECOMPOSE_SHORT_READ;
        return -1;
    }
    const CMediaBase* medium = holder ? holder->media : nullptr;

    // A second attempt at the type, from the content through the extractor. It counts only if its
    // answer maps to a row type; otherwise the first result stands.
    if (medium && NeedRecognizeTypeByDt(check, "")) {
        int err = kOk, dtType = -1, dtClass = -1;
        tagExtParams params{info};
        if (CTextExtractWrapper::getType(&err, *medium, dtType, dtClass, params, OrEmpty(e.m_pszCharset),
                                         e.m_pszFileName) &&
            ConvertDtType2Zqdt(dtType, dtClass, check, extension)) {
            index = static_cast<uint32_t>(check.nFileTypeIndex);
            // Both flags were worked out for the old row and must follow the new one.
            plain = IsTypeForTextExtraction(index, extension);
            extractable = IsTextExtractable(index);
        }
    }
    // With no row found, an extension of the plain-text category makes the member type 18 without
    // a subtype. The XML wrapper then has a row from which to name the type.
    if (!ValidRow(index) && GetFileTypeCategory(index, extension) == kPlainTextCategory) {
        SetRow(check, index, FindFileTypeIndex(kZqdtAscii, -1));
        check.usType = kZqdtAscii;
        check.usSubType = 0xFFFF;
        QX_LOG(QX_LOG_DETAIL, "Convert by file extension: zqd_Type(%d) zqd_SubType(%d)", static_cast<int>(check.usType),
               static_cast<int>(check.usSubType));
    }

    const bool asXml = GetOptionBool("ExtractAsXml", false, nullptr);
    // Plain text wins when a row is also extractable. Both text branches need the medium, which is
    // missing for a member whose content was not fetched.
    if (plain && medium) {
        const int32_t r = AppendPlainText(pieces, name.c_str(), *medium,
                                          PlainCharset(e.m_pszCharset, *medium, QxDecomposeSettings::Charset(set)),
                                          asXml, check);
        if (r < 0) {
            e.m_nResult = r;
            return -1;
        }
    } else if (extractable && medium) {
        const SFileTypeInfo* row = GetFileTypeInfo(index);
        if (row && row->pfnExtractText) {
            // Gives the member a cache key of its own: "K" and "a.doc" make "K_a.doc". The
            // addition is not taken back in this function, so the key depends on the members
            // extracted before.
            e.m_strKey += "_";
            e.m_strKey += memberName;
            cString outputCharset(OrEmpty(e.m_pszCharset));
            CMediaBase* extracted = nullptr;
            e.m_nResult = row->pfnExtractText(*medium, OrEmpty(e.m_pszCharset), extracted, outputCharset, row, info,
                                              e.m_strKey.c_str(), e.m_pszFileName);
            // Called after a failed extraction too, with append false, so that a returned medium
            // is released. The extractor's own failure does not return here but goes on to the
            // keep rule at the end.
            const int32_t r = AppendExtracted(pieces, name.c_str(), extracted, asXml, check, e.m_nResult >= 0);
            if (r < 0) {
                e.m_nResult = r;
                return -1;
            }
        }
    } else if (!plain && !extractable && IsArchiveType(index)) {
        // The outer walk has already raised the layer. Starting from layer 0 with a depth of 2, an
        // archive inside the outer one is opened (1 < 2), and one inside that is refused (2 < 2
        // fails).
        if (e.m_uLayer < depth) {
            ++e.m_uLayer;
            e.zqd_Type = check.usType;
            e.m_bZqapiExtractable = 0;
            {
                // This member's marks alone; status -82 wins over a password here.
                QxNestedDecomposeMarks marks(e);
                // The outcome is read from the marks the walk leaves in the entity, not from a
                // return value.
                wrapper.processFile(member, &e);
                if (e.m_bExtractError)
                    e.m_nResult = QX_DECOMPOSE_EXTRACT_ERROR;
                else if (e.m_bPswCompress)
                    e.m_nResult = QX_DECOMPOSE_PASSWORD;
            }
            // Brings the layer back so that the next member at this level is measured from the
            // same depth.
            --e.m_uLayer;
        } else {
            QX_LOG(QX_LOG_WARNING, "[%s] reaches MaxDepthOfDecomp %d", memberName, static_cast<int>(depth));
            // With the option set, the archive is passed over without text and the walk continues;
            // otherwise the limit ends it.
            if (!GetOptionBool("IgnoreDecompressDepthError", false, nullptr)) {
                e.m_nResult = QX_DECOMPOSE_LIMIT;
                return -1;
            }
        }
    }

    // Clearing the code lets the next member pass the test at the top of this function. With
    // KeepZipExtractErrorCode the code is first saved in m_nSavedError, where a later kept failure
    // replaces it, and Process can return it after the walk.
    if (GetOptionBool("KeepExtractWhenFail", true, nullptr) && KeptCode(e.m_nResult)) {
        const bool keep = GetOptionBool("KeepZipExtractErrorCode", false, nullptr);
        if (keep)
            e.m_nSavedError = e.m_nResult;
        QX_LOG(QX_LOG_DETAIL, "_postExtractedCallBackOnlyText Keep extract when encounter 0x%08x, Error keep? %s",
               static_cast<unsigned>(e.m_nResult), keep ? "true" : "false");
        e.m_nResult = 0;
    }
    return e.m_nResult < 0 ? -1 : 0;
}

// ---- The service ----

int32_t Process(tagSFileEntityInfo& entity, const CMediaBase& media, int& fileType, QxTextPieces& pieces,
                uint32_t* category)
{
    const char* entityName = OrEmpty(entity.m_pszFileName);
    CClassifyInfo* info = entity.m_pClassifyInfo;
    const uint32_t depth = QxDecomposeSettings::Depth(FilterSetOf(info));

    // Members found in a walk from this wrapper come back through the text-only callback, which
    // adds to the same list of pieces.
    CZqapiWrapper wrapper(_processFileCallback, _preExtractCallback, _postExtractCallbackOnlyText, _oleEmbedCallback,
                          0, info);
    const bool inMemory = media.GetType() == QX_MEDIA_MEMORY;
    if (!inMemory && media.GetType() != QX_MEDIA_FILE) {
        // The caller's category is set on this early return too, so it does not keep an old value.
        if (category)
            *category = 0;
        return entity.m_nResult = kMediaType;
    }
    _QxZqapiCheckResult check =
        inMemory ? wrapper.checkType(entityName, media.GetData(), media.GetSize())
                 : wrapper.checkType(entityName, static_cast<const char*>(media.GetData()));
    uint32_t index = static_cast<uint32_t>(check.nFileTypeIndex);
    // Taken from the first detection. The corrections by content and by extension below change the
    // row but not this category.
    if (category) {
        const SFileTypeInfo* row = GetFileTypeInfo(index);
        *category = row ? row->uiCategoryId : 0;
    }
    const SFileTypeInfo* typeRow = GetFileTypeInfo(index);
    QX_LOG(QX_LOG_DETAIL, "the return true type from zqapi is: %s", typeRow ? typeRow->pszShortName : "NULL");

    // The part after the last dot: "a.tar.gz" gives "gz", and a name without a dot gives an empty
    // extension.
    const char* dot = std::strrchr(entityName, '.');
    const char* extension = dot ? dot + 1 : "";
    if (NeedRecognizeTypeByDt(check, extension)) {
        int err = kOk, dtType = -1, dtClass = -1;
        tagExtParams params{info};
        if (CTextExtractWrapper::getType(&err, media, dtType, dtClass, params, nullptr, entityName) &&
            ConvertDtType2Zqdt(dtType, dtClass, check, extension))
            index = static_cast<uint32_t>(check.nFileTypeIndex);
    }
    const bool asXml = GetOptionBool("ExtractAsXml", false, nullptr);
    QX_LOG(QX_LOG_DETAIL, "Set to ExtractAsXml?: %s", asXml ? "True" : "False");

    // Last resort for an unknown type. An "html" name gets the first text row if the content is
    // UTF-16 and otherwise stays unknown; other names become type 18 when their extension is in
    // the plain-text category.
    if (!ValidRow(index)) {
        if (strcasecmp(extension, "html") == 0) {
            if (_isUTF16(media))
                SetRow(check, index, FirstRowOfType(QX_ZQDT_TEXT));
        } else if (GetFileTypeCategory(GetFileTypeNotFoundIndex(), extension) == kPlainTextCategory) {
            SetRow(check, index, FindFileTypeIndex(kZqdtAscii, -1));
            check.usType = kZqdtAscii;
            check.usSubType = 0xFFFF;
            QX_LOG(QX_LOG_DETAIL, "Convert by file extension: zqd_Type(%d) zqd_SubType(%d)",
                   static_cast<int>(check.usType), static_cast<int>(check.usSubType));
        }
    }
    const SFileTypeInfo* row = ValidRow(index) ? GetFileTypeInfo(index) : nullptr;

    if (IsTypeForTextExtraction(index, extension)) {
        // The row can be null here, because the extension alone may have made this plain text;
        // fileType then keeps the -2 set by processExtractText.
        if (row)
            fileType = row->usType;
        // Without this option plain text yields no piece, yet the type is reported and the call
        // succeeds.
        if (GetOptionBool("EnableExtractPlainText", false, nullptr)) {
            std::shared_ptr<const tagQxSGlobalSettingInfo> settings = GetGlobalSettingInfo();
            const cString fallback(settings ? OrEmpty(settings->DefaultCharset) : "");
            const int32_t r =
                AppendPlainText(pieces, entityName, media, PlainCharset(nullptr, media, fallback), asXml, check);
            if (r < 0)
                entity.m_nResult = r;
        }
    } else if (IsTextExtractable(index)) {
        fileType = row->usType;
        if (row->pfnExtractText) {
            cString outputCharset;
            CMediaBase* extracted = nullptr;
            entity.m_nResult = row->pfnExtractText(media, nullptr, extracted, outputCharset, row, info,
                                                   entity.m_strKey.c_str(), entityName);
            // A non-negative code with bit 0 set gives no text.
            const bool append = entity.m_nResult >= 0 && (entity.m_nResult & 1) == 0;
            // 0x01D10000 has bit 0 clear, so its text is added; 0x01D10001 would add none. The
            // extracted medium is handed over in both cases so that it can be released.
            const int32_t r = AppendExtracted(pieces, entityName, extracted, asXml, check, append);
            if (r < 0)
                entity.m_nResult = r;
        }
    } else if (IsArchiveType(index)) {
        fileType = row ? row->usType : fileType;
        if (entity.m_uLayer < depth) {
            // The callback returns -1 without this pointer, so it must be set before the walk
            // starts.
            entity.m_pTextOutput = &pieces;
            ++entity.m_uLayer;
            entity.zqd_Type = check.usType;
            entity.m_bZqapiExtractable = 0;
            if (inMemory)
                wrapper.processFile(entityName, media.GetData(), media.GetSize(), &entity);
            else
                wrapper.processFile(entityName, static_cast<const char*>(media.GetData()), &entity);
            // Undoes the increment made before the walk; the entity belongs to the caller.
            --entity.m_uLayer;
            // The whole walk is judged: a password anywhere wins over -82.
            if (const int32_t marks = JudgeDecomposeMarks(entity); marks != 0)
                entity.m_nResult = marks;
            // Comes after the marks, so a saved member error is returned only if nothing else has
            // made the result negative.
            if (GetOptionBool("KeepZipExtractErrorCode", false, nullptr) && entity.m_nResult >= 0 &&
                entity.m_nSavedError < 0)
                entity.m_nResult = entity.m_nSavedError;
        } else {
            QX_LOG(QX_LOG_WARNING, "[%s] reaches MaxDepthOfDecomp %d", entityName, static_cast<int>(depth));
            // A depth of 0 refuses even the outermost archive. With the option set the call
            // succeeds without pieces.
            if (!GetOptionBool("IgnoreDecompressDepthError", false, nullptr))
                entity.m_nResult = QX_DECOMPOSE_LIMIT;
        }
    }
    return entity.m_nResult;
}

// Builds the entity record for one call from outside. The record lives on this stack frame and
// borrows name, so neither may be kept after the return.
int32_t ExtractOver(const CMediaBase& media, const char* name, int* fileType, signed char flag, QxTextPieces& pieces,
                    tagQxData* section, uint32_t* category)
{
    tagSFileEntityInfo entity;
    InitFileEntityInfo(&entity);
    entity.m_pszFileName = name;
    entity.m_pszCharset = "";
    // Without a section the info stays null, and the helpers here have to cope with that.
    entity.m_pClassifyInfo = section ? static_cast<CClassifyInfo*>(section->mpData) : nullptr;
    entity.m_strKey = MakeEntityKey(media, GetOptionBool("EnableTextExtractCache", false, nullptr));
    // Takes the type when the caller passed no fileType, since processExtractText needs a variable
    // to write to.
    int ignored = -2;
    return processExtractText(entity, media, fileType ? *fileType : ignored, flag, pieces, category);
}

}  // namespace

// Uses free because the copies come from the malloc family. Clearing the list makes a second call
// harmless.
void FreeTextPieces(QxTextPieces& pieces)
{
    for (tagExtractTextData& piece : pieces) {
        std::free(piece.pszName);
        std::free(piece.pszText);
    }
    pieces.clear();
}

// Starts from a clean state: pieces of an earlier call are freed, the type is -2 until one is
// found, and the result is success. After a failure the pieces gathered so far stay in the list,
// and the caller still has to free them.
int processExtractText(tagSFileEntityInfo& entity, const CMediaBase& media, int& fileType, signed char /*flag*/,
                       QxTextPieces& pieces, uint32_t* category)
{
    FreeTextPieces(pieces);
    fileType = -2;
    entity.m_nResult = kOk;
    try {
        return Process(entity, media, fileType, pieces, category);
    } catch (...) {
        // Exceptions end here as a code, stored in the entity as well as returned, so both ways of
        // reading the result agree.
        const int32_t code = CurrentCallbackExceptionCode();
        QX_LOG(QX_LOG_ERROR, "processExtractText of [%s] ends with 0x%08x", OrEmpty(entity.m_pszFileName),
               static_cast<unsigned>(code));
        return entity.m_nResult = code;
    }
}

int extractTextFromFile(const char* path, int* fileType, signed char flag, QxTextPieces& pieces, tagQxData* section,
                        uint32_t* category)
{
    // Returns before processExtractText runs, so pieces, fileType and category keep their old
    // values; the same holds for the access failure below.
    if (!path)
        return kInvalid;
    // A file that cannot be read is not an empty one.
    if (::access(path, R_OK) != 0) {
        QX_LOG(QX_LOG_ERROR, "fail to open the file [%s]", path);
        return QX_ENTITY_FILE;
    }
    const CFileMedia media(path);
    return ExtractOver(media, path, fileType, flag, pieces, section, category);
}

int extractTextFromMemory(const char* fileName, const uint8_t* data, uint64_t size, int* fileType, signed char flag,
                          QxTextPieces& pieces, tagQxData* section, uint32_t* category)
{
    // A null block is refused even with size 0, so an empty input needs a non-null pointer.
    if (!fileName || !data)
        return kInvalid;
    const CMemoryMedia media(data, size);
    return ExtractOver(media, fileName, fileType, flag, pieces, section, category);
}

int _postExtractCallbackOnlyText(int64_t context, RESOURCE* member, void* parameter)
{
    auto* entity = static_cast<tagSFileEntityInfo*>(parameter);
    // Without the entity there is nowhere to record an error, so -1 is the whole answer.
    if (!entity || !member)
        return -1;
    return RunCallbackBoundary("_postExtractCallbackOnlyText", entity, -1,
                               [&] { return OnlyText(context, member, *entity); });
}
