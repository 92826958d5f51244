/*
 * Builds, copies, merges and orders the event records that the host reads through plain pointers.
 * The three psz fields point into the record's own strings, so the constructor and each copy or
 * move end by calling pointAtOwnTexts. All four copy and move operations go through takeFrom,
 * which either clones or hands over the optional DLP detail. MergeDlpEvent folds a second event's
 * matches into this one and leaves it to the caller to check that the names agree. The comparisons
 * look at the event name alone.
 */
#include "state/ActionInfo.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr char kMatchedContent[] = "[MATCHED CONTENT]";

void dropOne(uint32_t& length)
{
    if (length > 0)
        --length;
}

// Clones the detail itself, so the two records never share one; null stays null.
std::unique_ptr<DlpMatchDetail> copyOf(const std::unique_ptr<DlpMatchDetail>& detail)
{
    return detail ? std::make_unique<DlpMatchDetail>(*detail) : nullptr;
}

template <class T>
void appendAll(std::vector<T>& to, const std::vector<T>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

tagQxSActionInfo::tagQxSActionInfo(uint32_t action, uint32_t sectionIndex, const cString& name,
                                   const cString& text, uint32_t offset, uint32_t length, const char* matchedText)
    : uiAction(action),
      uiSectionIndex(sectionIndex),
      pszEventName(nullptr),
      pszEventText(nullptr),
      uiMatchOffset(offset),
      uiMatchLength(length),
      pszMatchedContent(nullptr),
      m_strEventName(name),
      m_strEventText(text),
      m_uiForensicPosition(0),
      m_uiForensicLength(0),
      m_uiEventKind(0),
      m_bMatchedElements(0)
{
    // A null or empty match leaves the matched content empty, without the prefix.
    if (matchedText && *matchedText) {
        int32_t from = 0;
        int32_t count = static_cast<int32_t>(std::strlen(matchedText));
        const int32_t reg = m_strEventText.Find(".REG.");
        // The search starts behind the five characters of ".REG.", so a "[^" in front of the
        // marker does not count.
        const int32_t firstClass = reg >= 0 ? m_strEventText.Find("[^", reg + 5) : -1;
        // Each byte a class consumed leaves both the text and the range; a
        // byte is dropped only while one is left.
        if (firstClass >= 0) {
            // For the text ".REG.[^0-9]abc[^0-9]" with match "xabcy", offset 10 and length 5, this
            // step gives offset 11 and length 4. The second class then lowers the length to 3, and
            // "abc" is kept. For a one-byte match count is 0 by then, so the second step is
            // skipped.
            ++uiMatchOffset;
            ++from;
            --count;
            dropOne(uiMatchLength);
            if (m_strEventText.Find("[^", firstClass + 2) >= 0 && count > 0) {
                --count;
                dropOne(uiMatchLength);
            }
        }
        m_strMatchedContent = kMatchedContent;
        cString kept;
        kept.Assign(matchedText + from, count);
        m_strMatchedContent += kept;
    }
    pointAtOwnTexts();
}

tagQxSActionInfo::tagQxSActionInfo() noexcept
    : uiAction(0),
      uiSectionIndex(0),
      pszEventName(nullptr),
      pszEventText(nullptr),
      uiMatchOffset(0),
      uiMatchLength(0),
      pszMatchedContent(nullptr),
      m_uiForensicPosition(0),
      m_uiForensicLength(0),
      m_uiEventKind(0),
      m_bMatchedElements(0)
{
}

// Serves copies and moves alike. Each forward below touches a different member, so using other
// repeatedly is sound even when it is being moved from.
template <class Other>
void tagQxSActionInfo::takeFrom(Other&& other)
{
    constexpr bool moving = std::is_rvalue_reference_v<Other&&>;
    // The detail goes first because cloning it can run out of memory; at this point no field of
    // the record has changed yet.
    if constexpr (moving)
        m_pDlpDetail = std::move(other.m_pDlpDetail);
    else
        m_pDlpDetail = copyOf(other.m_pDlpDetail);
    uiAction = other.uiAction;
    uiSectionIndex = other.uiSectionIndex;
    uiMatchOffset = other.uiMatchOffset;
    uiMatchLength = other.uiMatchLength;
    m_strEventName = std::forward<Other>(other).m_strEventName;
    m_strEventText = std::forward<Other>(other).m_strEventText;
    m_strMatchedContent = std::forward<Other>(other).m_strMatchedContent;
    m_strForensicText = std::forward<Other>(other).m_strForensicText;
    m_uiForensicPosition = other.m_uiForensicPosition;
    m_uiForensicLength = other.m_uiForensicLength;
    m_uiEventKind = other.m_uiEventKind;
    m_bMatchedElements = other.m_bMatchedElements;
    pointAtOwnTexts();
    // The moved-from strings may have given their buffers away, so the source's pointers are set
    // again to what it now holds.
    if constexpr (moving)
        other.pointAtOwnTexts();
}

// Delegating gives takeFrom a fully initialised record to assign to, and lets the destructor clean
// up if the copy throws.
tagQxSActionInfo::tagQxSActionInfo(const tagQxSActionInfo& other) : tagQxSActionInfo()
{
    takeFrom(other);
}

tagQxSActionInfo& tagQxSActionInfo::operator=(const tagQxSActionInfo& other)
{
    if (this != &other)
        takeFrom(other);
    return *this;
}

tagQxSActionInfo::tagQxSActionInfo(tagQxSActionInfo&& other) noexcept : tagQxSActionInfo()
{
    takeFrom(std::move(other));
}

tagQxSActionInfo& tagQxSActionInfo::operator=(tagQxSActionInfo&& other) noexcept
{
    if (this != &other)
        takeFrom(std::move(other));
    return *this;
}

// Creates the detail as a side effect, which is why MergeDlpEvent calls it only when there are
// templates to add.
DlpMatchDetail& tagQxSActionInfo::DlpDetail()
{
    if (!m_pDlpDetail)
        m_pDlpDetail = std::make_unique<DlpMatchDetail>();
    return *m_pDlpDetail;
}

void tagQxSActionInfo::MergeDlpEvent(const tagQxSActionInfo& other)
{
    // Appending a vector's own range to itself is undefined, so a merge with itself works from a
    // copy. The copy has another address, so the recursion ends after one step.
    if (this == &other) {
        const tagQxSActionInfo copy(other);
        MergeDlpEvent(copy);
        return;
    }
    if (other.m_pDlpDetail && !other.m_pDlpDetail->vecTemplates.empty()) {
        const std::vector<DlpTemplateMatch>& added = other.m_pDlpDetail->vecTemplates;
        std::vector<DlpTemplateMatch>& kept = DlpDetail().vecTemplates;
        if (kept.empty()) {
            kept = added;
        } else {
            for (DlpTemplateMatch& tpl : kept) {
                for (const DlpTemplateMatch& in : added) {
                    if (tpl.strName != in.strName)
                        continue;
                    // Every part receives the records of every new part, and duplicates are not
                    // filtered. If two kept parts hold one entity each and the new template has
                    // two parts with one entity each, both kept parts end up with three.
                    for (DlpPartMatch& part : tpl.vecParts) {
                        for (const DlpPartMatch& newPart : in.vecParts) {
                            appendAll(part.vecEntities, newPart.vecEntities);
                            appendAll(part.vecDictionaries, newPart.vecDictionaries);
                            appendAll(part.vecFileAttributes, newPart.vecFileAttributes);
                        }
                    }
                }
            }
            // Runs after the loop above; templates appended earlier would match their own source
            // there and get their records twice.
            for (const DlpTemplateMatch& in : added) {
                const bool known = std::any_of(kept.begin(), kept.end(),
                                               [&](const DlpTemplateMatch& t) { return t.strName == in.strName; });
                if (!known)
                    kept.push_back(in);
            }
        }
    }
    // The position and length belong to the text, so the three change together. An empty text
    // leaves the earlier window in place.
    if (other.m_strForensicText.length > 0) {
        m_strForensicText = other.m_strForensicText;
        m_uiForensicPosition = other.m_uiForensicPosition;
        m_uiForensicLength = other.m_uiForensicLength;
    }
}

// Two events with different actions, offsets or details still compare equal when their names
// match.
bool tagQxSActionInfo::operator==(const tagQxSActionInfo& other) const
{
    return std::strcmp(m_strEventName.data, other.m_strEventName.data) == 0;
}

bool tagQxSActionInfo::operator<(const tagQxSActionInfo& other) const
{
    return std::strcmp(m_strEventName.data, other.m_strEventName.data) < 0;
}

// Has to be called after any change to the three strings, since assigning to one can replace its
// buffer.
void tagQxSActionInfo::pointAtOwnTexts()
{
    pszEventName = m_strEventName.data;
    pszEventText = m_strEventText.data;
    pszMatchedContent = m_strMatchedContent.data;
}
