/*
 * Turns message headers into the forms the scan works with, and ends a message with its merged
 * evaluation. One path builds the item map of a whole message and takes the charset from it; the
 * other cuts the header values of an embedded section into pairs and picks up its file name on the
 * way. The end-of-message call resolves the host's record through the handle table to the
 * per-message state and passes that on to the multipart evaluation.
 */
#include "dispatch/FilterDispatcher.h"

#include <cstring>
#include <utility>

#include "dispatch/SaaSOptor.h"
#include "dlp/DlpEval.h"
#include "engine/QxScanSection.h"
#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "settings/GlobalVar.h"
#include "state/ClassifyInfo.h"

bool CFilterDispatcher::PrepareDispatchData(int, const tagQxSStr2PairLink* headers, CClassifyInfo*&,
                                            QxMimeItemMap& items, cString& charset) const
{
    BuildMimeItemMap(headers, items);
    // Cleared before the lookup, so that text left by the caller does not pass for a charset found
    // in these headers.
    charset = "";
    GetCharsetFromMimeItems(charset, items);
    if (charset.length != 0)
        QX_LOG(QX_LOG_DETAIL, "Charset in header is : %s", charset.data);
    return true;
}

namespace {

// End of the segment that starts at `from`: the first ";" outside a quoted
// string (a backslash in quotes escapes the next byte; an unclosed quote
// runs to the end), or `end`.
const char* segmentEnd(const char* from, const char* end)
{
    bool quoted = false;
    for (const char* p = from; p < end; ++p) {
        if (quoted) {
            if (*p == '\\')
                ++p;
            else if (*p == '"')
                quoted = false;
        } else if (*p == '"') {
            quoted = true;
        } else if (*p == ';') {
            return p;
        }
    }
    return end;
}

bool sameText(const cString& s, const char* text)
{
    return size_t(s.length) == std::strlen(text) && std::memcmp(s.data, text, size_t(s.length)) == 0;
}

bool inSet(char c, const char* set)
{
    // strchr also finds the terminator of the set, so without the zero test a NUL byte would be
    // trimmed like white space.
    return c != 0 && std::strchr(set, c) != nullptr;
}

} // namespace

bool CFilterDispatcher::ConvertMimeToQdrxFormat(QxEmbeddedHeaderMap& headers, CFilterEmbeddedAttachment& part) const
{
    // For content-disposition with the value attachment; filename="a;b.txt" the first segment has
    // no "=" and is kept untrimmed under the bare header name; the second gives
    // content-disposition/filename = a;b.txt. A trailing ";" adds one more pair with empty text.
    for (const auto& [name, value] : headers) {
        const char* rest = value.data;
        const char* end = value.data + value.length;
        for (;;) {
            const char* stop = segmentEnd(rest, end);
            const char* equals = static_cast<const char*>(std::memchr(rest, '=', size_t(stop - rest)));
            if (equals) {
                const char* key = rest;
                while (key < equals && inSet(*key, " \r\n\t"))
                    ++key;
                const char* v = equals + 1;
                const char* vEnd = stop;
                while (v < vEnd && inSet(*v, " \t\r\n\""))
                    ++v;
                while (vEnd > v && inSet(vEnd[-1], " \t\r\n\""))
                    --vEnd;
                cString pairName = name + "/";
                cString param;
                param.Assign(key, int32_t(equals - key));
                pairName += param;
                cString pairValue;
                pairValue.Assign(v, int32_t(vEnd - v));
                QX_LOG(QX_LOG_DETAIL, "ConvertMimeToQdrxFormat> Quendrix-MIME-Header: <%s> = <%s>", pairName.data,
                       pairValue.data);
                // The value is copied here before the pair is moved into the list. When several
                // segments match, the last one wins.
                if (sameText(pairName, "content-type/name") || sameText(pairName, "content-disposition/filename"))
                    part.fileName = pairValue;
                part.headers.emplace_back(std::move(pairName), std::move(pairValue));
            } else {
                cString segment;
                segment.Assign(rest, int32_t(stop - rest));
                QX_LOG(QX_LOG_DETAIL, "ConvertMimeToQdrxFormat> Quendrix-MIME-Header: <%s> = <%s>", name.data,
                       segment.data);
                part.headers.emplace_back(name, std::move(segment));
            }
            if (stop == end)
                break;
            rest = stop + 1;
        }
    }
    return true;
}

int32_t CFilterDispatcher::NoMoreItems(const tagSaaSOptor* optor) const
{
    CClassifyInfo* info = ResolveSaaSOptor(optor, GetHandleTable());
    if (!info)
        QX_THROW(4870);
    // A state without a scan section is still evaluated, with a null filter set.
    return EvalMultipartScanResult(info, info->pScanSection ? info->pScanSection->pScanOption : nullptr);
}
