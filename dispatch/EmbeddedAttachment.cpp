/*
 * Finds MIME sections inside plain text, decodes those marked base64 and hands each to attachment
 * processing as a memory block. ScanEmbeddedBase64OfBody and ProcessEmbeddedAttachment differ in
 * how they get the text and meet in scanSectionsOf, which collects the whole list before
 * processing its first entry. ExtractEmbeddedEncryptedContents moves between two states, headers
 * and content: a blank line or an unknown header enters content, a line starting with "--" returns
 * to headers. It works on views, so the text must stay alive until the list is built.
 */
#include "dispatch/EmbeddedAttachment.h"

#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "dispatch/EntityScan.h"
#include "engine/QxScanSection.h"
#include "int_common/src/DispatchUtil.h"
#include "int_common/src/JapaneseCodec.h"
#include "int_common/src/Media.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "engine/QxScanOption.h"
#include "state/ClassifyInfo.h"

namespace {

// Compared byte for byte with a lowered name, so every entry must be in lower case. A header
// absent from this list makes the extractor skip its whole section.
constexpr std::array<std::string_view, 88> kStandardHeaders{
    "date", "from", "sender", "reply-to", "to", "cc", "bcc", "message-id", "in-reply-to", "references",
    "subject", "comments", "keywords", "resent-date", "resent-from", "resent-sender", "resent-to", "resent-cc",
    "resent-bcc", "resent-reply-to", "resent-message-id", "return-path", "received", "encrypted",
    "disposition-notification-to", "disposition-notification-options", "accept-language",
    "original-message-id", "pics-label", "encoding", "list-archive", "list-help", "list-id", "list-owner",
    "list-post", "list-subscribe", "list-unsubscribe", "message-context", "dl-expansion-history",
    "alternate-recipient", "original-encoded-information-types", "content-return", "generate-delivery-report",
    "prevent-nondelivery-report", "obsoletes", "supersedes", "content-identifier", "delivery-date",
    "expiry-date", "expires", "reply-by", "importance", "incomplete-copy", "priority", "sensitivity",
    "language", "conversion", "conversion-with-loss", "message-type", "autosubmitted", "autoforwarded",
    "discarded-x400-ipms-extensions", "discarded-x400-mts-extensions", "disclose-recipients",
    "deferred-delivery", "latest-delivery-time", "originator-return-address", "x400-content-identifier",
    "x400-content-return", "x400-content-type", "x400-mts-identifier", "x400-originator", "x400-received",
    "x400-recipients", "x400-trace", "mime-version", "content-id", "content-description",
    "content-transfer-encoding", "content-type", "content-base", "content-location", "content-features",
    "content-disposition", "content-language", "content-alternative", "content-md5", "content-duration"
};
static_assert(kStandardHeaders.size() == 88);

// Holds the carriage return too, so a line ending in CR LF is trimmed clean, and one with nothing
// but blanks counts as the empty line that ends the headers.
constexpr std::string_view kBlanks = " \t\r\n";

// Gives the member function the shape of a plain function pointer, so that it and a replacement
// can be called alike.
int processAttachmentMedia(const CFilterDispatcher& dispatcher, CClassifyInfo* info, signed char isBody,
                           uint32_t scanParts, const QxHeaderList* headers, const CMediaBase& media,
                           const cString& fileName, const cString& charset)
{
    return dispatcher.ProcessAttachmentMedia(info, isBody, scanParts, headers, media, fileName, charset);
}

// Null stands for processAttachmentMedia.
std::atomic<QxAttachmentMediaFn> g_attachmentMedia{nullptr};

std::string_view trimLeft(std::string_view s)
{
    const size_t first = s.find_first_not_of(kBlanks);
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

std::string_view trimRight(std::string_view s)
{
    const size_t last = s.find_last_not_of(kBlanks);
    return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

// False when the piece is longer than a cString can hold.
bool assignPiece(cString& out, std::string_view piece)
{
    // The largest piece accepted is 2147483646 bytes, which keeps the cast to int32_t below from
    // overflowing.
    if (piece.size() > size_t(std::numeric_limits<int32_t>::max() - 1))
        return false;
    out.Assign(piece.data(), static_cast<int32_t>(piece.size()));
    return true;
}

bool equals(const cString& s, std::string_view text)
{
    // Compares by stored length, not up to a terminator, so a zero byte inside the string makes it
    // differ.
    return std::string_view(s.data, size_t(s.length)) == text;
}

// A memory part's text ends at its first zero byte.
std::string_view memoryText(const char* data, uint64_t size)
{
    if (!data)
        return {};
    // For the 7 bytes "abc", zero, "def" the view has length 3; with no zero byte it covers all of
    // size. The search never goes beyond size.
    const void* zero = std::memchr(data, 0, size);
    return {data, zero ? size_t(static_cast<const char*>(zero) - data) : size_t(size)};
}

// Steps after the text is had: find the sections, set the message's
// file-attribute limits, hand each section to attachment processing.
int scanSectionsOf(const CFilterDispatcher& dispatcher, CClassifyInfo* info, signed char isBody, int scanParts,
                   std::string_view text, const cString& charset)
{
    // The list owns the decoded bytes and headers that each medium below refers to, so it has to
    // outlive the loop.
    std::list<CFilterEmbeddedAttachment> parts;
    dispatcher.ExtractEmbeddedEncryptedContents(text, isBody != 0, parts);

    // Both fields are set even when no section was found, and before the processor gets the state.
    // For an attachment they repeat what attachmentRoad has already set from the same inputs.
    info->m_llFaSizeLimit = MessageFaSizeLimit(*info);
    info->m_bFileAttributeOnly = 0;
    if (info->m_bLargeMessage) {
        info->m_bFileAttributeOnly = 1;
        QX_LOG(QX_LOG_NOTICE, "ProcessEmbeddedAttachment> Too large size message, only match fa");
    }

    int result = QX_ENTITY_OK;
    // Loaded once for the whole list, so all sections of one text go to the same processor.
    QxAttachmentMediaFn process = g_attachmentMedia.load(std::memory_order_acquire);
    if (!process)
        process = processAttachmentMedia;
    for (const CFilterEmbeddedAttachment& part : parts) {
        CMemoryMedia medium(part.GetContent(), part.fileSize);
        // Each call replaces the result before it, so the last section's value is returned, or
        // QX_ENTITY_OK for an empty list. A failing section does not stop those after it.
        // attachmentRoad and DoFiltering do not use the value.
        result = process(dispatcher, info, isBody, static_cast<uint32_t>(scanParts), &part.headers, medium,
                         part.fileName, charset);
    }
    return result;
}

}  // namespace

bool IsRivazidiMimeHeader(cString& name)
{
    // Changes the caller's string: the extractor relies on this, since it stores the header under
    // the lowered name and later looks up "content-transfer-encoding" in that form.
    name.MakeLower();
    const std::string_view candidate(name.data, size_t(name.length));
    for (std::string_view known : kStandardHeaders)
        if (known == candidate)
            return true;
    return false;
}

int64_t FaSizeLimitOfMegabytes(int megabytes)
{
    // The cast comes before the multiplication because the default of 2048 already gives
    // 2147483648, one more than a 32-bit int holds.
    const int64_t bytes = static_cast<int64_t>(megabytes) * 1048576;
    // Accepts 1 to 10240 megabytes. 0, a negative number or 10241 falls back to 2048 megabytes
    // rather than to the nearest bound.
    return bytes > 0 && bytes <= 0x280000000LL ? bytes : 0x80000000LL;
}

int64_t MessageFaSizeLimit(const CClassifyInfo& info)
{
    // The section's compiled set serves as the overrides; a state without a section passes null.
    const QxScanOptionOverrides* overrides = info.pScanSection ? info.pScanSection->pScanOption : nullptr;
    return FaSizeLimitOfMegabytes(GetOptionInt("DLP_MaxFAScanSize", 2048, overrides));
}

void SetAttachmentMediaProcessor(QxAttachmentMediaFn fn)
{
    g_attachmentMedia.store(fn, std::memory_order_release);
}

int ScanEmbeddedBase64OfBody(const CFilterDispatcher& dispatcher, CClassifyInfo* info, const QxHeaderList&,
                             const CMediaBase& media, const char* text, uint64_t size, const cString& charset)
{
    QX_LOG(QX_LOG_DETAIL, "AllowScanEmbeddedBase64Attachment=yes, begin to check if Base64 attachment exist ... ");
    // The road read a file whole; a memory body stops at its first zero byte.
    const std::string_view body =
        media.GetType() == QX_MEDIA_FILE ? std::string_view(text ? text : "", text ? size_t(size) : 0)
                                         : memoryText(text, size);
    // The 1 marks a body, which makes the extractor start in content: text before the first "--"
    // line is passed over and not read as headers.
    return scanSectionsOf(dispatcher, info, 1, 3, body, charset);
}

int CFilterDispatcher::ProcessEmbeddedAttachment(CClassifyInfo* info, signed char isBody, int scanParts,
                                                 const QxHeaderList&, const CMediaBase& media,
                                                 const cString& charset) const
{
    // Owns the text of a file; the view below points into it, so it must live until scanSectionsOf
    // returns.
    QxContentText fileText;
    std::string_view text;
    if (media.GetType() == QX_MEDIA_MEMORY) {
        text = memoryText(static_cast<const char*>(media.GetData()), media.GetSize());
    } else if (media.GetType() == QX_MEDIA_FILE) {
        const char* path = static_cast<const char*>(media.GetData());
        // Starts as a failure, so an exception from the read leaves a failing code behind and
        // cannot pass for success.
        int32_t read = QX_ENTITY_FILE;
        std::string failure;  // empty when the file cannot be opened
        try {
            read = ReadContentFile(path, IsUtf16CharsetName(charset.data), fileText);
            if (read == QX_ENTITY_NO_MEMORY)
                failure = "out of memory";
            else if (read == QX_ENTITY_TEXT_TOO_LONG)
                failure = "text too long";
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Every read failure is returned as QX_ENTITY_FILE; the more exact code shows only in the
        // log text. An empty failure string selects the message that names the path.
        if (read != QX_ENTITY_OK) {
            if (failure.empty())
                QX_LOG(QX_LOG_ERROR, "ProcessEmbeddedAttachment> Fail to open the content file <%s>", path);
            else
                QX_LOG(QX_LOG_ERROR, "ProcessEmbeddedAttachment> Unknown error due to open the content file <%s>",
                       failure.c_str());
            return QX_ENTITY_FILE;
        }
        text = std::string_view(fileText.data, size_t(fileText.length));
    } else {
        // Not an error: the text stays empty, no section is found and the call ends with
        // QX_ENTITY_OK after setting the limits.
        QX_LOG(QX_LOG_WARNING, "ProcessEmbeddedAttachment> Unknown media type = <%d>", int(media.GetType()));
    }
    return scanSectionsOf(*this, info, isBody, scanParts, text, charset);
}

// Walks the text line by line while in headers and jumps from delimiter to delimiter while in
// content. Sections are appended to out in text order, and only those whose transfer encoding is
// base64. The result is true in every case, so the caller learns of sections from the list alone.
bool CFilterDispatcher::ExtractEmbeddedEncryptedContents(std::string_view text, bool startInContent,
                                                         std::list<CFilterEmbeddedAttachment>& out) const
{
    bool inContent = startInContent;
    bool base64 = false;
    QxEmbeddedHeaderMap headers;
    cString current;
    std::string_view body;
    size_t pos = 0;
    bool last = false;
    while (!last) {
        const size_t lf = text.find('\n', pos);
        // Without a further line feed the rest of the text is the last line, and next is set to
        // the end. Empty text still makes one pass and yields no section.
        last = lf == std::string_view::npos;
        const size_t lineEnd = last ? text.size() : lf;
        const std::string_view line = trimRight(text.substr(pos, lineEnd - pos));
        const size_t next = last ? text.size() : lf + 1;

        // Only the first blank line after the headers comes here; blank lines within content fall
        // through to the delimiter search.
        if (line.empty() && !inContent) {
            inContent = true;
            auto encoding = headers.find(cString("content-transfer-encoding"));
            // MakeLower makes "Base64" match as well, but the value must be exactly that word. A
            // section without the header is treated as not encoded.
            if (encoding != headers.end() && equals(encoding->second.MakeLower(), "base64")) {
                base64 = true;
                QX_LOG(QX_LOG_DETAIL, "ExtractEmbeddedEncryptedContents> Content-Transfer-Encoding=base64 DETECTED, "
                                      "continue to extract base64 contents ... ");
            } else {
                QX_LOG(QX_LOG_DETAIL, "ExtractEmbeddedEncryptedContents> Content-Transfer-Encoding=base64 NOT "
                                      "DETECTED, IGNORE to extract base64 contents ... ");
            }
            pos = next;
            continue;
        }

        // Closes a section at a delimiter, or at the last line of the text. By now body holds the
        // slice taken further below, or is empty if the delimiter followed the blank line
        // directly.
        if (inContent && (line.substr(0, 2) == "--" || last)) {
            if (base64) {
                QX_LOG(QX_LOG_DETAIL, "ExtractEmbeddedEncryptedContents> Begin to package embeddedAttachment ... ");
                // Built in its place in the list: the copy would only repeat
                // the decoded bytes.
                CFilterEmbeddedAttachment& part = out.emplace_back();
                ConvertMimeToQdrxFormat(headers, part);
                DecodeBase64Content(body, part);
                // A failed decode leaves the entry in the list without content, so the section's
                // headers and name still reach the processor.
                if (!part.GetContent())
                    part.SetContent(nullptr, 0);
            } else {
                QX_LOG(QX_LOG_DETAIL, "ExtractEmbeddedEncryptedContents> ignore to package embeddedAttachment ... ");
            }
            // Everything belonging to the closed section is dropped here. Clearing current matters
            // too: otherwise a continuation line right after the delimiter would be added to the
            // old section's last header.
            inContent = false;
            base64 = false;
            headers.clear();
            current = "";
            body = {};
            if (!last && qxDebugTestLevel(QX_LOG_DETAIL)) {
                cString shown;
                assignPiece(shown, line);
                QX_LOG(QX_LOG_DETAIL,
                       "ExtractEmbeddedEncryptedContents> SECTION-Delimiter scanned <%s>, Begin to scan MIME-Header ...",
                       shown.data);
            }
            pos = next;
            continue;
        }

        if (inContent) {
            // Looks for the line feed before the dashes, so "--" in the middle of a line does not
            // end the content. A delimiter standing exactly at pos is not found this way; the test
            // on the line above has already caught it.
            const size_t delimiter = text.find("\n--", pos);
            // No delimiter follows, so the open section is left without being packaged.
            if (delimiter == std::string_view::npos)
                break;
            // For "QUJD", a line feed and "--b", the slice is the 5 bytes up to and including the
            // line feed; pos then stands on "--b", and the next pass packages the section.
            if (base64)
                body = text.substr(pos, delimiter + 1 - pos);
            pos = delimiter + 1;
            continue;
        }

        // A header line; a line without a colon, or with a quote at or before
        // it, continues the header before it.
        const size_t colon = line.find(':');
        const size_t quote = line.find('"');
        // In name="a:b" the quote comes before the colon, so the line is a continuation; in
        // Content-Type: x; name="a" the colon comes first and the line is a header.
        if (colon == std::string_view::npos || (quote != std::string_view::npos && quote <= colon)) {
            // A continuation before any header has nothing to join and is ignored.
            if (current.length != 0) {
                const std::string_view more = trimLeft(line);
                cString& value = headers[current];
                // The joined value has to stay within what a cString can hold; a piece that would
                // exceed it is left out and the value so far kept. Pieces are joined without the
                // blanks between them: text/plain; and an indented name="a.txt" give
                // text/plain;name="a.txt".
                if (size_t(value.length) + more.size() < size_t(std::numeric_limits<int32_t>::max() - 1)) {
                    cString piece;
                    assignPiece(piece, more);
                    value += piece;
                }
            }
            pos = next;
            continue;
        }
        const bool named = assignPiece(current, trimLeft(line.substr(0, colon)));
        cString value;
        // The order counts: an empty name is refused first, and IsRivazidiMimeHeader lowers
        // current before it becomes the key. A header that occurs twice keeps its last value.
        if (named && current.length != 0 && IsRivazidiMimeHeader(current) &&
            assignPiece(value, trimLeft(line.substr(colon + 1)))) {
            headers[current] = std::move(value);
            pos = next;
            continue;
        }
        if (named && current.length != 0)
            QX_LOG(QX_LOG_NOTICE, "Non-standard MIME header <%s> detected, skip current section", current.data);
        else
            QX_LOG(QX_LOG_NOTICE, "Non-standard MIME header <NULL> detected, skip current section");
        current = "";
        // Entering content with base64 off makes the loop run to the next "--" line without
        // packaging anything. Headers already gathered for this section are cleared there.
        inContent = true;
        base64 = false;
        pos = next;
    }
    return true;
}

bool CFilterDispatcher::DecodeBase64Content(std::string_view sectionBody, CFilterEmbeddedAttachment& part) const
{
    uint32_t length = 0;
    uint8_t* decoded = nullptr;
    // The decoder takes a 32-bit length, so a body above 4294967295 bytes is not passed to it and
    // ends in the warning below.
    if (sectionBody.size() <= std::numeric_limits<uint32_t>::max())
        decoded = Base64Decode(sectionBody.data(), static_cast<uint32_t>(sectionBody.size()), &length);
    if (decoded && length >= 1) {
        try {
            // The buffer is freed on both ways out, so SetContent must not keep the pointer it is
            // given. The catch frees it when storing the content throws, then passes the exception
            // on.
            part.SetContent(decoded, length);
        } catch (...) {
            std::free(decoded);
            throw;
        }
        part.fileSize = length;
        QX_LOG(QX_LOG_DETAIL, "DecodeBase64Content> Length = <%d>", static_cast<int>(length));
    } else {
        QX_LOG(QX_LOG_WARNING, "DecodeBase64Content> Unable to decode content as base64, iDstLen = <%d>",
               static_cast<int>(decoded ? length : 0));
    }
    // Also reached with a null pointer, which free ignores, and with a buffer of length 0. The
    // result is true even then; the caller tells failure by the missing content.
    std::free(decoded);
    return true;
}
