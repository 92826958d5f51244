// The checks of the RTF and MIME fuzz targets, shared with the CTest
// drivers that replay what the fuzzers found. Each returns "" when the
// input passed, else what went wrong.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "dispatch/FilterDispatcher.h"
#include "int_common/src/RtfTextConverter.h"
#include "rules/MimeItems.h"
#include "settings/qx_Str2Pair.h"

// Passes when ConvertBuffer returns 0 to 7, 12 or 13 and names its output UTF8. The charset is
// checked for failing codes too, so the converter must set it on every path.
inline std::string qxFuzzRtfOne(const uint8_t* data, size_t size)
{
    CRtfTextConverter converter;
    cString text;
    cString charset;
    const int code = converter.ConvertBuffer(reinterpret_cast<const char*>(data), size, text, charset);
    if (!((code >= 0 && code <= 7) || code == 12 || code == 13))
        return "result code " + std::to_string(code);
    if (std::strcmp(charset.data, "UTF8") != 0)
        return std::string("charset ") + charset.data;
    return "";
}

namespace qxfuzz_detail {

inline bool hasUpper(const cString& s)
{
    for (int32_t i = 0; i < s.length; ++i)
        if (s.data[i] >= 'A' && s.data[i] <= 'Z')
            return true;
    return false;
}

inline bool isStripped(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"';
}

} // namespace qxfuzz_detail

// Lines "field|params" (the texts addStr2Pair takes) into a host list, then
// the item map and its flat form; the same lines "name:value" as an
// embedded section's header map.
inline std::string qxFuzzMimeOne(const uint8_t* data, size_t size)
{
    using namespace qxfuzz_detail;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<tagQxSStr2PairLink, decltype(&freeStr2PairLink)> list(allocStr2PairLink(), freeStr2PairLink);
    if (!list)
        return "no list";
    QxEmbeddedHeaderMap embedded;
    size_t start = 0;
    // With <= an empty input still gives one empty line, and so does the end of "a|b\n": start
    // becomes 4, the size, and then 5, which ends the loop.
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        // addStr2Pair takes C strings, so the line is cut at its first NUL before the bar is
        // looked for. A bar behind a NUL thus counts as absent.
        const std::string text = line.substr(0, line.find('\0'));
        const size_t bar = text.find('|');
        const std::string field = text.substr(0, bar);
        const std::string params = bar == std::string::npos ? std::string() : text.substr(bar + 1);
        // A line without a bar passes null parameters, while "field|" passes an empty string, so
        // both cases are reached.
        addStr2Pair(list.get(), field.c_str(), bar == std::string::npos ? nullptr : params.c_str());

        // Uses the whole line, not the cut text, so names and values in this map may hold NUL
        // bytes.
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            cString name;
            name.Assign(line.data(), int32_t(colon));
            name.MakeLower();
            // A slash separates header and parameter in the results checked below, so it must not
            // occur in a header name: "X/Y" becomes "x_y".
            for (int32_t i = 0; i < name.length; ++i)
                if (name.data[i] == '/')
                    name.data[i] = '_';
            cString value;
            value.Assign(line.data() + colon + 1, int32_t(line.size() - colon - 1));
            embedded[name] = value;
        }
    }

    CFilterDispatcher dispatcher;
    CClassifyInfo* info = nullptr;
    QxMimeItemMap items;
    cString charset;
    dispatcher.PrepareDispatchData(0, list.get(), info, items, charset);
    QxHeaderList flat;
    FlattenMimeItems(items, flat);
    size_t at = 0;
    const cString* previous = nullptr;
    // Walks the map and the flat list side by side, with at as the next flat entry. A header
    // content-type with the parameter charset must give "content-type" and then
    // "content-type/charset". Empty names are expected to have no flat entry, and an empty header
    // name drops its parameters too.
    for (const auto& [name, item] : items) {
        if (name.length == 0)
            continue;
        // Names must rise strictly in byte order, so a duplicate fails as well.
        if (previous && std::strcmp(previous->data, name.data) >= 0)
            return std::string("header out of order: ") + name.data;
        previous = &name;
        if (at >= flat.size() || std::strcmp(flat[at].first.data, name.data) != 0)
            return std::string("header missing: ") + name.data;
        ++at;
        for (const auto& [key, value] : item.params) {
            if (key.length == 0)
                continue;
            const std::string want = std::string(name.data) + "/" + key.data;
            if (at >= flat.size() || want != flat[at].first.data)
                return "parameter missing: " + want;
            ++at;
        }
    }
    // Entries left over here have no counterpart in the map.
    if (at != flat.size())
        return "extra pairs";
    for (const auto& [name, value] : flat)
        if (hasUpper(name))
            return std::string("upper case in ") + name.data;

    CFilterEmbeddedAttachment part;
    dispatcher.ConvertMimeToQdrxFormat(embedded, part);
    for (const auto& [name, value] : part.headers) {
        // Only names with a slash, the parameters, are checked for stripping. Empty values are
        // passed over, since they have no first or last character to look at.
        if (!std::memchr(name.data, '/', size_t(name.length)) || value.length == 0)
            continue;
        if (isStripped(value.data[0]) || isStripped(value.data[value.length - 1]))
            return std::string("value not stripped: ") + value.data;
    }
    return "";
}
