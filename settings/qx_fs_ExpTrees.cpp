/*
 * Parses the expression lists of filter records into trees and stores them in the record's tree
 * set. A build function pairs the lexical analyses of its record with the set slots they belong
 * to; BuildSet then makes the set and has qx_ExpTree_ParseList produce one vector per analysis.
 * The set reaches the record only after every vector has parsed, so a failure part way leaves the
 * record as it was. Size records carry no trees.
 */
#include "settings/qx_fs_ExpTrees.h"

#include <cstdlib>
#include <cstring>

#include "expr/QxExpTree.h"
#include "expr/qx_fs_Alloc.h"
#include "settings/qx_fs_FilterStruc.h"

namespace {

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
        // slots[i] is the place in the set and i the place in the argument arrays; the two differ
        // for Rivazidi records, where analysis 0 goes to slot 1.
        set->slots[slots[i]] = qx_ExpTree_ParseList(*analyses[i]);
        if (!set->slots[slots[i]]) {
            qx_ExpTreeSet_Free(set);
            return -1;
        }
    }
    field = set;
    return 0;
}

}  // namespace

// Tree i belongs to list row i: a disabled or blank row is skipped without closing the gap, so an
// index into the vector also finds the expression's weight and flags.
QxExpTreeVec* qx_ExpTree_ParseList(const tagQxSLexAnalysis& analysis)
{
    const tagQxSExpressionList& list = analysis.f_vecExpression;
    // A negative count or a missing array is treated as an empty list, which gives an empty vector
    // and not a failure.
    const uint32_t count = list.count > 0 && list.entries ? static_cast<uint32_t>(list.count) : 0;
    QxExpTreeVec* vec = qx_ExpTreeVec_New(count);
    if (!vec)
        return nullptr;

    char* separators = nullptr;
    try {
        cString all = qx_GetDefaultSeparators();
        if (analysis.wtrSeparator)
            all += analysis.wtrSeparator;
        separators = qx_fs_Strndup(all.data, static_cast<size_t>(all.length));
    } catch (...) {
        // A separator text too long for the inline buffer and no memory for it.
    }
    if (!separators) {
        qx_ExpTreeVec_Free(vec);
        return nullptr;
    }
    // Prepared once, before the loop, so that every expression of the list is split by the same
    // separator text.
    qx_SortUniqueSeparators(separators);

    for (uint32_t i = 0; i < count; ++i) {
        const tagQxSExpression& e = list.entries[i];
        const char* text = e.op_wtrExpression;
        if (!e.bEnable || !text || !*text)
            continue;
        // Only leading blanks are dropped: "  a b " is parsed as "a b " with length 4.
        while (IsBlank(*text))
            ++text;
        if (!*text)
            continue;
        vec->trees[i] = qx_ExpTree_Parse(text, static_cast<uint32_t>(std::strlen(text)), separators,
                                         analysis.uiNearness, analysis.uiOccurrence,
                                         e.bEnableSynonym ? &analysis.f_map_wtrSynonyms : nullptr,
                                         e.bCaseSensitive ? 1 : 0);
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
    // Subject, content and attachment trees go to slots 1 to 3; slot 0 is the one used by content
    // and attachment filters.
    const int slots[] = {1, 2, 3};
    return BuildSet(record->pExpTreeSet, analyses, slots, 3);
}

int qx_fs_BuildSizeExpTrees(tagQxSSizeFilter* record)
{
    if (record)
        record->pExpTreeSet = nullptr;
    return 0;
}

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
