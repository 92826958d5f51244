// Compiled expressions of filter records: one vector of parsed trees per
// lexical analysis, kept in the record until the record is freed.
#pragma once

#include "expr/QxExpTreeList.h"

struct tagQxSLexAnalysis;
struct tagQxSContentFilter;
struct tagQxSAttachmentFilter;
struct tagQxSRivazidiFilter;
struct tagQxSSizeFilter;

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
