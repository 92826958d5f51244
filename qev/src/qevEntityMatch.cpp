/*
 * Prepares entity definitions for matching and holds small helpers for the matching itself. At
 * set-up the character sets become tables of allowed bytes, the keywords are normalised so that
 * they compare with text normalised alike, and the expressions are examined for anchors. These
 * steps change the definitions in place, so they belong before matching. The multi-byte tables are
 * filled only if the UTF-8 matcher has been started by then.
 */
#include "qev/src/qevEntityMatch.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "qev/src/qevLog.h"

// Returns -1 and changes nothing when the arguments do not fit together. Only the first count
// records are copied; the rest of the new array is uninitialised, and pointers into the old array
// are dead afterwards.
int resizeEntityRecordArr(EntityRecord** results, int count, uint32_t* capacity)
{
    if (!results || !capacity || count < 0 || static_cast<uint32_t>(count) > *capacity)
        return -1;
    const uint32_t old = *capacity;
    if (old > UINT32_MAX - QEV_RECORD_GROWTH) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "no mem for newArray");
        return -4;
    }
    *capacity = old + QEV_RECORD_GROWTH;
    auto* grown = static_cast<EntityRecord*>(std::malloc(sizeof(EntityRecord) * *capacity));
    if (!grown) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "no mem for newArray");
        *capacity = old;
        return -4;
    }
    for (int i = 0; i < count; ++i)
        grown[i] = (*results)[i];
    std::free(*results);
    *results = grown;
    return 0;
}

int buildEntityCharTables(QevEntityDefinition* defs, int n)
{
    const bool classes = isUTF8EntityMatcherStarted();
    for (int i = 0; defs && i < n; ++i) {
        QevEntityDefinition& d = defs[i];
        if (d.uiSearchType != QEV_SEARCH_LENGTH && d.uiSearchType != QEV_SEARCH_RUN && d.uiSearchType != QEV_SEARCH_REACH)
            continue;
        std::memset(d.aSingleByte, 0, sizeof d.aSingleByte);
        const auto* set = reinterpret_cast<const uint8_t*>(d.szCharSet);
        const size_t length = strnlen(d.szCharSet, QEV_CHARSET_SIZE - 1);
        // Without character classes the set is taken byte by byte, so the bytes of a multi-byte
        // character are each allowed on their own.
        if (!classes) {
            for (size_t k = 0; k < length; ++k)
                d.aSingleByte[set[k]] = 1;
            continue;
        }
        for (uint8_t* table : {d.aLead2, d.aSecond2, d.aLead3, d.aSecond3, d.aThird3})
            std::memset(table, 0, 256);
        auto continuation = [&](size_t k) { return getUTF8CharType(set[k]) == QEV_UTF8_CONTINUATION; };
        for (size_t k = 0; k < length;) {
            const uint16_t c = getUTF8CharType(set[k]);
            if (c == QEV_UTF8_PRINTABLE || c == QEV_UTF8_BLANK) {
                d.aSingleByte[set[k]] = 1;
                ++k;
            } else if (c == 2) {
                if (k + 1 >= length)
                    break;
                // A lead without its continuation is skipped alone, so the next byte is still read
                // as the start of a character.
                if (!continuation(k + 1)) {
                    ++k;
                    continue;
                }
                // Each position is marked on its own, so the tables allow mixtures: with C3 A9 and
                // C2 A3 in the set, C3 A3 passes too.
                d.aLead2[set[k]] = 1;
                d.aSecond2[set[k + 1]] = 1;
                k += 2;
            } else if (c == 3) {
                if (k + 2 >= length)
                    break;
                if (!continuation(k + 1) || !continuation(k + 2)) {
                    ++k;
                    continue;
                }
                d.aLead3[set[k]] = 1;
                d.aSecond3[set[k + 1]] = 1;
                d.aThird3[set[k + 2]] = 1;
                k += 3;
            } else {
                ++k;
            }
        }
    }
    return 0;
}

int isEntityChar(const uint8_t* text, const UTF8CharInfo* info, const uint8_t* singleByte, const uint8_t* lead2,
                 const uint8_t* second2, const uint8_t* lead3, const uint8_t* second3, const uint8_t* third3)
{
    const uint8_t* c = text + info->offset;
    switch (info->length) {
    case 1:
        return singleByte[c[0]] ? 1 : 0;
    case 2:
        return lead2[c[0]] && second2[c[1]] ? 1 : 0;
    case 3:
        return lead3[c[0]] && second3[c[1]] && third3[c[2]] ? 1 : 0;
    default:
        return 0;
    }
}

// Works in place, since at most one byte is written for each byte read. Tab, A, B, blank, line
// feed, C, blank becomes "AB C": the leading tab is dropped, the blank and line feed give one
// blank, and the last blank is cut.
int normalizeAsciiText4PatternMatch(uint8_t* text, uint32_t* length)
{
    uint32_t w = 0;
    bool blankDue = false;
    for (uint32_t r = 0; r < *length; ++r) {
        const uint8_t b = text[r];
        if (b >= 0x21 && b <= 0x7E) {
            text[w++] = b;
            blankDue = true;
        } else if (blankDue) {
            text[w++] = ' ';
            blankDue = false;
        }
    }
    if (w > 0 && text[w - 1] == ' ')
        --w;
    *length = w;
    return 0;
}

namespace {

void NormalizeKeyword(char* keyword)
{
    uint32_t length = static_cast<uint32_t>(strnlen(keyword, QEV_KEYWORD_SIZE - 1));
    normalizeAsciiText4PatternMatch(reinterpret_cast<uint8_t*>(keyword), &length);
    // length is at most 31, so the NUL fits. A keyword with nothing printable becomes empty, which
    // the keyword probes below treat as no match.
    keyword[length] = '\0';
}

int KeywordCount(int32_t count)
{
    return count < 0 ? 0 : count > QEV_MAX_PREFIX_KEYWORDS ? QEV_MAX_PREFIX_KEYWORDS : count;
}

}  // namespace

int normalizeEntityKeywords(QevEntityDefinition* defs, int n)
{
    for (int i = 0; defs && i < n; ++i) {
        for (int k = 0; k < KeywordCount(defs[i].iPrefixCount); ++k)
            NormalizeKeyword(defs[i].szPrefixKeywords[k]);
        for (int k = 0; k < KeywordCount(defs[i].iSuffixCount); ++k)
            NormalizeKeyword(defs[i].szSuffixKeywords[k]);
    }
    return 0;
}

void initEntityAnchorFlags(QevEntityDefinition* defs, int n)
{
    for (int i = 0; defs && i < n; ++i) {
        QevEntityDefinition& d = defs[i];
        const char* e = d.szExpression;
        const size_t length = strnlen(e, QEV_EXPRESSION_SIZE - 1);
        if (length == 0)
            break;
        d.uiLeftOpen = (e[0] == '^' || (e[0] == '(' && length > 1 && e[1] == '^')) ? 0 : 1;
        // The dollar sign of "$" or "$)" at the end, unless escaped.
        size_t dollar = length;
        if (e[length - 1] == '$')
            dollar = length - 1;
        else if (length >= 2 && e[length - 1] == ')' && e[length - 2] == '$')
            dollar = length - 2;
        // dollar still equals length when no dollar sign was found. In (^\d+$) it is 5, the byte
        // before it is a plus sign, and both flags become 0.
        const bool closed = dollar < length && (dollar == 0 || e[dollar - 1] != '\\');
        d.uiRightOpen = closed ? 0 : 1;
    }
}

int hasPrefixKeyword(const char* keyword, int matchStart, const char* text)
{
    const int length = keyword ? static_cast<int>(strnlen(keyword, QEV_KEYWORD_SIZE - 1)) : 0;
    if (length == 0 || !text)
        return 0;
    for (int gap = 0; gap <= 8; ++gap) {
        // With matchStart 20 and a keyword of 3 bytes, gap 0 compares bytes 17 to 19 and gap 8
        // compares 9 to 11.
        const int start = matchStart - gap - length;
        if (start < 0)
            break;
        if (strncasecmp(text + start, keyword, static_cast<size_t>(length)) == 0)
            return 1;
    }
    return 0;
}

int hasSuffixKeyword(const char* keyword, int matchEnd, const char* text, int length)
{
    const int size = keyword ? static_cast<int>(strnlen(keyword, QEV_KEYWORD_SIZE - 1)) : 0;
    if (size == 0 || !text || matchEnd < 0)
        return 0;
    for (int gap = 0; gap <= 8; ++gap) {
        const int start = matchEnd + gap;
        // With matchEnd 20, size 3 and length 25, gap 0 needs 25 bytes and is tried; gap 1 needs
        // 26 and ends the loop, as would every larger gap.
        if (static_cast<int64_t>(start) + size + 2 > length)
            break;
        if (strncasecmp(text + start, keyword, static_cast<size_t>(size)) == 0)
            return 1;
    }
    return 0;
}
