// Lexer patterns of filter expressions: phrase and raw-expression
// conversion into the run-time lexer generator's syntax, the scanning
// helpers that walk that syntax, and the case and multibyte rewrites made
// before a pattern enters an automaton.
#pragma once

#include <cstdint>

#include "expr/QxExpTree.h"
#include "expr/QxTextBuf.h"

// ---- Scanning helpers --------------------------------------------------------

// Length of the class name ("[:alpha:]" ...) at `at`, 0 when none is there.
int qx_Pattern_PosixClassLength(const char* at);
// 0 at NUL, 1 for a byte below 0x80, 2 or 3 for a valid two- or three-byte
// sequence (code point stored), -1 for anything else.
int qx_Pattern_DecodeUtf8(const char* at, uint32_t* codePoint);
// From "[" through the closing "]" (a "]" right after "[" or "[^" belongs to
// the class; class names and escapes are skipped), or up to the NUL when
// unclosed; -1 when `at` is not "[".
int qx_Pattern_BracketLength(const char* at);
// From a double quote through the closing one (escapes skipped), or up to the
// NUL when unclosed; -1 when `at` is not a double quote.
int qx_Pattern_QuotedLength(const char* at);
// Length of the C escape whose backslash is at `at` (octal of up to three
// digits, x with up to two alphanumerics, a b f n r t v or a backslash),
// 0 when the escape is of another kind.
int qx_Pattern_EscapeLength(const char* at);
// The byte that the escape whose backslash is at `at` stands for, read as
// the lexer generator reads it, never at or past `end`: octal of up to
// three digits, x with up to two hex digits, a control letter (a b f n r t
// v), or the escaped byte itself; -1 for a class escape (d D s S w W).
// `length` gets the escape's size.
int qx_Pattern_EscapeByte(const char* at, const char* end, uint32_t* length);
// The position after `delimiter`, honouring escapes and, for "]", class
// names; the limit or the NUL position when it does not come.
const char* qx_Pattern_SkipTo(const char* from, const char* limit, char delimiter);

// ---- Conversion of parsed trees ------------------------------------------------

// qx_Pattern_FromExpTree is declared with the tree (expr/QxExpTree.h).
bool qx_Pattern_FromPhrase(QxExpTree* tree, uint16_t node, const QxSynonymList* synonyms);
// Appends the plain (quoted, or the synonym alternation) form of a word.
bool qx_Pattern_QuoteKeyword(const QxExpTreeNode* leaf, QxTextBuf* buf, const QxSynonymList* synonyms);
// Appends the form of a word inside .WILD.: star runs become ".*".
bool qx_Pattern_WildKeyword(const QxExpTreeNode* leaf, QxTextBuf* buf);
// Converts a NUL-terminated raw expression; sets or clears 0x02, 0x04, 0x10.
bool qx_Pattern_FromRegExpr(const char* text, QxTextBuf* buf, uint32_t* flags);
// Adds back, for each negated class, the other case of the letters it names
// in one case only. 1 done, -1 failed.
int qx_Pattern_WidenNegatedClasses(QxTextBuf* out, const char* text);
// Rewrites bracket classes holding multibyte characters as alternations.
// Bytes needed including the NUL, 0 when nothing needs expanding, -1 when the
// text cannot be expanded. Writes only when `out` has the capacity.
int expandFullWidthCharClass(const char* text, uint32_t length, char* out, uint32_t capacity);
// Tries every stored pattern of the tree in a throw-away NFA.
bool qx_Pattern_ValidateTree(const QxExpTree* tree);

// The synonym list's prepared alternation for `word` (byte-equal), or false.
bool qx_Pattern_FindSynonym(const QxSynonymList* synonyms, const char* word, uint32_t length,
                            const char** pattern, uint32_t* patternLength);

// ---- Case and multibyte rewrites ---------------------------------------------------

// 1 with the rewritten pattern appended to out, -1 on failure.
int qx_Pattern_CaseInsensitive(QxTextBuf* out, const char* pattern);
int qx_Pattern_CaseSensitive(QxTextBuf* out, const char* pattern);
// Bytes consumed when a rewrite was appended, 0 when the class stays as
// written, -1 on failure. mode 0 case-insensitive, 1 case-sensitive.
int qx_Pattern_SplitBracket(QxTextBuf* out, const char* at, const char** end, int mode);
int qx_Pattern_CaseQuoted(QxTextBuf* out, const char* at, const char** end);
// Writes "(upper|lower)" (three forms for title-case digraphs) into text:
// the character's length, 0 when it needs none, -1 on error.
int qx_Pattern_CaseAlternation(char* text, int size, const char* at, const char** next);
