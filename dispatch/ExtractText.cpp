/*
 * Runs the text extractor over one medium and returns its output as a new medium, and decides
 * which types are read directly as plain text instead. extractText looks in the cache first, then
 * settles where the output goes (memory or a temporary file) and whether a memory source must be
 * written to a file for the extractor. Each early return removes the temporary files made up to
 * that point. A finished output file is registered under the same key the lookup used.
 */
#include "dispatch/ExtractText.h"

#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "dispatch/TextExtractCache.h"
#include "dispatch/TextExtractWrapper.h"
#include "int_common/src/qxLog.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "options/OptionTable.h"
#include "platform/qx_unlink.h"
#include "settings/GlobalVar.h"

namespace {

// Callers judge these codes by sign: 0x01D10000 is positive, while the 0x81D1xxxx values become
// negative as int.
constexpr int kOk = 0x01D10000;
constexpr int kNoTempName = static_cast<int>(0x81D1000Du);
constexpr int kInputNotWritten = static_cast<int>(0x81D10018u);

// The block into a private file made for it; false when it cannot be written.
bool WriteBlock(const char* path, const CMediaBase& source)
{
    // The file was made empty and private; a link planted since is refused.
    const int fd = ::open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const auto* data = static_cast<const char*>(source.GetData());
    uint64_t left = source.GetSize();
    bool ok = true;
    while (ok && left > 0) {
        // write may take fewer bytes than asked: of 10 bytes with 4 taken, the next round offers
        // the last 6. A return of 0 or -1 ends the loop as a failure.
        const ssize_t n = ::write(fd, data, left);
        ok = n > 0;
        if (ok) {
            data += n;
            left -= static_cast<uint64_t>(n);
        }
    }
    // close stands first so that the descriptor is released after a failed write too; its own
    // error counts, since a delayed write error can surface there.
    return ::close(fd) == 0 && ok;
}

}  // namespace

int extractText(const CMediaBase& source, const char* charset, CMediaBase*& result, cString& outputCharset,
                const SFileTypeInfo* row, CClassifyInfo* info, const char* cacheKey, const char* name)
{
    // Cleared before the first return, so a failed call leaves a null pointer and not the caller's
    // old one.
    result = nullptr;
    const QxScanOptionOverrides* message = MessageOptions(info);
    const bool asXml = GetOptionBool("ExtractAsXml", false, message) && row &&
                       IsXmlExtractableRow(row->usType, row->usSubType);
    // Unlike the XML option, this one is read without the message's overrides. A null key also
    // turns the cache off.
    const bool useCache = GetOptionBool("EnableTextExtractCache", false, nullptr) && cacheKey;
    // Text and XML output of one content are cached apart: a host that
    // nests the XML form must never be handed the unescaped text.
    std::string key;
    if (useCache) {
        key = cacheKey;
        if (asXml)
            key += "_xml";
        // A hit skips the extractor, so the charset it would have reported is set by hand.
        if (const char* cached = getCachedTextFile(key.c_str())) {
            result = new CFileMedia(cached);
            outputCharset = "UTF-8";
            QX_LOG(QX_LOG_DETAIL, "use cached file %s,the unique name is %s", cached, key.c_str());
            return kOk;
        }
    }
    // Memory output leaves outputFile empty and is not registered in the cache below; a lookup can
    // still hit a file registered earlier.
    const bool ramOutput = GetOptionBool("EnableTextExtractRamOutput", true, nullptr);
    TextOutputBuffer memory;
    // Only a file output needs the file; it is made private and exclusive.
    cString outputFile;
    if (!ramOutput) {
        outputFile = CFileHandler::GetUniqueTempFile("qxd");
        if (outputFile.length == 0)
            return kNoTempName;
    }
    tagExtParams params{info};
    int err = kOk;
    bool converted = false;
    // A file source is passed on as it is; a memory source is written out only when memory input
    // is switched off.
    if (source.GetType() == QX_MEDIA_MEMORY && !GetOptionBool("EnableTextExtractRamInput", true, nullptr)) {
        cString inputFile = CFileHandler::GetUniqueTempFile("qxs");
        if (inputFile.length == 0) {
            // The output file already exists at this point and would be left behind by a plain
            // return.
            if (!ramOutput)
                qx_DeleteFile(outputFile.data);
            return kNoTempName;
        }
        if (!WriteBlock(inputFile.data, source)) {
            QX_LOG(QX_LOG_ERROR, "dump source temp file [%s] failed", inputFile.data);
            qx_DeleteFile(inputFile.data);
            if (!ramOutput)
                qx_DeleteFile(outputFile.data);
            return kInputNotWritten;
        }
        CFileMedia input(inputFile.data);
        converted = CTextExtractWrapper::getText(&err, input, outputFile.data, charset, outputCharset, params, name,
                                                 ramOutput ? &memory : nullptr, asXml);
        // The extractor has finished with its input, so the copy goes before the result is judged,
        // on success and failure alike.
        qx_DeleteFile(inputFile.data);
    } else {
        converted = CTextExtractWrapper::getText(&err, source, outputFile.data, charset, outputCharset, params, name,
                                                 ramOutput ? &memory : nullptr, asXml);
    }
    // Partial output may exist in either form, so both are dropped. result is still null and err
    // carries the extractor's code.
    if (!converted) {
        if (!ramOutput) {
            qx_DeleteFile(outputFile.data);
            QX_LOG(QX_LOG_TRACE, "unlink temp file: %s", outputFile.data);
        }
        std::free(memory.buffer);
        return err;
    }
    if (!ramOutput) {
        // The temporary file now backs the result and is no longer deleted here.
        result = new CFileMedia(outputFile.data);
        QX_LOG(QX_LOG_TRACE, "convert from file %s to temp file: %s",
               source.GetType() == QX_MEDIA_FILE ? static_cast<const char*>(source.GetData()) : (name ? name : ""),
               outputFile.data);
        if (useCache)
            updateCacheFileMappingInfo(key.c_str(), outputFile.data);
    } else {
        // The caller's holder frees the buffer with the medium.
        result = new CMemoryMedia(memory.buffer, memory.used);
    }
    // The lazy start leaves its 0 in the code: success is always this.
    return kOk;
}

// An unknown row, type 5 and type 0xFFFF are decided by the extension alone, and types other than
// 18 by the row's flag. For type 18 the include or skip list is asked first and the flag decides
// when the list does not.
bool IsTypeForTextExtraction(uint32_t index, const char* extension)
{
    const bool textByExtension = IsPlainTextExtension(extension) || IsTextFileExtension(extension);
    if (index >= kFileTypeCount || FileTypeTable[index].usType == 5 || FileTypeTable[index].usType == 0xFFFF)
        return textByExtension;
    const bool plainText = FileTypeTable[index].bPlainText != 0;
    if (FileTypeTable[index].usType != 18)
        return plainText;
    // Member names of containers read parent(child): one ")" closes the name.
    size_t length = extension ? std::strlen(extension) : 0;
    // For "txt)" the length drops from 4 to 3, so the lists are asked about "txt".
    if (length > 0 && extension[length - 1] == ')')
        --length;
    if (UseIncludeList()) {
        // The include list can decide both ways: 1 means plain text, another non-negative answer
        // means not, and a negative one leaves it to the row's flag. The skip list below can only
        // turn plain text off.
        int found = MatchAsciiFileList(QxAsciiFileList::Include, extension, length);
        return found < 0 ? plainText : found == 1;
    }
    int found = MatchAsciiFileList(QxAsciiFileList::Skip, extension, length);
    return found == 1 ? false : plainText;
}
