// The pattern manager of a filter set: every tree node that carries a
// pattern, the pattern id under which scans report its hits, and per id the
// flag word that tells the scan how to accept a hit.
#pragma once

#include <cstdint>

#include "expr/QxExpTree.h"

struct QxPatternRecord {
    uint32_t id;     // cis rule, or cis highId + cs rule for case-sensitive trees
    uint32_t cisId;  // rule in the case-insensitive automaton
    QxExpTree* tree;
    QxExpTreeNode* node;
    // Keyword order key, made by the keyword sort: the text as the automaton
    // folds it and, with ICU loaded, as UTF-16 for its full folding.
    const char* foldKey;
    const char16_t* icuKey;
};

struct QxRegExprMgr {
    uint8_t ownsSelf;
    QxPatternRecord* records;
    uint32_t capacity;
    uint32_t count;
    QxPatternRecord** views;  // 3 x count: keyword, id and node views
    uint32_t* flags;          // per pattern id, largest id + 1 words
    void* keyBlock;           // storage of the sort keys
};

// What the pattern collection hands over for one node.
struct QxRegExprEntry {
    QxExpTree* tree;
    QxExpTreeNode* node;
};

// Pattern flag bits beyond the node's own.
enum : uint32_t {
    QX_PATTERN_FLAG_EOL = 0x08,
    QX_PATTERN_FLAG_CASE_SENSITIVE = 1u << 30,
    QX_PATTERN_FLAG_CASE_INSENSITIVE = 1u << 31,
};

QxRegExprMgr* qx_core_RegExprMgr_init(QxRegExprMgr* mgr);
bool qx_core_RegExprMgr_addEntry(QxRegExprMgr* mgr, const QxRegExprEntry* entry);
bool qx_core_RegExprMgr_addPattern(QxRegExprMgr* mgr, QxExpTree* tree, QxExpTreeNode* node);
// Fill one third of the views (which must exist) and sort it. The keyword
// sort makes the keys first: false when memory for them runs out.
bool qx_core_RegExprMgr_sortByKeyword(QxRegExprMgr* mgr);
void qx_core_RegExprMgr_sortById(QxRegExprMgr* mgr);
void qx_core_RegExprMgr_sortByNode(QxRegExprMgr* mgr);
QxPatternRecord* qx_core_RegExprMgr_findByNode(const QxRegExprMgr* mgr, const QxExpTreeNode* node);
uint32_t qx_core_RegExprMgr_getPatternId(const QxRegExprMgr* mgr, const QxExpTreeNode* node);
uint32_t qx_core_RegExprMgr_maxPatternId(const QxRegExprMgr* mgr);
uint32_t qx_core_RegExprMgr_mergeFlags(uint32_t current, uint32_t nodeFlags, uint8_t caseSensitive);
void qx_core_RegExprMgr_free(QxRegExprMgr* mgr);

// Keyword order of two records with keys: +-2 different texts as the
// automaton folds them; for equal ones 0 both case-insensitive, -1/+1 the
// first/second case-insensitive and the other case-sensitive, and for two
// case-sensitive ones the sign of their byte comparison.
int compareKeyword(const QxPatternRecord* previous, const QxPatternRecord* current);
int compareById(const QxPatternRecord* a, const QxPatternRecord* b);
int compareByNode(const QxPatternRecord* a, const QxPatternRecord* b);
