// Compiled expressions of filter records: one vector of parsed trees per
// lexical analysis, kept in the record until the record is freed.
#pragma once

#include <cstdint>

#include "int_common/src/qxString.h"

struct QxExpTree;
struct tagQxSLexAnalysis;
struct tagQxSContentFilter;
struct tagQxSAttachmentFilter;
struct tagQxSRivazidiFilter;
struct tagQxSSizeFilter;

// The trees of one analysis, one slot per expression entry in list order;
// NULL for a disabled, missing or blank expression.
struct QxExpTreeVec {
    QxExpTree** trees;
    uint32_t count;
};

// Slot 0: the analysis of a content or attachment filter; slots 1-3: the
// subject, body and file-name analyses of a standard filter.
struct QxExpTreeSet {
    QxExpTreeVec* slots[4];
};

QxExpTreeSet* qx_ExpTreeSet_New();
// Frees the vectors of all four slots, then the set. NULL accepted.
void qx_ExpTreeSet_Free(QxExpTreeSet* set);
QxExpTreeVec* qx_ExpTreeVec_New(uint32_t count);
// Frees every tree, the array and the vector. NULL accepted.
void qx_ExpTreeVec_Free(QxExpTreeVec* vec);

// NULL for no memory or when an enabled non-blank expression does not parse.
QxExpTreeVec* qx_ExpTree_ParseList(const tagQxSLexAnalysis& analysis);

// 0 after storing a new set in the record, -1 for a NULL record or any
// failure, which leaves the record's field unchanged. The old set is not
// freed: a caller that rebuilds frees it after a success.
int qx_fs_BuildContentExpTrees(tagQxSContentFilter* record);
int qx_fs_BuildAttachmentExpTrees(tagQxSAttachmentFilter* record);
int qx_fs_BuildRivazidiExpTrees(tagQxSRivazidiFilter* record);
// Sets the field to NULL; 0.
int qx_fs_BuildSizeExpTrees(tagQxSSizeFilter* record);

// Free the record's set; the field is not cleared.
void qx_fs_FreeContentExpTrees(tagQxSContentFilter* record);
void qx_fs_FreeAttachmentExpTrees(tagQxSAttachmentFilter* record);
void qx_fs_FreeRivazidiExpTrees(tagQxSRivazidiFilter* record);
void qx_fs_FreeSizeExpTrees(tagQxSSizeFilter* record);

// Sorts the bytes of text by unsigned value and drops repeats, in place.
char* qx_SortUniqueSeparators(char* text);
// A-Z to a-z in place; other bytes unchanged. NULL accepted.
void qx_StrLowerAscii(char* text);

// The normalised default separators that every analysis adds to its own;
// empty until start-up sets them.
cString qx_GetDefaultSeparators();
void qx_SetDefaultSeparators(const char* separators);
