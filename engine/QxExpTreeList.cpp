/*
 * Turns the expression texts of filter records into parsed trees and releases them again. A build
 * function pairs the record's analyses with slots, BuildSet parses each one through
 * qx_ExpTree_ParseList, and the set reaches the record only when all of them succeed. Each parse
 * joins the default separators, shared state behind a mutex, with the analysis's own, so the
 * defaults have to be set before records are built; changing them later does not rebuild existing
 * sets.
 */
#include "engine/QxExpTreeList.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/QxExpTree.h"
#include "settings/qx_fs_Alloc.h"
#include "settings/qx_fs_FilterStruc.h"

namespace {

std::mutex g_defaultLock;
std::string g_defaultSeparators;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Parses the analyses into the given slots of a new set, in order, and
// stores the set in the record's field; the field is untouched on failure.
int BuildSet(QxExpTreeSet*& field, const tagQxSLexAnalysis* const* analyses, const int* slots, int n)
{
    QxExpTreeSet* set = qx_ExpTreeSet_New();
    if (!set)
        return -1;
    for (int i = 0; i < n; ++i) {
        set->slots[slots[i]] = qx_ExpTree_ParseList(*analyses[i]);
        if (!set->slots[slots[i]]) {
            // Slots not reached yet are still NULL, so freeing the partial set releases just the
            // vectors parsed so far.
            qx_ExpTreeSet_Free(set);
            return -1;
        }
    }
    field = set;
    return 0;
}

}  // namespace

cString qx_GetDefaultSeparators()
{
    std::lock_guard<std::mutex> lock(g_defaultLock);
    // The return value is built before the lock is released, so another thread cannot replace the
    // string while its characters are being read.
    return cString(g_defaultSeparators.c_str());
}

void qx_SetDefaultSeparators(const char* separators)
{
    std::lock_guard<std::mutex> lock(g_defaultLock);
    // A NULL clears the defaults; std::string must not be assigned a null pointer.
    g_defaultSeparators = separators ? separators : "";
}

QxExpTreeSet* qx_ExpTreeSet_New()
{
    // The slots have to start as NULL, because a filter fills only some of them and
    // qx_ExpTreeSet_Free walks all four.
    return static_cast<QxExpTreeSet*>(qx_fs_Calloc(1, sizeof(QxExpTreeSet)));
}

void qx_ExpTreeSet_Free(QxExpTreeSet* set)
{
    if (!set)
        return;
    for (QxExpTreeVec* vec : set->slots)
        qx_ExpTreeVec_Free(vec);
    std::free(set);
}

QxExpTreeVec* qx_ExpTreeVec_New(uint32_t count)
{
    auto* vec = static_cast<QxExpTreeVec*>(qx_fs_Calloc(1, sizeof(QxExpTreeVec)));
    if (!vec)
        return nullptr;
    // With a count of 0 no array is allocated and trees stays NULL, which is a valid empty vector
    // and not a failure.
    if (count > 0) {
        vec->trees = static_cast<QxExpTree**>(qx_fs_Calloc(count, sizeof(QxExpTree*)));
        if (!vec->trees) {
            std::free(vec);
            return nullptr;
        }
    }
    vec->count = count;
    return vec;
}

void qx_ExpTreeVec_Free(QxExpTreeVec* vec)
{
    if (!vec)
        return;
    if (vec->trees) {
        // Entries can be NULL here, for skipped expressions or after a parse that stopped early,
        // and are passed on as they are.
        for (uint32_t i = 0; i < vec->count; ++i)
            qx_ExpTree_Free(vec->trees[i]);
        std::free(vec->trees);
    }
    std::free(vec);
}

QxExpTreeVec* qx_ExpTree_ParseList(const tagQxSLexAnalysis& analysis)
{
    const tagQxSExpressionList& list = analysis.f_vecExpression;
    // A negative count or a missing array is treated as an empty list; casting -1 directly would
    // ask for 4294967295 slots.
    const uint32_t count = list.count > 0 && list.entries ? static_cast<uint32_t>(list.count) : 0;
    QxExpTreeVec* vec = qx_ExpTreeVec_New(count);
    if (!vec)
        return nullptr;

    char* separators = nullptr;
    try {
        cString all = qx_GetDefaultSeparators();
        if (analysis.wtrSeparator)
            all += analysis.wtrSeparator;
        // The sort below works in place, so it needs a writable copy of the joined text. If this
        // fails or the joining throws, separators stays NULL and one check covers both.
        separators = qx_fs_Strndup(all.data, static_cast<size_t>(all.length));
    } catch (...) {
        // A separator text too long for the inline buffer and no memory for it.
    }
    if (!separators) {
        qx_ExpTreeVec_Free(vec);
        return nullptr;
    }
    // Defaults ",;" joined with an analysis's own ";|" become ",;|".
    qx_SortUniqueSeparators(separators);

    for (uint32_t i = 0; i < count; ++i) {
        const tagQxSExpression& e = list.entries[i];
        const char* text = e.op_wtrExpression;
        // Skipping leaves the slot NULL without shifting the others: with three entries and the
        // second disabled, the trees land in slots 0 and 2.
        if (!e.bEnable || !text || !*text)
            continue;
        // Only leading blanks are dropped; "  a b " is parsed as "a b " with length 4.
        while (IsBlank(*text))
            ++text;
        if (!*text)
            continue;
        vec->trees[i] = qx_ExpTree_Parse(text, static_cast<uint32_t>(std::strlen(text)), separators,
                                         analysis.uiNearness, analysis.uiOccurrence,
                                         e.bEnableSynonym ? &analysis.f_map_wtrSynonyms : nullptr,
                                         e.bCaseSensitive ? 1 : 0);
        // One expression that does not parse fails the whole list, so the trees built before it
        // are freed as well.
        if (!vec->trees[i]) {
            std::free(separators);
            qx_ExpTreeVec_Free(vec);
            return nullptr;
        }
    }
    std::free(separators);
    return vec;
}

int qx_fs_BuildContentExpTrees(tagQxSContentFilter* record)
{
    if (!record)
        return -1;
    const tagQxSLexAnalysis* analyses[] = {&record->fLexAnalysis};
    const int slots[] = {0};
    return BuildSet(record->pExpTreeSet, analyses, slots, 1);
}

int qx_fs_BuildAttachmentExpTrees(tagQxSAttachmentFilter* record)
{
    if (!record)
        return -1;
    const tagQxSLexAnalysis* analyses[] = {&record->fLexAnalysis};
    const int slots[] = {0};
    return BuildSet(record->pExpTreeSet, analyses, slots, 1);
}

int qx_fs_BuildRivazidiExpTrees(tagQxSRivazidiFilter* record)
{
    if (!record)
        return -1;
    const tagQxSLexAnalysis* analyses[] = {&record->fSubjectAnalysis, &record->fContentAnalysis,
                                           &record->fAttachAnalysis};
    // Matched by index with the analyses above; slot 0 stays NULL for this filter type.
    const int slots[] = {1, 2, 3};
    return BuildSet(record->pExpTreeSet, analyses, slots, 3);
}

int qx_fs_BuildSizeExpTrees(tagQxSSizeFilter* record)
{
    if (record)
        record->pExpTreeSet = nullptr;
    return 0;
}

// As the field keeps its pointer, a set may be freed just once unless a new one is built in
// between.
void qx_fs_FreeContentExpTrees(tagQxSContentFilter* record)
{
    if (record)
        qx_ExpTreeSet_Free(record->pExpTreeSet);
}

void qx_fs_FreeAttachmentExpTrees(tagQxSAttachmentFilter* record)
{
    if (record)
        qx_ExpTreeSet_Free(record->pExpTreeSet);
}

void qx_fs_FreeRivazidiExpTrees(tagQxSRivazidiFilter* record)
{
    if (record)
        qx_ExpTreeSet_Free(record->pExpTreeSet);
}

void qx_fs_FreeSizeExpTrees(tagQxSSizeFilter*) {}

// Marks each byte value that occurs, then writes the marked values back in ascending order, so
// "b,a,b" becomes ",ab". The result cannot outgrow the input, since every value written occurred
// at least once.
char* qx_SortUniqueSeparators(char* text)
{
    if (!text)
        return nullptr;
    bool seen[256] = {};
    // These bounds limit the second loop to values that occur. For an empty text they stay 256 and
    // -1, the loop does not run and only the terminator is written.
    int low = 256, high = -1;
    // Read as unsigned so that bytes from 0x80 up index the table from 128 to 255 and not below
    // zero.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        seen[*p] = true;
        if (*p < low)
            low = *p;
        if (*p > high)
            high = *p;
    }
    char* out = text;
    for (int c = low; c <= high; ++c)
        if (seen[c])
            *out++ = static_cast<char>(c);
    *out = '\0';
    return text;
}

void qx_StrLowerAscii(char* text)
{
    if (!text)
        return;
    // Bytes of multi-byte UTF-8 characters lie outside A-Z, so they pass through intact and the
    // length never changes.
    for (char* p = text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
}
