// Entity definitions and result arrays for the matcher tests.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qev/src/qevEntityMatch.h"

// Builds entity definitions for the tests, owns the result array a matcher fills, and runs one
// expression over a text through either the UTF-8 or the ASCII matcher. A definition is zeroed and
// filled before its character tables and anchor flags are derived from it. A run compiles the
// expression for the chosen family, lends the array by address so that the matcher can replace it,
// and hands back the matcher's status; tests then compare the records as offset, value and keyword
// hits.
struct QevFound {
    uint32_t offset;
    std::string value;
    uint32_t keywordHits;
    bool operator==(const QevFound&) const = default;
};

// Plain: any search type outside 2-4.
struct QevSearch {
    uint32_t type = 0;
    uint16_t L = 0, M = 0, K = 0, B = 0, A = 0, S = 0;
};

inline std::unique_ptr<QevEntityDefinition> qevTestEntity(const std::string& expression, uint32_t validator,
                                                           const QevSearch& search, const std::string& charSet)
{
    auto d = std::make_unique<QevEntityDefinition>();
    // Zeroing leaves both keyword counts at 0 and keeps the strings terminated, since each strncpy
    // below stops one byte short of its array.
    std::memset(d.get(), 0, sizeof *d);
    d->ullEntityId = 42;
    std::strncpy(d->szExpression, expression.c_str(), sizeof d->szExpression - 1);
    d->uiValidatorId = validator;
    d->uiSearchType = search.type;
    std::strncpy(d->szCharSet, charSet.c_str(), sizeof d->szCharSet - 1);
    d->usMinLength = search.L;
    d->usMaxLength = search.M;
    d->usRunLength = search.K;
    d->usReachBefore = search.B;
    d->usReachAfter = search.A;
    d->usStep = search.S;
    // Must follow the copies above: the tables come from the set and the search type, the flags
    // from the expression.
    buildEntityCharTables(d.get(), 1);
    initEntityAnchorFlags(d.get(), 1);
    return d;
}

// A caller's result array: malloc'd, capacity above the count.
struct QevResults {
    // Growing may move the block, so read this again after a run instead of keeping a copy.
    EntityRecord* records;
    int count = 0;
    uint32_t capacity;
    // Indexed by entity index, so a run here may use index 0 or 1 and no higher.
    uint32_t hits[2] = {0, 0};
    explicit QevResults(uint32_t cap = 8)
        : records(static_cast<EntityRecord*>(std::calloc(cap, sizeof(EntityRecord)))), capacity(cap)
    {
    }
    ~QevResults() { std::free(records); }
    QevResults(const QevResults&) = delete;
    QevResults& operator=(const QevResults&) = delete;
    std::vector<QevFound> Found() const
    {
        std::vector<QevFound> out;
        for (int i = 0; i < count; ++i)
            out.push_back({records[i].uiOffset, records[i].szValue, records[i].uiKeywordHits});
        return out;
    }
};

struct QevPatternFree {
    void operator()(QevPattern* p) const { qevFreePattern(p); }
};
using QevPatternPtr = std::unique_ptr<QevPattern, QevPatternFree>;

// Runs the UTF-8 family over text as it is (already normalised: the info
// says every byte's character from its lead byte) or the ASCII family.
inline int qevTestRun(bool utf8, const std::string& text, const QevEntityDefinition& def, QevResults& r,
                      int entityIndex = 1)
{
    QevPatternPtr pattern(qevCompilePattern(def.szExpression, utf8));
    // -100 tells a failed compile from the 0 and -1 the tests expect of the matchers.
    if (!pattern)
        return -100;
    if (!utf8)
        return matchOnePatternByStream(text.data(), static_cast<uint32_t>(text.size()), pattern.get(), &def, r.hits,
                                       &r.records, &r.count, &r.capacity, entityIndex);
    std::vector<UTF8CharInfo> info(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Fills one entry per byte: a 2-byte character at 1 puts {1, 2} in entries 1 and 2. The
        // second bound stops a character cut off by the text's end from writing past the vector.
        for (size_t k = 0; k < n && i + k < text.size(); ++k)
            info[i + k] = {static_cast<uint32_t>(i), static_cast<uint8_t>(n)};
        i += n;
    }
    return matchOneUTF8PatternByStream(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
                                       info.data(), static_cast<uint32_t>(info.size()), pattern.get(), &def, r.hits,
                                       &r.records, &r.count, &r.capacity, entityIndex);
}

// Seventeen digits in a row give no match, because whichever 16 are taken, a digit stands beside
// them.
inline const char* const kQevCardExpression = "(?<![0-9])([0-9]{16})(?![0-9])";
