// The UTF-8 family: positions are byte offsets of a normalised text whose
// character info says where each byte's character starts.
#include <algorithm>

#include "qev/src/qevEntityMatch.h"
#include "qev/src/qevMatchRecord.h"

namespace {

// A window is 935 + 89 = 1024 bytes. The overlap is one byte less than kMaxPlainValue, so a value
// of 90 bytes that starts at the last offset of a step, 934, ends at 1024 and still lies whole in
// its window. Change the two constants together.
constexpr int64_t kWindowStep = 935;  // windows overlap by 89 bytes
constexpr int64_t kMaxPlainValue = 90;

struct Utf8Text {
    const uint8_t* text;
    int64_t length;
    const UTF8CharInfo* info;

    // A continuation byte carries the offset of its lead byte, so the two numbers agree only on
    // the first byte of a character.
    bool CharStart(int64_t p) const { return info[p].offset == static_cast<uint32_t>(p); }
    // The character start at or after p (the length past the last one).
    int64_t Forward(int64_t p) const
    {
        // With a 3-byte character at 5-7, Forward(6) gives 8, while Back(6) below gives 5.
        // Positions at or past the length come back unchanged, since they have no info record to
        // read.
        while (p < length && !CharStart(p))
            ++p;
        return p;
    }
    // The start of the character holding p.
    int64_t Back(int64_t p) const { return p < length ? static_cast<int64_t>(info[p].offset) : p; }
};

// Tells whether the character holding a byte belongs to the definition's anchor set. At reads
// info[p] unchecked, so callers keep p within [0, length).
struct Anchors {
    const Utf8Text& t;
    const QevEntityDefinition& d;
    bool At(int64_t p) const
    {
        return isEntityChar(t.text, &t.info[p], d.aSingleByte, d.aLead2, d.aSecond2, d.aLead3, d.aSecond3, d.aThird3) != 0;
    }
};

// The stretch [from, to) with its start moved back and its end forward to a
// character start, never before floor.
bool Run(const Utf8Text& t, const QevPattern* pattern, int64_t from, int64_t to, int64_t floor, QevGroup* g)
{
    // The floor is applied after Back, because moving to a character start could otherwise step
    // into text that an earlier match has used up. Callers pass their lastEnd as the floor.
    from = std::max(t.Back(std::max<int64_t>(from, 0)), floor);
    to = t.Forward(std::min(to, t.length));
    return qevRunPattern(pattern, t.text, from, to, g);
}

// Validates and records a group found by an anchor search.
int Record(const QevMatchOutput& out, const Utf8Text& t, const QevGroup& g)
{
    return qevRecordIfValid(out, t.text, g.start, g.end, qevNoKeywordHits);
}

// An empty text may come without character info; otherwise there must be a record for every byte,
// as the searches index info by byte offset.
bool Usable(const uint8_t* text, int length, const UTF8CharInfo* info, uint32_t infoCount, const QevPattern* pattern,
            const QevMatchOutput& out)
{
    if (length < 0 || (length > 0 && (!info || infoCount < static_cast<uint32_t>(length)))) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "no character info for length %d on entity idx %d", length, out.entityIndex);
        return false;
    }
    return qevMatchArgumentsUsable(text, pattern, out);
}

// The searches test this after Usable in one || expression, so def is dereferenced only once the
// arguments have been accepted.
bool LengthsFit(const QevEntityDefinition& d, int type)
{
    if (qevAnchorLengthsFit(d, type, true))
        return true;
    QEV_LOG_NULL(QEV_LOG_ERROR, "search lengths unfit for type %d", type);
    return false;
}

// Gives the searches below one signature, so that matchOneUTF8PatternByStream can pass its
// arguments straight on. They return 0 when the text has been searched, with or without a hit, and
// -1 on failure.
#define QEV_UTF8_ENTRY(name)                                                                                      \
    int name(const uint8_t* text, int length, const UTF8CharInfo* info, uint32_t infoCount,                      \
             const QevPattern* pattern, const QevEntityDefinition* def, uint32_t* hitCounts,                     \
             EntityRecord** results, int* count, uint32_t* capacity, int entityIndex)

// The search without anchors. Forward is handed over so that window bounds can be moved to a
// character start.
int PlainWindows(const Utf8Text& t, const QevPattern* pattern, const QevMatchOutput& out)
{
    return qevPlainWindows(out, pattern, t.text, t.length, kWindowStep, kMaxPlainValue,
                           [&t](int64_t p) { return t.Forward(p); }, qevNoKeywordHits);
}

}  // namespace

// Finds values of L to M bytes made of anchor characters alone. It probes every L bytes instead of
// each byte: with L = 6 in single-byte text the probes are 5, 11, 17, and any stretch of 6 bytes
// holds one of them.
QEV_UTF8_ENTRY(matchOnePatternUTF8Type1ByStream)
{
    const QevMatchOutput out{def, hitCounts, results, count, capacity, entityIndex, true};
    if (!Usable(text, length, info, infoCount, pattern, out) || !LengthsFit(*def, 1))
        return -1;
    const Utf8Text t{text, length, info};
    const Anchors anchor{t, *def};
    const int64_t L = def->usMinLength, M = def->usMaxLength;
    int64_t lastEnd = 0;
    int64_t p = L - 1;
    if (p < 0 || p >= t.length)
        return 0;
    for (p = t.Forward(p); p < t.length; p = t.Forward(p)) {
        QevGroup g{};
        // The window holds every value of allowed length around p plus a byte of context. With L =
        // 6, M = 10 and p = 11 it is [5, 22), cut at lastEnd and at the end of the text.
        if (anchor.At(p) && Run(t, pattern, std::max(p - L, lastEnd), p + std::min(M + 1, t.length - p), lastEnd, &g) &&
            g.end - g.start >= L && g.end - g.start <= M) {
            bool every = true;
            for (int64_t k = g.start; k < g.end && every; ++k)
                every = anchor.At(k);
            if (every && Record(out, t, g) != 0)
                return -1;
            // The group is used up even when a non-anchor byte kept it from being recorded. The
            // next probe is the last byte of the shortest value that could start at lastEnd.
            lastEnd = g.end;
            p = L - 1 + lastEnd;
        } else {
            p += L;
        }
    }
    return 0;
}

// Finds values that end in a run of at least K anchor bytes. Probing every K bytes meets such a
// run somewhere, and the search then works backwards from the run's last byte r.
QEV_UTF8_ENTRY(matchOnePatternUTF8Type2ByStream)
{
    const QevMatchOutput out{def, hitCounts, results, count, capacity, entityIndex, true};
    if (!Usable(text, length, info, infoCount, pattern, out) || !LengthsFit(*def, 2))
        return -1;
    const Utf8Text t{text, length, info};
    const Anchors anchor{t, *def};
    const int64_t L = def->usMinLength, M = def->usMaxLength, K = def->usRunLength;
    int64_t lastEnd = 0;
    for (int64_t p = t.Forward(std::max<int64_t>(L - 1, 0)); p < t.length; p = t.Forward(p)) {
        if (!anchor.At(p)) {
            p += K;
            continue;
        }
        int64_t r = p;
        while (r + 1 < t.length && anchor.At(r + 1))
            ++r;
        QevGroup g{};
        // The window reaches back M bytes from r and includes one byte after the run, so the
        // pattern can see what follows the value.
        const bool found = Run(t, pattern, std::max(r - M, lastEnd), std::min(r + 2, t.length), lastEnd, &g);
        const int64_t size = g.end - g.start;
        // The value must end exactly where the run ends; this is waived when the run reaches the
        // end of the text.
        if (found && size >= L && size <= M && (g.end == r + 1 || r == t.length - 1)) {
            bool run = true;
            for (int64_t k = r; k > r - K && run; --k)
                run = k >= 0 && anchor.At(k);
            if (run && Record(out, t, g) != 0)
                return -1;
            lastEnd = g.end;
            p = L - 1 + lastEnd;
        } else {
            // Byte r + 1 is known not to be an anchor, so the next run starts at r + 2 at the
            // earliest and its K-th byte is r + K + 1. With r = 20 and K = 4 that is 25.
            p = r + K + 1;
        }
    }
    return 0;
}

// Finds values around an anchor that may stand anywhere inside them, reaching B bytes before it
// and A bytes after it.
QEV_UTF8_ENTRY(matchOnePatternUTF8Type3ByStream)
{
    const QevMatchOutput out{def, hitCounts, results, count, capacity, entityIndex, true};
    if (!Usable(text, length, info, infoCount, pattern, out) || !LengthsFit(*def, 3))
        return -1;
    const Utf8Text t{text, length, info};
    const Anchors anchor{t, *def};
    const int64_t B = def->usReachBefore, A = def->usReachAfter, S = def->usStep;
    int64_t lastEnd = 0;
    // A value met near its start sends p back to that start; the window
    // around it must still reach the value (so lastEnd stays) and records
    // what it finds (so p goes back once only).
    bool reanchored = false;
    for (int64_t p = t.Forward(std::max<int64_t>(S - 1, 0)); p < t.length; p = t.Forward(p)) {
        if (!anchor.At(p)) {
            ++p;
            reanchored = false;
            continue;
        }
        QevGroup g{};
        // One context byte is added on each side: with B = 5, A = 7 and p = 20 the window is [14,
        // 29), cut at lastEnd and at the text's end.
        if (!Run(t, pattern, std::max(p - B - 1, lastEnd), p + 1 + std::min(A + 1, t.length - p - 1), lastEnd, &g) ||
            g.end <= g.start) {
            p += S;
            reanchored = false;
        } else if (p - g.start < S && !reanchored) {
            p = g.start;
            reanchored = true;
        } else {
            reanchored = false;
            if (Record(out, t, g) != 0)
                return -1;
            // The floor moves just past the anchor, not to g.end, so the next window may begin
            // inside the rest of this value.
            lastEnd = p + 1;
            p += S;
        }
    }
    return 0;
}

// Picks the search by the definition's type. Lengths that do not fit the type lead to the plain
// window search here, whereas calling the typed search directly with them fails with -1.
QEV_UTF8_ENTRY(matchOneUTF8PatternByStream)
{
    const QevMatchOutput out{def, hitCounts, results, count, capacity, entityIndex, true};
    if (!Usable(text, length, info, infoCount, pattern, out))
        return -1;
    const char* name = nullptr;
    int rc = 0;
    if (def->uiSearchType == QEV_SEARCH_LENGTH && qevAnchorLengthsFit(*def, 1, true)) {
        name = "matchOnePatternUTF8Type1ByStream";
        rc = matchOnePatternUTF8Type1ByStream(text, length, info, infoCount, pattern, def, hitCounts, results, count,
                                              capacity, entityIndex);
    } else if (def->uiSearchType == QEV_SEARCH_RUN && qevAnchorLengthsFit(*def, 2, true)) {
        name = "matchOnePatternUTF8Type2ByStream";
        rc = matchOnePatternUTF8Type2ByStream(text, length, info, infoCount, pattern, def, hitCounts, results, count,
                                              capacity, entityIndex);
    } else if (def->uiSearchType == QEV_SEARCH_REACH && qevAnchorLengthsFit(*def, 3, true)) {
        name = "matchOnePatternUTF8Type3ByStream";
        rc = matchOnePatternUTF8Type3ByStream(text, length, info, infoCount, pattern, def, hitCounts, results, count,
                                              capacity, entityIndex);
    } else {
        return PlainWindows({text, length, info}, pattern, out);
    }
    if (rc != 0) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "%s fail on entity idx %d", name, entityIndex);
        return -1;
    }
    return 0;
}
