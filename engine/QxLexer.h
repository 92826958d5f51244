// One compiled automaton of a filter set with the range of pattern ids it
// serves and, for states that accept several patterns at once, their ids.
#pragma once

#include <cstdint>

#include "kvaslex/DfaTables.h"

struct QxAcceptRecord {
    uint32_t state;  // DFA state number
    uint32_t* ids;   // rule numbers within lowId..highId, ended by 0
};

struct QxLexer {
    DfaTables tables;
    int32_t lowId;   // first user rule of the automaton
    int32_t highId;  // last user rule
    QxAcceptRecord** records;  // ascending states; NULL until the first
    uint32_t capacity;
    uint32_t count;
};

QxLexer* qx_core_Lexer_alloc();
// Accept-set callback of the DFA build (context: the lexer). Sets of fewer
// than two rules are not kept.
int qx_core_Lexer_acceptCallback(uint32_t state, const int32_t* rules, uint32_t count, void* lexer);
// Rules are used from index 1. 0, or -1 when memory runs out.
int qx_core_Lexer_addAcceptRecord(QxLexer* lexer, uint32_t state, const int32_t* rules, uint32_t count);
// The state's 0-terminated id list, NULL when it has none.
const uint32_t* qx_core_Lexer_findExtraPatterns(const QxLexer* lexer, uint32_t state);
int compareAcceptState(const QxAcceptRecord* a, const QxAcceptRecord* b);
void qx_core_Lexer_free(QxLexer* lexer);
// Drops the accept records, keeping the lexer and its tables.
void qx_core_Lexer_clearAcceptRecords(QxLexer* lexer);

// The accept records beside a cached table file: u32 count, then per record
// u32 state, u32 id count and the ids, little-endian. The writer replaces
// the file whole (temporary name, then rename): 1, or 0 on any failure with
// no file left behind.
int32_t qx_core_Lexer_writeAcceptFile(const QxLexer* lexer, const char* path);
// Reads the records of a file written for `tables` into the lexer (whose
// records must be empty): 1 when every record is sound (states ascending,
// each a state of the tables, ids naming rules of the tables); 0 otherwise,
// the lexer then left without records.
int32_t qx_core_Lexer_readAcceptFile(QxLexer* lexer, const char* path, const DfaTables& tables);
