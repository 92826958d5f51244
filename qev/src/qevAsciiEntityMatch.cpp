// The single-byte family: positions are bytes, and only the single-byte
// table of allowed bytes is read.
#include <algorithm>

#include "qev/src/qevEntityMatch.h"
#include "qev/src/qevMatchRecord.h"

namespace {

constexpr int64_t kWindowStep = 934;  // windows overlap by 90 bytes
constexpr int64_t kMaxPlainValue = 89;

struct AsciiText {
    const uint8_t* text;
    int64_t length;
    const uint8_t* allowed;
    // A position outside the text counts as not allowed, so the searches can probe p - 1 or p + 1
    // at either edge without a bounds check of their own.
    bool At(int64_t p) const { return p >= 0 && p < length && allowed[text[p]] != 0; }
};

int Record(const QevMatchOutput& out, const AsciiText& t, const QevGroup& g)
{
    return qevRecordIfValid(out, t.text, g.start, g.end, qevNoKeywordHits);
}

int PlainWindows(const AsciiText& t, const QevPattern* pattern, const QevMatchOutput& out)
{
    const QevEntityDefinition& d = *out.def;
    const char* text = reinterpret_cast<const char*>(t.text);
    // Both counts are held to 0..10, the size of the keyword arrays, so the loops below stay
    // inside them whatever the definition says.
    const int prefixes = std::clamp<int32_t>(d.iPrefixCount, 0, QEV_MAX_PREFIX_KEYWORDS);
    const int suffixes = std::clamp<int32_t>(d.iSuffixCount, 0, QEV_MAX_PREFIX_KEYWORDS);
    auto keywordHits = [&](int64_t start, int64_t end) {
        uint32_t hits = 0;
        for (int k = 0; k < prefixes; ++k)
            hits += static_cast<uint32_t>(hasPrefixKeyword(d.szPrefixKeywords[k], static_cast<int>(start), text));
        for (int k = 0; k < suffixes; ++k)
            hits += static_cast<uint32_t>(
                hasSuffixKeyword(d.szSuffixKeywords[k], static_cast<int>(end), text, static_cast<int>(t.length)));
        return hits;
    };
    return qevPlainWindows(out, pattern, t.text, t.length, kWindowStep, kMaxPlainValue, [](int64_t p) { return p; },
                           keywordHits);
}

bool Usable(const char* text, uint32_t length, const QevPattern* pattern, const QevMatchOutput& out)
{
    // Offsets and keyword positions are ints.
    if (length > INT32_MAX) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "text length %u too long on entity idx %d", length, out.entityIndex);
        return false;
    }
    return qevMatchArgumentsUsable(text, pattern, out);
}

#define QEV_ASCII_ENTRY(name)                                                                                   \
    int name(const char* text, uint32_t length, const QevPattern* pattern, const QevEntityDefinition* def,     \
             uint32_t* hitCounts, EntityRecord** results, int* count, uint32_t* capacity, int entityIndex)

// Declares the locals out and t for the entry's body and returns -1 from the entry itself on
// unusable arguments. It must stay the first statement, since def is dereferenced only after that
// check.
#define QEV_ASCII_SETUP                                                                                        \
    const QevMatchOutput out{def, hitCounts, results, count, capacity, entityIndex, false};                   \
    if (!Usable(text, length, pattern, out))                                                                   \
        return -1;                                                                                             \
    const AsciiText t{reinterpret_cast<const uint8_t*>(text), static_cast<int64_t>(length), def->aSingleByte}

}  // namespace

// Probes in strides for a place where a value of at least L bytes may end, then runs the pattern
// on a window around it.
QEV_ASCII_ENTRY(matchOnePatternType1ByStream)
{
    QEV_ASCII_SETUP;
    if (!qevAnchorLengthsFit(*def, 1, false)) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "search lengths unfit for type 1");
        return -1;
    }
    const int64_t L = def->usMinLength, M = def->usMaxLength;
    int64_t lastEnd = 0;
    for (int64_t p = L - 1; p < t.length;) {
        int64_t skip = 0;
        // The five bytes ending at p must all be allowed. If the one at p - back is not, a run of
        // L bytes can end at p - back + L at the earliest. With L = 9, p = 8 and a bad byte at 6,
        // the skip is 7 and the next probe is 15, the end of 7..15.
        for (int64_t back = 0; back < 5 && skip == 0; ++back) {
            if (!t.At(p - back))
                skip = L - back;
        }
        if (skip > 0) {
            p += skip;
            continue;
        }
        // The window does not reach back into the last match. With M = 20 and p = 100 it is 80 up
        // to, not including, 121; without a match the search goes on from p = 120.
        const int64_t start = std::max<int64_t>(p - M, lastEnd);
        p += M;
        int64_t end = std::min(p, t.length);
        if (end != t.length)
            ++end;
        QevGroup g{};
        if (qevRunPattern(pattern, t.text, start, end, &g) && g.end > g.start) {
            if (Record(out, t, g) != 0)
                return -1;
            // p may go back before this anchor (a short value early in the
            // window); windows start after the last value so that the same
            // one is neither found again nor searched for ever.
            lastEnd = g.end;
            p = g.end + L - 1;
        }
    }
    return 0;
}

// Probes pairs of neighbouring bytes, in strides of K or K - 1 between matches, and runs the
// pattern only where both bytes are allowed.
QEV_ASCII_ENTRY(matchOnePatternType2ByStream)
{
    QEV_ASCII_SETUP;
    if (!qevAnchorLengthsFit(*def, 2, false)) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "search lengths unfit for type 2");
        return -1;
    }
    const int64_t L = def->usMinLength, M = def->usMaxLength, K = def->usRunLength;
    int64_t p = L - 1;
    int64_t start = 0;
    int64_t end = std::min(p + K, t.length);
    while (p < t.length) {
        QevGroup g{};
        if (t.At(p) && t.At(p - 1)) {
            if (qevRunPattern(pattern, t.text, start, end, &g) && g.end > g.start) {
                if (Record(out, t, g) != 0)
                    return -1;
                p = L - 1 + g.end;
                start = g.end;
                end = std::min(p + K, t.length);
                continue;
            }
            p += K;
        } else if (t.At(p)) {
            // Byte p is allowed but p - 1 is not, so a run can start at p itself. With K = 4 and p
            // = 10 the next probe is 13, the last byte of 10..13; a full stride would land on 14
            // and miss a run of just four bytes.
            p = p - 1 + K;
        } else {
            p += K;
        }
        // p is already the new probe here. The window reaches M - 1 bytes back from it, but not to
        // before the end of the last match.
        start = std::max(p - (M - 1), start);
        end = std::min(p + K, t.length);
    }
    return 0;
}

// Looks for the last byte of a run of allowed bytes and runs the pattern from B bytes before it to
// A bytes after it.
QEV_ASCII_ENTRY(matchOnePatternType3ByStream)
{
    QEV_ASCII_SETUP;
    if (!qevAnchorLengthsFit(*def, 3, false)) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "search lengths unfit for type 3");
        return -1;
    }
    const int64_t B = def->usReachBefore, A = def->usReachAfter, S = def->usStep;
    if (S >= t.length - 1)
        return 0;
    int64_t lastEnd = 0;
    // The end of the text ends a run too, and a hop never passes a run's
    // end: a run ending at the last byte, or inside a hop, would be lost.
    for (int64_t p = S; p < t.length;) {
        if (!t.At(p)) {
            ++p;
        } else if (t.At(p + 1)) {
            // p sits inside a run. The walk covers at most S + 1 bytes and stops early on the
            // run's last byte, which the next pass then takes as an anchor.
            const int64_t hop = p + 1 + S;
            for (++p; p < hop && t.At(p + 1);)
                ++p;
        } else {
            // With B = 20, A = 5 and a run ending at p = 50, the window is 30 up to, not
            // including, 56.
            const int64_t start = std::max<int64_t>(p - B, lastEnd);
            QevGroup g{};
            if (qevRunPattern(pattern, t.text, start, std::min(p + 1 + A, t.length), &g) && g.end > g.start) {
                if (Record(out, t, g) != 0)
                    return -1;
                // As in the first search: p may come back to this run's end.
                lastEnd = g.end;
                p = g.end + S;
            } else {
                ++p;
            }
        }
    }
    return 0;
}

// Picks the search from uiSearchType. A definition whose lengths do not fit its search type falls
// back to the plain search, where the single entries would return -1.
QEV_ASCII_ENTRY(matchOnePatternByStream)
{
    QEV_ASCII_SETUP;
    const char* name = nullptr;
    int rc = 0;
    if (def->uiSearchType == QEV_SEARCH_LENGTH && qevAnchorLengthsFit(*def, 1, false)) {
        name = "matchOnePatternType1ByStream";
        rc = matchOnePatternType1ByStream(text, length, pattern, def, hitCounts, results, count, capacity, entityIndex);
    } else if (def->uiSearchType == QEV_SEARCH_RUN && qevAnchorLengthsFit(*def, 2, false)) {
        name = "matchOnePatternType2ByStream";
        rc = matchOnePatternType2ByStream(text, length, pattern, def, hitCounts, results, count, capacity, entityIndex);
    } else if (def->uiSearchType == QEV_SEARCH_REACH && qevAnchorLengthsFit(*def, 3, false)) {
        name = "matchOnePatternType3ByStream";
        rc = matchOnePatternType3ByStream(text, length, pattern, def, hitCounts, results, count, capacity, entityIndex);
    } else {
        return PlainWindows(t, pattern, out);
    }
    if (rc != 0) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "%s fail on entity idx %d", name, entityIndex);
        return -1;
    }
    return 0;
}
