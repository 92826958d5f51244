// Entity pattern matchers: an entity's expression run over a text, in plain
// windows or around anchor characters, every group 1 confirmed by the
// entity's validator and appended to a growable result array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qev/src/qevPcre.h"
#include "qev/src/qevUTF8EntityMatch.h"

enum : int {
    QEV_MAX_PREFIX_KEYWORDS = 10,
    QEV_KEYWORD_SIZE = 32,     // at most 31 bytes and the NUL
    QEV_EXPRESSION_SIZE = 1024,
    QEV_CHARSET_SIZE = 64,
    QEV_VALUE_SIZE = 91,       // at most 90 bytes and the NUL
    QEV_RECORD_GROWTH = 1000,
};

// Search types that select an anchor search; any other is a plain window
// search.
enum : uint32_t {
    QEV_SEARCH_LENGTH = 2,  // L, M
    QEV_SEARCH_RUN = 3,     // L, M, K
    QEV_SEARCH_REACH = 4,   // B, A, S
};

struct QevEntityDefinition {
    uint64_t ullEntityId;
    char szExpression[QEV_EXPRESSION_SIZE];
    uint32_t uiValidatorId;
    uint32_t uiSearchType;
    char szCharSet[QEV_CHARSET_SIZE];  // UTF-8 characters a value may hold
    uint16_t usMinLength;              // L
    uint16_t usMaxLength;              // M
    uint16_t usRunLength;              // K
    uint16_t usReachBefore;            // B
    uint16_t usReachAfter;             // A
    uint16_t usStep;                   // S
    // Allowed bytes, by character length and byte position.
    uint8_t aSingleByte[256];
    uint8_t aLead2[256];
    uint8_t aSecond2[256];
    uint8_t aLead3[256];
    uint8_t aSecond3[256];
    uint8_t aThird3[256];
    char szPrefixKeywords[QEV_MAX_PREFIX_KEYWORDS][QEV_KEYWORD_SIZE];
    int32_t iPrefixCount;
    char szSuffixKeywords[QEV_MAX_PREFIX_KEYWORDS][QEV_KEYWORD_SIZE];
    int32_t iSuffixCount;
    uint32_t uiLeftOpen;
    uint32_t uiRightOpen;
};

struct EntityRecord {
    uint64_t ullEntityId;
    uint32_t uiOffset;  // in the text as the caller gave it
    uint32_t uiLength;
    char szValue[QEV_VALUE_SIZE];
    uint32_t uiKeywordHits;
    uint32_t uiEntityIndex;
    // The caller's; the matchers leave them as they are.
    uint64_t ullUser;
    uint32_t uiUser1;
    uint32_t uiUser2;
};

static_assert(offsetof(EntityRecord, uiOffset) == 8 && offsetof(EntityRecord, uiLength) == 12 &&
              offsetof(EntityRecord, szValue) == 16 && offsetof(EntityRecord, uiKeywordHits) == 108 &&
              offsetof(EntityRecord, uiEntityIndex) == 112 && offsetof(EntityRecord, ullUser) == 120 &&
              offsetof(EntityRecord, uiUser2) == 132 && sizeof(EntityRecord) == 136);
static_assert(offsetof(QevEntityDefinition, uiValidatorId) == 1032 && offsetof(QevEntityDefinition, szCharSet) == 1040 &&
              offsetof(QevEntityDefinition, aSingleByte) == 1116 && offsetof(QevEntityDefinition, szPrefixKeywords) == 2652 &&
              offsetof(QevEntityDefinition, uiRightOpen) == 3304 && sizeof(QevEntityDefinition) == 3312);

// Grows the caller's array (malloc'd) by 1000 records. 0, or -4 with the
// array and the capacity as they were.
int resizeEntityRecordArr(EntityRecord** results, int count, uint32_t* capacity);

// Fills the allowed-byte tables of every anchor-search definition from its
// character set.
int buildEntityCharTables(QevEntityDefinition* defs, int n);
// 1 when the character that info describes (text is the whole text) has
// every byte marked in the table for its position.
int isEntityChar(const uint8_t* text, const UTF8CharInfo* info, const uint8_t* singleByte, const uint8_t* lead2,
                 const uint8_t* second2, const uint8_t* lead3, const uint8_t* second3, const uint8_t* third3);
// Every prefix and suffix keyword through normalizeAsciiText4PatternMatch.
int normalizeEntityKeywords(QevEntityDefinition* defs, int n);
// Keeps 0x21-0x7E; any other run after kept text is one blank, none at the
// end.
int normalizeAsciiText4PatternMatch(uint8_t* text, uint32_t* length);
// Whether each expression is anchored at its start (left) and end (right).
void initEntityAnchorFlags(QevEntityDefinition* defs, int n);
// The keyword, ASCII case folded, ending 0 to 8 bytes before matchStart.
int hasPrefixKeyword(const char* keyword, int matchStart, const char* text);
// The keyword starting 0 to 8 bytes after matchEnd, two bytes of text after it.
int hasSuffixKeyword(const char* keyword, int matchEnd, const char* text, int length);

// UTF-8 text normalised by normalizeUTF8Text4PatternMatch2 with its
// character info (one record per byte). The result array needs capacity
// above count on entry. 0, or -1 with what was found before kept.
int matchOneUTF8PatternByStream(const uint8_t* text, int length, const UTF8CharInfo* info, uint32_t infoCount,
                                const QevPattern* pattern, const QevEntityDefinition* def, uint32_t* hitCounts,
                                EntityRecord** results, int* count, uint32_t* capacity, int entityIndex);
int matchOnePatternUTF8Type1ByStream(const uint8_t* text, int length, const UTF8CharInfo* info, uint32_t infoCount,
                                     const QevPattern* pattern, const QevEntityDefinition* def, uint32_t* hitCounts,
                                     EntityRecord** results, int* count, uint32_t* capacity, int entityIndex);
int matchOnePatternUTF8Type2ByStream(const uint8_t* text, int length, const UTF8CharInfo* info, uint32_t infoCount,
                                     const QevPattern* pattern, const QevEntityDefinition* def, uint32_t* hitCounts,
                                     EntityRecord** results, int* count, uint32_t* capacity, int entityIndex);
int matchOnePatternUTF8Type3ByStream(const uint8_t* text, int length, const UTF8CharInfo* info, uint32_t infoCount,
                                     const QevPattern* pattern, const QevEntityDefinition* def, uint32_t* hitCounts,
                                     EntityRecord** results, int* count, uint32_t* capacity, int entityIndex);

// Single-byte text; the plain search also counts keyword hits.
int matchOnePatternByStream(const char* text, uint32_t length, const QevPattern* pattern,
                            const QevEntityDefinition* def, uint32_t* hitCounts, EntityRecord** results, int* count,
                            uint32_t* capacity, int entityIndex);
int matchOnePatternType1ByStream(const char* text, uint32_t length, const QevPattern* pattern,
                                 const QevEntityDefinition* def, uint32_t* hitCounts, EntityRecord** results,
                                 int* count, uint32_t* capacity, int entityIndex);
int matchOnePatternType2ByStream(const char* text, uint32_t length, const QevPattern* pattern,
                                 const QevEntityDefinition* def, uint32_t* hitCounts, EntityRecord** results,
                                 int* count, uint32_t* capacity, int entityIndex);
int matchOnePatternType3ByStream(const char* text, uint32_t length, const QevPattern* pattern,
                                 const QevEntityDefinition* def, uint32_t* hitCounts, EntityRecord** results,
                                 int* count, uint32_t* capacity, int entityIndex);
