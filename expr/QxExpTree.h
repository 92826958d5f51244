// Filter expressions: words, phrases, wildcard phrases, raw regular
// expressions, .OCCUR., .NEAR., negation and boolean combination. A parse
// yields a QxExpTree whose nodes the pattern conversion then fills.
#pragma once

#include <cstddef>
#include <cstdint>

// The synonym list of a lexical analysis; only the pattern conversion reads it.
struct QxSynonymList;

// One code space for the scanner's tokens and the tree's node kinds.
enum : uint16_t {
    QX_EXP_WORD = 257,      // leaf
    QX_EXP_STARS = 258,     // leaf: a run of '*'
    QX_EXP_SEQUENCE = 260,  // interior: two parts one after the other
    QX_EXP_OPEN = 261,      // ".(." token, never a node
    QX_EXP_CLOSE = 262,     // ".)." token, never a node
    QX_EXP_REG = 263,
    QX_EXP_WILD = 264,
    QX_EXP_OCCUR = 265,
    QX_EXP_NEAR = 266,
    QX_EXP_NOT = 267,
    QX_EXP_AND = 268,
    QX_EXP_OR = 269,
};

constexpr uint16_t QX_EXP_NONE = 0xFFFF;      // no node
constexpr uint32_t QX_EXP_MAX_NODES = 65535;  // 0xFFFF is taken by QX_EXP_NONE

// Bits of QxExpTreeNode::patternFlags.
enum : uint32_t {
    QX_EXP_FLAG_REG = 0x01,         // operand of .REG.: the pattern is a raw expression
    QX_EXP_FLAG_WORD_START = 0x02,  // match must begin at a word boundary
    QX_EXP_FLAG_WORD_END = 0x04,    // match must end at a word boundary
    QX_EXP_FLAG_TRAILING = 0x10,    // raw expression with trailing context
    QX_EXP_FLAG_NEAR = 0x20,        // operand of .NEAR.
};

struct QxExpTreeNode {
    uint16_t parent;  // QX_EXP_NONE for the root
    uint16_t left;
    uint16_t right;
    uint16_t kind;
    const char* text;  // leaf: NUL-terminated copy in the tree's pool; else NULL
    uint32_t textLength;
    char* pattern;  // malloc'd and owned by the node unless it equals text
    uint32_t patternLength;
    uint32_t patternFlags;
};

struct QxExpTree {
    QxExpTree* next;  // freed along with this tree
    QxExpTreeNode* nodes;
    uint32_t capacity;
    uint32_t count;  // node indexes are 0..count-1 in creation order
    int32_t root;    // -1 until a parse succeeded
    uint8_t caseSensitive;
    char* separatorClass;  // bracket class placed between the words of phrases
    uint32_t separatorClassLength;
    char* textBuffer;  // expression + two NULs, then the token pool
    char* pool;        // next free byte of the pool
};

// Parses one expression and runs the pattern conversion on it. NULL for an
// empty text, a syntax error, no memory, too deep a nesting, more than
// QX_EXP_MAX_NODES nodes or a conversion failure. At most `length` bytes of
// text are read; a NUL ends the expression earlier.
QxExpTree* qx_ExpTree_Parse(const char* text, uint32_t length, const char* separators, uint32_t nearness,
                            uint32_t occurrence, const QxSynonymList* synonyms, uint8_t caseSensitive);

// Frees the tree and every tree chained through next. NULL is accepted.
void qx_ExpTree_Free(QxExpTree* tree);

// "[" + the separators (each of "-[\]^ escaped with a backslash) + "]+";
// malloc'd, NULL when out of memory.
char* qx_ExpTree_MakeSeparatorClass(const char* separators);

// Pattern conversion of a parsed tree; false refuses the tree.
bool qx_Pattern_FromExpTree(QxExpTree* tree, uint32_t nearness, uint32_t occurrence,
                            const QxSynonymList* synonyms);

// ---- Parser internals ------------------------------------------------------

// What the scanner hands the grammar actions: the pool copy of the current
// word or star run.
struct QxExpTreeParseCtx {
    QxExpTree* tree;
    const char* tokenText;
    uint32_t tokenLength;
};

// Appends a node and adopts the given children (QX_EXP_NONE for none);
// returns its index, QX_EXP_NONE when the node cannot be made.
uint16_t qx_ExpTree_NewNode(QxExpTree* tree, uint16_t kind, uint16_t left, uint16_t right, const char* text,
                            uint32_t length);
// Detaches child from its former parent, then makes parent its parent.
void qx_ExpTree_SetParent(QxExpTree* tree, uint16_t child, uint16_t parent);
// Leaf of the current token (kind QX_EXP_WORD or QX_EXP_STARS).
uint16_t qx_ExpTree_LeafAction(QxExpTreeParseCtx* ctx, uint16_t kind);
uint16_t qx_ExpTree_NodeAction(QxExpTreeParseCtx* ctx, uint16_t kind, uint16_t left, uint16_t right);
// False when the sequence after .WILD. begins or ends with a star run.
bool qx_ExpTree_CheckWildOperand(const QxExpTree* tree, uint16_t sequence);
// Copies a token into the pool and makes it the current token.
void qx_ExpTree_CopyToken(QxExpTreeParseCtx* ctx, const char* start, uint32_t length);

// ---- Test seams --------------------------------------------------------------

// Asked before every allocation of a tree or a parse; true makes it fail.
using QxExpTreeAllocFault = bool (*)(size_t bytes);
void qx_ExpTree_SetAllocFault(QxExpTreeAllocFault fault);

// Replaces the pattern conversion that a parse runs (NULL: the real one).
using QxExpTreeConvert = bool (*)(QxExpTree* tree, uint32_t nearness, uint32_t occurrence,
                                  const QxSynonymList* synonyms);
void qx_ExpTree_SetConvertHook(QxExpTreeConvert convert);
