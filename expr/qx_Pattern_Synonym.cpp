/*
 * Finds the first synonym entry whose name equals the word byte for byte, case included, and lends
 * out pointers to its expression without copying.
 */
#include <cstring>

#include "expr/qx_Pattern.h"
#include "expr/QxSynonymList.h"

bool qx_Pattern_FindSynonym(const QxSynonymList* synonyms, const char* word, uint32_t length,
                            const char** pattern, uint32_t* patternLength)
{
    if (!synonyms || !synonyms->entries || !word)
        return false;
    for (int32_t i = 0; i < synonyms->count; ++i) {
        const tagQxSSynonymEntry* e = synonyms->entries[i];
        if (!e || !e->szVecName || !e->szSynonymExpression)
            continue;
        // Equal lengths come first, so memcmp stays inside both strings and word needs no NUL.
        if (std::strlen(e->szVecName) == length && std::memcmp(e->szVecName, word, length) == 0) {
            *pattern = e->szSynonymExpression;
            *patternLength = e->uiSynonymExpressionLength;
            return true;
        }
    }
    return false;
}
