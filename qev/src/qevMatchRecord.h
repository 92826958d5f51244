// What both matcher families share: the caller's result array and the
// recording of a confirmed value. Internal to the entity library.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>

#include "qev/src/qevEntityMatch.h"
#include "qev/src/qevEntityValidation.h"
#include "qev/src/qevLog.h"

struct QevMatchOutput {
    const QevEntityDefinition* def;
    uint32_t* hitCounts;
    EntityRecord** results;
    int* count;
    uint32_t* capacity;
    int entityIndex;
    bool utf8;  // the UTF-8 family records the entity index
};

// The caller's arguments hold together: a definition, an expression, a
// counter for the entity and an array with room above its count.
inline bool qevMatchArgumentsUsable(const void* text, const QevPattern* pattern, const QevMatchOutput& out)
{
    if (!text || !pattern || !out.def || !out.hitCounts || !out.results || !*out.results || !out.count ||
        !out.capacity || out.entityIndex < 0 || *out.count < 0 ||
        static_cast<uint32_t>(*out.count) >= *out.capacity) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "bad arguments on entity idx %d", out.entityIndex);
        return false;
    }
    return true;
}

// The lengths each anchor search needs (type 1-3; the UTF-8 family allows
// M == L). Outside them a search could stand still.
inline bool qevAnchorLengthsFit(const QevEntityDefinition& d, int type, bool utf8)
{
    const int L = d.usMinLength, M = d.usMaxLength, K = d.usRunLength;
    const int B = d.usReachBefore, A = d.usReachAfter, S = d.usStep;
    switch (type) {
    case 1:
        return utf8 ? (L >= 4 && M >= L) : (L >= 5 && M > L);
    case 2:
        return K > 2 && L > K && (utf8 ? M >= L : M > L);
    case 3:
        return S > 2 && B > S && A > B;
    default:
        return false;
    }
}

// Validates text[start, end) and records it when valid. keywordHits(start,
// end) is asked only for a value that is recorded. A valid value too long
// for a record ends the search (only the anchor searches meet one: the plain
// searches take shorter groups only). 0, or -1 when the search must end.
template <class KeywordHits>
int qevRecordIfValid(const QevMatchOutput& out, const uint8_t* text, int64_t start, int64_t end,
                     KeywordHits keywordHits)
{
    const int64_t length = end - start;
    if (length <= 0 || !validateEntityValue(out.def->uiValidatorId, text + start, static_cast<uint32_t>(length)))
        return 0;
    if (length >= QEV_VALUE_SIZE) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "value length %d = (%d - %d) too long on entity idx %d",
                     static_cast<int>(length), static_cast<int>(end), static_cast<int>(start), out.entityIndex);
        return -1;
    }
    EntityRecord& record = (*out.results)[*out.count];
    record.ullEntityId = out.def->ullEntityId;
    record.uiOffset = static_cast<uint32_t>(start);
    record.uiLength = static_cast<uint32_t>(length);
    std::memcpy(record.szValue, text + start, static_cast<size_t>(length));
    record.szValue[length] = '\0';
    record.uiKeywordHits = keywordHits(start, end);
    if (out.utf8)
        record.uiEntityIndex = static_cast<uint32_t>(out.entityIndex);
    ++out.hitCounts[out.entityIndex];
    ++*out.count;
    if (static_cast<uint32_t>(*out.count) >= *out.capacity &&
        resizeEntityRecordArr(out.results, *out.count, out.capacity) != 0) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "resizeEntityRecordArr fail on entity idx %d", out.entityIndex);
        return -1;
    }
    return 0;
}

inline uint32_t qevNoKeywordHits(int64_t, int64_t)
{
    return 0;
}

// The plain window search of both families: windows of 1024 bytes (their
// ends moved by forward), the next one from a value's end or step bytes on
// (forward moves each start too); group 1 of 1 to maxValue bytes counts.
template <class Forward, class KeywordHits>
int qevPlainWindows(const QevMatchOutput& out, const QevPattern* pattern, const uint8_t* text, int64_t length,
                    int64_t step, int64_t maxValue, Forward forward, KeywordHits keywordHits)
{
    int64_t start = 0;
    while (start < length) {
        const int64_t end = forward(std::min<int64_t>(start + 1024, length));
        QevGroup g{};
        const bool found = qevRunPattern(pattern, text, start, end, &g);
        const int64_t size = g.end - g.start;
        if (found && size >= 1 && size <= maxValue) {
            if (qevRecordIfValid(out, text, g.start, g.end, keywordHits) != 0)
                return -1;
            if (g.end <= start)
                break;
            start = g.end;
        } else {
            start += step;
        }
        start = forward(start);
    }
    return 0;
}
