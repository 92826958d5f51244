/*
 * Builds the text pieces for the host: one function rewrites a string as an XML element, the two
 * others copy a name and a text into a piece. A caller that wants XML wraps the string first and
 * then fills the piece from it. Both fill functions end in one helper and differ in the input they
 * accept. Failures come back as false.
 */
#include "dispatch/ExtractTextData.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dispatch/EntityScan.h"
#include "dispatch/TextExtractWrapper.h"
#include "dispatch/ZqapiWrapper.h"
#include "filetype/FileTypeTable.h"
#include "int_common/src/QxAllocSeam.h"
#include "int_common/src/QxError.h"
#include "int_common/src/kvxsdrdom.h"
#include "int_common/src/qxString.h"

namespace {

using kvxsdrdom::XmlTextMode;

// Takes the result's own index if it is valid, else searches by type and subtype; null when
// neither finds a row. The cast turns a subtype of 0xFFFF into -1 for the search.
const SFileTypeInfo* RowOf(const _QxZqapiCheckResult* type)
{
    if (!type)
        return nullptr;
    uint32_t index = static_cast<uint32_t>(type->nFileTypeIndex);
    if (type->nFileTypeIndex < 0 || IsInvalidFileTypeIndex(index))
        index = FindFileTypeIndex(type->usType, static_cast<int16_t>(type->usSubType));
    return IsInvalidFileTypeIndex(index) ? nullptr : GetFileTypeInfo(index);
}

// A string_view must not be built from a null pointer, so null becomes an empty view.
std::string_view OrEmpty(const char* text)
{
    return text ? std::string_view(text) : std::string_view();
}

// Copies of name and text into the piece; nothing is left allocated on failure.
bool Fill(tagExtractTextData* piece, const char* name, const char* text, uint64_t length)
{
    // Six bytes made of the mark and "abc" give skip 3 and kept 3. Testing the length first keeps
    // memcmp inside a shorter text.
    const size_t skip = length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    const uint64_t kept = length - skip;
    // uiLength has 32 bits, so a longer text is refused before the cast below could cut its
    // length.
    if (kept >= UINT32_MAX)
        return false;
    const QxAllocSeam& seam = DispatchAllocSeam();
    char* nameCopy = seam.Strdup(name);
    if (!nameCopy)
        return false;
    // The extra zero byte ends the text but is not counted in uiLength. A text that is just the
    // mark still gets a one-byte block.
    char* textCopy = static_cast<char*>(seam.Calloc(static_cast<size_t>(kept) + 1, 1));
    if (!textCopy) {
        std::free(nameCopy);
        return false;
    }
    if (kept)
        std::memcpy(textCopy, text + skip, static_cast<size_t>(kept));
    // Assigned only after both copies exist, so a failure above leaves the piece as it was.
    piece->pszName = nameCopy;
    piece->pszText = textCopy;
    piece->uiLength = static_cast<uint32_t>(kept);
    return true;
}

}  // namespace

bool WrapExtractTextAsXml(std::string_view name, cString& text, const _QxZqapiCheckResult* type,
                          bool /*fromMemory*/)
{
    const SFileTypeInfo* row = RowOf(type);
    const XmlTextMode textMode =
        row && IsXmlExtractableRow(row->usType, row->usSubType) ? XmlTextMode::Markup : XmlTextMode::Escaped;
    // A subtype of 0xFFFF means none: the FileSubType attribute is left out. The opening tag has
    // two spaces before Name with a subtype and one without.
    const bool withSubType = row && row->usSubType != 0xFFFF;
    const std::string_view body(text.data, static_cast<size_t>(text.length > 0 ? text.length : 0));
    try {
        std::string out;
        // Only a first estimate: 64 bytes for the markup plus the raw sizes. Escaping can make the
        // string grow past it.
        out.reserve(64 + name.size() + body.size());
        out += withSubType ? "<File  Name=\"" : "<File Name=\"";
        kvxsdrdom::appendXmlText(out, name, XmlTextMode::Escaped);
        out += "\" FileType=\"";
        if (row)
            kvxsdrdom::appendXmlText(out, OrEmpty(row->pszTypeName), XmlTextMode::Escaped);
        if (withSubType) {
            out += "\" FileSubType=\"";
            kvxsdrdom::appendXmlText(out, OrEmpty(row->pszSubTypeName), XmlTextMode::Escaped);
        }
        out += "\">\n";
        kvxsdrdom::appendXmlText(out, body, textMode);
        out += "\n</File>";
        // A string holds at most INT32_MAX - 1 bytes besides its terminator.
        if (out.size() >= static_cast<size_t>(INT32_MAX))
            return false;
        // body still points into text, so the element is built in a string of its own and text is
        // replaced only once it is complete.
        text.Assign(out.data(), static_cast<int32_t>(out.size()));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const CQxError&) {
        return false;
    }
}

bool FillExtractTextData(tagExtractTextData* piece, const char* name, const char* text, uint64_t length)
{
    // A zero length is refused here; the string variant below accepts an empty text and makes a
    // piece with a name and no content.
    if (!piece || !name || !text || length == 0)
        return false;
    return Fill(piece, name, text, length);
}

bool FillExtractTextDataFromString(tagExtractTextData* piece, const char* name, const cString& text,
                                   bool /*fromMemory*/)
{
    if (!piece || !name)
        return false;
    return Fill(piece, name, text.data ? text.data : "", text.length > 0 ? static_cast<uint64_t>(text.length) : 0);
}
