// Header-field pair lists: the chain of blocks a host builds for the MIME
// header fields of each part it hands over, and the TAB-separated text
// parser behind it. The blocks are the host records of qx_dedoz.h; the list
// functions have C linkage so that C hosts and tests can drive them.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "qx_dedoz.h"

#ifdef __cplusplus
#include <utility>
#include <vector>

#include "int_common/src/qxString.h"

// One parsed (key, value) pair.
using QxParsedPair = std::pair<cString, cString>;

// Splits text at TABs into alternating keys and values. With single set only
// the first key is taken and its value is the whole rest (TABs included).
// Keys are lower-cased (ASCII); the value of "charset" too, with
// "unicode-1-1-utf-7" written "utf-7". A NULL text gives nothing.
void parseStr2Pairs(const char* text, std::vector<QxParsedPair>& out, bool single);

extern "C" {
#endif

// A zero-filled block; NULL when memory runs out.
tagQxSStr2PairLink* allocStr2PairLink(void);

// Appends the field "name TAB value" with its parameters "k TAB v TAB ...".
// A field text without a TAB changes nothing and gives true. False when
// memory runs out: a field whose texts could not all be copied is taken out
// again (its slot left free); a missing block keeps what was stored before.
bool addStr2Pair(tagQxSStr2PairLink* list, const char* cszField, const char* cszVecSubField);

// Frees the whole chain, blocks and texts. NULL does nothing.
void freeStr2PairLink(tagQxSStr2PairLink* list);

// Level 60 dump of a list and of a parameter chain.
void dump_str_2_pair(const tagQxSStr2PairLink* list);
void dump_a_pair(const tagQxSPairLink* pairs);

// Test seam: the allocator behind every block and text of the lists
// (malloc-like, its blocks released with free; NULL restores malloc).
typedef void* (*QxFnPairAlloc)(size_t size);
void qx_SetPairAllocator(QxFnPairAlloc fn);

#ifdef __cplusplus
}
#endif
