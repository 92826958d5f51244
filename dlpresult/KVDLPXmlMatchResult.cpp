/*
 * Turns the match detail of one scanned file into an XML tree or plain text. serializeToDOM writes
 * the names each template matched, then forensic windows and masked sensitive items as the two
 * switches ask; FormatMatchResultText writes the same names as labelled lines, followed by one
 * forensic block. Both list a name once per template and turn absolute match offsets into offsets
 * from a window. The tree uses the window of each part, the text the window of the whole result.
 * maskingSensiCont works by characters, not bytes, and supplies the original and masked content in
 * the tree.
 */
#include "dlpresult/KVDLPXmlMatchResult.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "int_common/src/qxLog.h"

namespace kvdlpxmlresult {

using kvxsdrdom::XsdrDomNode;

std::string FormatInt64(int64_t value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    return buf;
}

std::string MakeLabel(const std::string& word)
{
    return word + ":";
}

// Judges by the lead byte alone and does not look at the bytes that follow. Bytes 0x80 to 0xBF
// only continue a character, so they give -1; every byte from 0xF0 up gives 4. NUL gives 0, and a
// caller that steps by the result must stop before it.
int GetUtf8CharLength(char leadByte)
{
    const auto b = static_cast<unsigned char>(leadByte);
    if (b == 0)
        return 0;
    if (b < 0x80)
        return 1;
    if ((b & 0xE0) == 0xC0)
        return 2;
    if ((b & 0xF0) == 0xE0)
        return 3;
    if ((b & 0xF0) == 0xF0)
        return 4;
    return -1;
}

namespace {

const char* const kLineEnd = "\r\n";

// Narrows to 32 bits, so 4294967297 would come out as 1. Offsets passed here are already relative
// to a window, which keeps them small.
std::string formatInt32(int64_t value)
{
    return std::to_string(static_cast<int>(value));
}

// Inside [position, position + length): the distance from the window's start
// taken unsigned, so offsets before the window fall out as well.
bool inWindow(int64_t offset, int64_t position, int64_t length)
{
    // For position 100 and length 50, offset 149 gives 49 and is inside, 150 gives 50 and is out,
    // and 90 wraps to a huge number and is out. The test for a positive length comes first because
    // a negative one would wrap to a huge window.
    return length > 0 &&
           static_cast<uint64_t>(offset) - static_cast<uint64_t>(position) < static_cast<uint64_t>(length);
}

std::string codeName(DlpCodeNameFunction fn, uint32_t code)
{
    // Without a name function the attribute or line is still written, with an empty value.
    return fn ? fn(code) : std::string();
}

// Values from the mail go into the tree as well-formed UTF-8.
void addText(XsdrDomNode& node, const char* name, const std::string& value)
{
    node.addAttribute(name, kvxsdrdom::replaceInvalidUtf8(value));
}

void addNumber(XsdrDomNode& node, const char* name, int64_t value)
{
    node.addAttribute(name, FormatInt64(value));
}

// Each name once per template.
using NameList = std::set<std::string_view>;

// True the first time a name is seen. An excluded location returns before the insert, so it does
// not use up the name and a later ordinary match is still listed. A null location switches that
// test off.
bool listOnce(NameList& list, const DlpPartLocation* location, const std::string& name)
{
    if (location && location->uiPartKind == kDlpPartExcept)
        return false;
    return list.insert(name).second;
}

// The positions of one match that fall in a part's window, as (offset from
// the window, length).
using Placed = std::vector<std::pair<int64_t, int64_t>>;

void placeInPartWindow(const DlpPositionSet& positions, const DlpPartMatch& part, Placed& out)
{
    // Only the start has to lie in the window, and the length is kept as it is: in a window at 100
    // of length 50, a match at 145 of length 10 becomes (45, 10).
    for (const DlpPosition& p : positions)
        if (inWindow(p.llOffset, part.iForensicPosition, part.iForensicLength))
            out.emplace_back(p.llOffset - part.iForensicPosition, p.llLength);
}

void addPlaced(XsdrDomNode& parent, const char* group, const char* detail, const std::string& name,
               const Placed& placed)
{
    // No group element is made for a match without positions in the window.
    if (placed.empty())
        return;
    XsdrDomNode& g = *parent.addChild(group);
    addText(g, "Name", name);
    for (const auto& [offset, length] : placed) {
        XsdrDomNode& d = *g.addChild(detail);
        d.addAttribute("PositionOffset", formatInt32(offset));
        d.addAttribute("Length", formatInt32(length));
    }
}

using ItemView = std::map<std::string_view, const DlpSensitiveItem*>;

// Writes items under parent while the result has room; a masking failure
// drops only the two content attributes.
void addSensitiveItems(XsdrDomNode& parent, const ItemView& items, const DlpMatchDetail& detail, bool dictionary,
                       uint32_t& written)
{
    // The map orders items by key, so which ones are dropped at the limit depends on the keys, not
    // on their offsets. written runs on across calls and makes the limit hold for the whole
    // result.
    for (const auto& entry : items) {
        if (written >= kMaxDeliveredSensitiveItems)
            return;
        // Counted before the rule is looked up, so items without a mask rule or with failed
        // masking use up room as well.
        ++written;
        const DlpSensitiveItem& item = *entry.second;
        XsdrDomNode& info = *parent.addChild("SensitiveInfo");
        addNumber(info, "OriginalPositionOffset", item.llOffset);
        addNumber(info, "OriginalLength", item.llLength);
        const auto rule = detail.mapMaskRules.find(item.strRuleKey);
        // The item keeps only its offset and length here; no unmasked content goes out for an item
        // that has no mask rule.
        if (rule == detail.mapMaskRules.end())
            continue;
        const DlpMaskRule& r = rule->second;
        std::string original, masked;
        if (_KVDLPXmlMatchResult::maskingSensiCont(r.usMaskMode, r.usEdgeCount, r.usKeepCount, r.strMaskSymbol,
                                                   r.strSecond, item.strContent, original, masked) != 0) {
            if (dictionary)
                QX_LOG(QX_LOG_DETAIL, "kw maskingSensiCont occur error");
            else
                QX_LOG(QX_LOG_DETAIL, "ent maskingSensiCont occur error");
            continue;
        }
        addText(info, "OriginalContent", original);
        addText(info, "MaskedContent", masked);
    }
}

} // namespace

// Writes File with its templates first, then the matched elements, then the single forensic
// window. Always true; a failure to mask an item is only logged.
bool _KVDLPXmlMatchResult::serializeToDOM(XsdrDomNode& root) const
{
    root.name = "Event";
    // Children of File are added only through this pointer, one at a time:
    // a child's reference is dropped before File's next child.
    XsdrDomNode& file = *root.addChild("File");
    addText(file, "Name", m_strName);

    for (const DlpTemplateMatch& tpl : m_detail.vecTemplates) {
        // A negative id keeps a template out of the lists and the matched elements, though not out
        // of the search for the earliest window at the end.
        if (tpl.llId < 0)
            continue;
        XsdrDomNode& t = *file.addChild("Template");
        addText(t, "Name", tpl.strName);
        // Made anew for each template but shared by its parts: a name found in two parts is
        // written once, with the values of the first, while two templates may both list it.
        NameList attributes, entities, dictionaries;
        for (const DlpPartMatch& part : tpl.vecParts) {
            for (const DlpFileAttributeMatch& fa : part.vecFileAttributes) {
                if (!listOnce(attributes, &fa.location, fa.strName))
                    continue;
                XsdrDomNode& e = *t.addChild("FileAttribute");
                addText(e, "Name", fa.strName);
                addText(e, "FileType", codeName(m_pfnFileTypeName, fa.uiFileType));
                addText(e, "FileClass", codeName(m_pfnFileClassName, fa.uiFileClass));
                addNumber(e, "FileSize", fa.llFileSize);
            }
            for (const DlpEntityMatch& ent : part.vecEntities) {
                if (!listOnce(entities, &ent.location, ent.strName))
                    continue;
                XsdrDomNode& e = *t.addChild("Entity");
                addText(e, "Name", ent.strName);
                addNumber(e, "Count", ent.llMatchCount);
            }
            for (const DlpDictionaryMatch& dict : part.vecDictionaries) {
                if (!listOnce(dictionaries, &dict.location, dict.strName))
                    continue;
                XsdrDomNode& e = *t.addChild("Dictionary");
                addText(e, "Name", dict.strName);
                addNumber(e, "KeywordCount", dict.llKeywordCount);
            }
        }
        // With the switch off, no template gets forensic data of its own; one window is put under
        // File at the end instead.
        if (!m_bAllForensicDetail)
            continue;
        // A second pass, so the forensic elements come after all names of the template. Names are
        // not filtered here: an entity found in two parts gets its positions in both windows.
        for (const DlpPartMatch& part : tpl.vecParts) {
            if (part.strForensicContent.empty())
                continue;
            XsdrDomNode& fd = *t.addChild("ForensicData");
            addNumber(fd, "PositionOffset", part.iForensicPosition);
            addNumber(fd, "Length", part.iForensicLength);
            fd.addTextChild("ForensicDataContent", kvxsdrdom::replaceInvalidUtf8(part.strForensicContent));
            Placed placed;
            for (const DlpEntityMatch& ent : part.vecEntities) {
                placed.clear();
                placeInPartWindow(ent.setPositions, part, placed);
                addPlaced(fd, "ForensicEntity", "EntityDetails", ent.strName, placed);
            }
            for (const DlpDictionaryMatch& dict : part.vecDictionaries) {
                placed.clear();
                // The positions of all keywords go into one list, so the dictionary gets a single
                // group that does not tell the keywords apart.
                for (const DlpPositionSet& keyword : dict.vecKeywordPositions)
                    placeInPartWindow(keyword, part, placed);
                addPlaced(fd, "ForensicDictionary", "KeywordDetails", dict.strName, placed);
            }
        }
    }

    if (m_bMatchedElements) {
        XsdrDomNode& matched = *file.addChild("MatchedElements");
        // written counts what was delivered and stops at the maximum; extracted counts everything
        // found. The log line shows both, so a gap between them means items were left out.
        uint32_t written = 0;
        uint32_t extracted = 0;
        ItemView items;
        for (const DlpTemplateMatch& tpl : m_detail.vecTemplates) {
            if (tpl.llId < 0)
                continue;
            for (const DlpPartMatch& part : tpl.vecParts) {
                for (const DlpDictionaryMatch& dict : part.vecDictionaries) {
                    if (!dict.ucHasSensitiveItems)
                        continue;
                    // The element is added before the room is checked, so once the limit is
                    // reached later entries still appear, with their name and no items.
                    XsdrDomNode& d = *matched.addChild("Dictionary");
                    addText(d, "Name", dict.strName);
                    // The first keyword that holds a key keeps it.
                    items.clear();
                    for (const DlpSensitiveItemMap& keyword : dict.vecKeywordItems)
                        for (const auto& [key, item] : keyword)
                            items.emplace(key, &item);
                    extracted += static_cast<uint32_t>(items.size());
                    addSensitiveItems(d, items, m_detail, true, written);
                }
                for (const DlpEntityMatch& ent : part.vecEntities) {
                    if (!ent.ucHasSensitiveItems)
                        continue;
                    XsdrDomNode& e = *matched.addChild("Entity");
                    addText(e, "Name", ent.strName);
                    items.clear();
                    // The view gives entity items the same type as the merged dictionary items, so
                    // one function writes both without copying an item.
                    for (const auto& [key, item] : ent.mapSensitiveItems)
                        items.emplace(key, &item);
                    extracted += static_cast<uint32_t>(items.size());
                    addSensitiveItems(e, items, m_detail, false, written);
                }
            }
        }
        QX_LOG(QX_LOG_DETAIL,
               "Total delivery of %u mask items, Extracted %u Ori Items, with max %u items can be delivery", written,
               extracted, kMaxDeliveredSensitiveItems);
    }

    if (!m_bAllForensicDetail) {
        // The earliest window of any template; the first one on a tie.
        const DlpPartMatch* first = nullptr;
        // The strict comparison keeps the first part on a tie: with positions 200, 50 and 50, the
        // second part is chosen. Templates with a negative id take part as well.
        for (const DlpTemplateMatch& tpl : m_detail.vecTemplates)
            for (const DlpPartMatch& part : tpl.vecParts)
                if (!part.strForensicContent.empty() &&
                    (!first || part.iForensicPosition < first->iForensicPosition))
                    first = &part;
        if (first) {
            XsdrDomNode& fd = *file.addChild("ForensicData");
            fd.addTextChild("ForensicDataContent", kvxsdrdom::replaceInvalidUtf8(first->strForensicContent));
            addNumber(fd, "PositionOffset", first->iForensicPosition);
            addNumber(fd, "Length", first->iForensicLength);
        }
    }
    return true;
}

bool _KVDLPXmlMatchResult::deserializeFromDOM(XsdrDomNode& /*root*/)
{
    return true;
}

namespace {

// Lists every template, those with a negative id included. It writes no line end, which the brief
// text relies on; the full text adds its own.
void appendTemplateLine(const DlpMatchDetail& detail, std::string& out)
{
    out += MakeLabel("Template");
    // A flag and not a test for empty text, because the label is already there and a name may be
    // empty.
    bool first = true;
    for (const DlpTemplateMatch& tpl : detail.vecTemplates) {
        if (!first)
            out += ',';
        first = false;
        out += tpl.strName;
    }
}

// What of one listed entity or dictionary lies in the result's window.
struct ForensicCopy {
    // Points into the match detail and is not owned, so a copy may only live as long as the detail
    // does.
    const std::string* name;
    Placed placed;
};
struct ForensicPartCopy {
    std::vector<ForensicCopy> entities;
    std::vector<ForensicCopy> dictionaries;
};

// Differs from the part's version by capping a length at that of the whole window. In a window at
// 100 of length 50, a match at 145 of length 80 becomes (45, 50).
void placeInResultWindow(const DlpPositionSet& positions, uint32_t position, uint32_t length, Placed& out)
{
    for (const DlpPosition& p : positions)
        if (inWindow(p.llOffset, position, length))
            out.emplace_back(p.llOffset - position, std::min<int64_t>(p.llLength, length));
}

// One line of the names a part lists first in its template and one of their
// counts; the listed ones' window positions go to copies.
template <class Match, class Count, class Place>
void appendListed(const std::vector<Match>& matches, NameList& listed, const char* label, const char* countLabel,
                  Count count, Place place, std::vector<ForensicCopy>& copies, std::string& text)
{
    // Names go straight to text while the counts are gathered beside them, to follow on a line of
    // their own: "Entity:a,b" and then "EntityCount:2,5". The label makes counts non-empty, so an
    // empty one also means that no name has been written yet.
    std::string counts;
    for (const Match& m : matches) {
        // The null location means that excluded entities and dictionaries are listed in the text,
        // whereas the tree leaves them out.
        if (!listOnce(listed, nullptr, m.strName))
            continue;
        if (counts.empty()) {
            text += MakeLabel(label);
            counts = MakeLabel(countLabel);
        } else {
            text += ',';
            counts += ',';
        }
        text += m.strName;
        counts += FormatInt64(count(m));
        ForensicCopy c{&m.strName, {}};
        place(m, c.placed);
        // Only names with a position in the window get forensic lines later; the name itself stays
        // listed either way.
        if (!c.placed.empty())
            copies.push_back(std::move(c));
    }
    // A part that brings no new name leaves no empty label lines behind.
    if (!counts.empty())
        text += kLineEnd + counts + kLineEnd;
}

void appendPlacedLines(const char* label, const ForensicCopy& copy, std::string& out)
{
    // Offsets and lengths are two parallel lists, the nth length belonging to the nth offset: (45,
    // 10) and (60, 4) give "45,60" and "10,4". Testing offsets alone is enough because both grow
    // together.
    std::string offsets, lengths;
    for (const auto& [offset, length] : copy.placed) {
        if (!offsets.empty()) {
            offsets += ',';
            lengths += ',';
        }
        offsets += formatInt32(offset);
        lengths += formatInt32(length);
    }
    out += MakeLabel(label) + *copy.name + kLineEnd;
    out += MakeLabel("PositionOffset") + offsets + kLineEnd;
    out += MakeLabel("Length") + lengths + kLineEnd;
}

} // namespace

std::string& _KVDLPXmlMatchResult::FormatBriefText(std::string& out) const
{
    // Built aside and moved at the end, so out keeps its old value until the text is complete.
    std::string text;
    appendTemplateLine(m_detail, text);
    out = std::move(text);
    return out;
}

std::string& _KVDLPXmlMatchResult::FormatMatchResultText(std::string& out) const
{
    std::string text = MakeLabel("File") + m_strName + kLineEnd;
    appendTemplateLine(m_detail, text);
    text += kLineEnd;

    // Positions are gathered while the names are written and used after the last template, because
    // the forensic block follows all name lines.
    std::vector<ForensicPartCopy> copies;
    bool anyTemplate = false;
    for (const DlpTemplateMatch& tpl : m_detail.vecTemplates) {
        if (tpl.llId < 0)
            continue;
        anyTemplate = true;
        NameList attributes, entities, dictionaries;
        for (const DlpPartMatch& part : tpl.vecParts) {
            // The reference holds only until the next emplace_back may move the elements, so it
            // must not be kept beyond this part.
            ForensicPartCopy& copy = copies.emplace_back();

            const DlpFileAttributeMatch* firstAttribute = nullptr;
            for (const DlpFileAttributeMatch& fa : part.vecFileAttributes) {
                if (!listOnce(attributes, &fa.location, fa.strName))
                    continue;
                // All new attribute names share one line, but type, class and size come from the
                // first of them only.
                if (!firstAttribute) {
                    firstAttribute = &fa;
                    text += MakeLabel("FileAttribute");
                } else {
                    text += ',';
                }
                text += fa.strName;
            }
            if (firstAttribute) {
                text += kLineEnd;
                text += MakeLabel("FileType") + codeName(m_pfnFileTypeName, firstAttribute->uiFileType) + kLineEnd;
                text += MakeLabel("FileClass") + codeName(m_pfnFileClassName, firstAttribute->uiFileClass) + kLineEnd;
                text += MakeLabel("FileSize") + FormatInt64(firstAttribute->llFileSize) + kLineEnd;
            }

            // The window of the whole result, not of the part, since the text shows a single
            // forensic excerpt for all templates.
            const uint32_t position = m_uiForensicDataPosition, length = m_uiForensicDataLength;
            appendListed(
                part.vecEntities, entities, "Entity", "EntityCount",
                [](const DlpEntityMatch& e) { return e.llMatchCount; },
                [&](const DlpEntityMatch& e, Placed& placed) {
                    placeInResultWindow(e.setPositions, position, length, placed);
                },
                copy.entities, text);
            appendListed(
                part.vecDictionaries, dictionaries, "Dictionary", "KeywordCount",
                [](const DlpDictionaryMatch& d) { return d.llKeywordCount; },
                [&](const DlpDictionaryMatch& d, Placed& placed) {
                    for (const DlpPositionSet& keyword : d.vecKeywordPositions)
                        placeInResultWindow(keyword, position, length, placed);
                },
                copy.dictionaries, text);
        }
    }

    // The block needs an excerpt and at least one template with a valid id. It is built aside
    // because it is only known at the end whether any match lies in the window.
    if (m_uiForensicDataLength != 0 && !m_strForensicText.empty() && anyTemplate) {
        std::string block = MakeLabel("ForensicDataPosition") + FormatInt64(m_uiForensicDataPosition) + kLineEnd;
        block += MakeLabel("ForensicDataLength") + FormatInt64(m_uiForensicDataLength) + kLineEnd;
        block += MakeLabel("ForensicData") + m_strForensicText + kLineEnd;
        bool anyEntry = false;
        for (const ForensicPartCopy& copy : copies) {
            for (const ForensicCopy& c : copy.entities)
                appendPlacedLines("ForensicEntity", c, block);
            for (const ForensicCopy& c : copy.dictionaries)
                appendPlacedLines("ForensicDictionary", c, block);
            anyEntry = anyEntry || !copy.entities.empty() || !copy.dictionaries.empty();
        }
        // An excerpt without a placed entity or dictionary is dropped completely, its position and
        // length lines included.
        if (anyEntry)
            text += block;
    }
    out = std::move(text);
    return out;
}

// Mode 0 masks edgeCount characters, keeps the next keepCount and masks the rest; mode 1 does the
// same counted from the end. For "abcdefgh" with edge 2, keep 3 and symbol *, mode 0 gives
// "**cde***" and mode 1 gives "***def**". Returns 0, or -1 with both outputs untouched when the
// symbol or the content has a bad lead byte.
int _KVDLPXmlMatchResult::maskingSensiCont(uint16_t maskMode, uint16_t edgeCount, uint16_t keepCount,
                                           const std::string& maskSymbol, const std::string& /*second*/,
                                           const std::string& sensitive, std::string& outOriginal,
                                           std::string& outMasked)
{
    const int symbolLength = maskSymbol.empty() ? 0 : GetUtf8CharLength(maskSymbol[0]);
    // Catches an empty symbol, a leading NUL and a byte that cannot start a character.
    if (symbolLength < 1) {
        QX_LOG(QX_LOG_DETAIL, "The mask symbol is not a legal character");
        return -1;
    }

    // A NUL ends the text; a last character cut short is dropped.
    const size_t end = std::min(sensitive.find('\0'), sensitive.size());
    std::vector<size_t> pos;  // byte position of each character, then the end
    size_t at = 0;
    while (at < end) {
        // Never 0 here, as end stops before the first NUL, so the loop moves on with each turn.
        const int length = GetUtf8CharLength(sensitive[at]);
        if (length < 0) {
            QX_LOG(QX_LOG_DETAIL, "Error occur when calculate the character length of original sensitive content");
            return -1;
        }
        // at stays behind the last whole character, and the original content is cut there too.
        if (static_cast<size_t>(length) > end - at)
            break;
        pos.push_back(at);
        at += static_cast<size_t>(length);
    }
    const size_t n = pos.size();
    // The extra entry makes pos[n] valid, which is needed when a count covers the whole text and e
    // or ek equals n.
    pos.push_back(at);

    // Counts clamped to n, so no region reaches past the text.
    const size_t e = std::min<size_t>(edgeCount, n);
    // Added as size_t, so two large 16-bit counts cannot wrap. With 5 characters, edge 4 and keep
    // 3, e is 4 and ek is 5: mode 0 masks four, keeps the last and has no suffix.
    const size_t ek = std::min<size_t>(size_t{edgeCount} + keepCount, n);
    // prefix and suffix count characters, keepFrom and keepTo are byte positions. In any other
    // mode all four stay 0, the masked text is empty and the call still succeeds.
    size_t prefix = 0, keepFrom = 0, keepTo = 0, suffix = 0;
    if (maskMode == 0) {
        prefix = e;
        keepFrom = pos[e];
        keepTo = pos[ek];
        suffix = n - ek;
    } else if (maskMode == 1) {
        prefix = n - ek;
        keepFrom = pos[n - ek];
        keepTo = pos[n - e];
        suffix = e;
    }

    std::string masked;
    // A two-byte symbol has no mask form: the masked text stays empty.
    if (symbolLength != 2 && (maskMode == 0 || maskMode == 1)) {
        // A symbol of three or four bytes is replaced by an asterisk, so each masked character
        // becomes exactly one byte, however many it had before.
        const char symbol = symbolLength == 1 ? maskSymbol[0] : '*';
        masked.reserve(prefix + (keepTo - keepFrom) + suffix);
        masked.append(prefix, symbol);
        masked.append(sensitive, keepFrom, keepTo - keepFrom);
        masked.append(suffix, symbol);
    }
    // Both outputs are set only after every check has passed.
    outOriginal.assign(sensitive, 0, at);
    outMasked = std::move(masked);
    return 0;
}

} // namespace kvdlpxmlresult
