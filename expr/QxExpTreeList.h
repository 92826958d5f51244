// Vectors and sets of parsed expression trees, and the separator texts
// every analysis parses with.
#pragma once

#include <cstdint>

#include "int_common/src/qxString.h"

struct QxExpTree;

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

// Sorts the bytes of text by unsigned value and drops repeats, in place.
char* qx_SortUniqueSeparators(char* text);
// A-Z to a-z in place; other bytes unchanged. NULL accepted.
void qx_StrLowerAscii(char* text);

// The normalised default separators that every analysis adds to its own;
// empty until start-up sets them.
cString qx_GetDefaultSeparators();
void qx_SetDefaultSeparators(const char* separators);
