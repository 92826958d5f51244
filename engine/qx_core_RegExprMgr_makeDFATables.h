// The two automata of a filter set (case-insensitive over every pattern,
// case-sensitive over the patterns of case-sensitive expressions), the
// pattern ids and flags, and the cache of their tables in a folder.
#pragma once

#include <cstdint>

#include "engine/QxLexer.h"
#include "engine/QxRegExprMgr.h"

// Outcome of the builds, kept by the scan option.
struct _QxDFAScanOption {
    uint32_t m_DfaBuildStatus;  // see below
    int32_t m_iDFAnodeNum;      // node count of the outcome recorded last
};

enum : uint32_t {
    QX_DFA_BUILT = 0,
    QX_DFA_NOT_BUILT = 1,
    QX_DFA_FROM_CACHE = 2,      // a table file existed in the cache folder
    QX_DFA_COMPRESS_FAILED = 3,
    QX_DFA_NODE_LIMIT = 4,      // "ContentFilterMaxDFANodeLimit" reached
};

// 1 when both automata are in their lexers and the manager's ids, views and
// flag table are complete; 0 on any failure.
signed char qx_core_RegExprMgr_makeDFATables(QxRegExprMgr* mgr, QxLexer* cisLexer, QxLexer* csLexer,
                                             _QxDFAScanOption* dfaOption);
