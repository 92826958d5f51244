// The synonyms a lexical analysis expands its keywords with.
#pragma once

#include <cstdint>

struct tagQxSSynonymEntry {
    char* szVecName;  // the word
    uint32_t bEnableVecName;  // always 1
    char** items;  // the synonyms, escaped
    int32_t count;
    char* szSynonymExpression;  // alternation of the word and its synonyms
    uint32_t uiSynonymExpressionLength;
};

// The synonym list of a lexical analysis (f_map_wtrSynonyms).
struct QxSynonymList {
    tagQxSSynonymEntry** entries;  // each entry its own block
    int32_t count;
};
