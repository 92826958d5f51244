// Synonyms of content filters and keyword listing: the host lists the
// keywords of an expression, looks them up in the thesaurus, stores the
// chosen synonyms of a word in the filter and reads them back. A stored word
// carries the alternation of its quoted form and its quoted synonyms.
#pragma once

#include <cstddef>

#include "int_common/src/qxString.h"

struct tagQxSFilterOption;
struct tagQxSSynonymEntry;

// synonyms: one TAB-separated text. False for anything but a content filter,
// an empty word or no synonyms; a failure leaves the filter as it was.
bool qx_fs_AddSynonymToContentFilterOption(tagQxSFilterOption* holder, const char* word, const char* synonyms);
// The count of the word's stored synonyms; *out gets them (escaped, as
// stored) TAB-joined in a malloc'd block, NULL when the result is 0.
int qx_fs_QuerySynonymFromContentFilterOption(tagQxSFilterOption* holder, const char* word, char** out);
// The count of the thesaurus synonyms of word in the dictionary folder;
// *out as above.
int qx_fs_QuerySynonym(const char* word, char** out, const char* dictionaryFolder);
// The count of the keywords of an expression, operator words left out; *out
// gets them TAB-joined (the empty text when only operator words were found).
int qx_fs_ParseExpTokens(char* expression, char** out);
// The operator words of the expression language, compared with case.
bool qx_fs_IsExpOperator(const cString& token);

// Fills a zero-filled entry; false (the entry left zero) when the text holds
// no synonym or memory runs out.
bool qx_fs_BuildSynonymEntry(tagQxSSynonymEntry* entry, const char* word, const char* synonyms);
// Adds the synonyms not stored yet; false (the entry unchanged) when the text
// holds none or memory runs out.
bool qx_fs_MergeSynonyms(tagQxSSynonymEntry* entry, const char* synonyms);
// Doubles backslashes, then puts a backslash before each double quote.
void qx_fs_EscapeQuotes(cString& text);

// Test seam: the allocator of every block made here (malloc-like, released
// with free; NULL restores malloc).
using QxFnSynonymAlloc = void* (*)(size_t size);
void qx_fs_SetSynonymAllocator(QxFnSynonymAlloc fn);
