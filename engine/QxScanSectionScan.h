// Scanning one text field of a message into the hit lists of its scan
// section: the case-insensitive automaton over the field, the boundary,
// end-of-line, overlap, longest-match and limit rules of each pattern id,
// and the case-sensitive confirmation over the span of a hit.
#pragma once

#include <cstdint>

#include "engine/QxScanSection.h"

struct DfaTables;

// The context the matcher hands the match callbacks, one per automaton run.
struct QxPendingMatch {
    uint32_t state;
    uint32_t rule;
    uint32_t offset;
    uint32_t length;
    QxScanSection* section;
    int32_t headerIndex;
    uint8_t pending;  // set once a report was kept
};

// Result of a scan stopped by the matcher's step limit.
constexpr int32_t QX_SCAN_STEP_LIMIT = 4891;

// Result of a text longer than one window that cannot be scanned in
// windows with the hits of one pass: the set has a match of unbounded
// length, a silent token longer than a byte, a match longer than the window
// allows, or a step limit below its longest match. Nothing is recorded.
constexpr int32_t QX_SCAN_NOT_WINDOWED = -3;

// Texts longer than this are scanned in windows of this many bytes
// (0x7FFFFFFE by default, below the matcher's range); tests set a few
// bytes. 0 restores the default. Set before any scan runs.
void qx_core_ScanSection_setWindowForTest(uint32_t bytes);
uint32_t qx_core_ScanSection_window();

// Scans one field. -1 for a NULL section, buffer or compiled set, or a
// separator index that is not one of the set's; QX_SCAN_STEP_LIMIT when the
// matcher stopped at its step limit (the hits recorded so far stay);
// QX_SCAN_NOT_WINDOWED; 0 otherwise. A text longer than the window is
// scanned window by window on the reference driver, each window starting
// one byte before the next start to try and overlapping the next by at least
// the longest match + 1, with offsets of the whole text; a start whose run
// could reach a window's end is tried again in the next, so every hit is
// recorded once and the lists are those of one pass.
int32_t qx_core_ScanSection_scan(QxScanSection* section, const char* buffer, uint32_t length,
                                 signed char singleByteCharset, uint32_t separatorIndex, signed char headerField,
                                 int headerIndex, bool notSupported);

// A fresh pending match of the section: 0xFFFFFFFF in state, rule, offset
// and length, header index 0, nothing pending.
void initPendingMatch(QxPendingMatch* match, QxScanSection* section);

// Match callbacks (context: the pending match, extra: the header index).
int _onCaseInsensitiveMatch(uint32_t state, uint32_t rule, uint32_t offset, uint32_t length, void* context,
                            uint32_t extra);
int _onCaseSensitiveMatch(uint32_t state, uint32_t rule, uint32_t offset, uint32_t length, void* context,
                          uint32_t extra);

// Recording of a hit: 0 handled (recorded, rewritten or skipped by a rule),
// -2 not a hit, -1 failure (bad id, no memory, no case flag).
int32_t _addMatchInfo_All(uint32_t patternId, uint32_t offset, uint32_t length, QxScanSection* section,
                          int32_t headerIndex);
int32_t _addMatchInfo_CaseSensitive(uint32_t rule, uint32_t offset, uint32_t length, QxScanSection* section,
                                    int32_t headerIndex);

// Strict UTF-8 decoding for the word tests: one, two and three-byte forms;
// anything else (a stray continuation byte, a four-byte form, a sequence cut
// by end) is code point 0 with length 1. Reads nothing at or past end.
uint32_t _decodeUtf8Char(const char* at, const char* end, uint32_t* length);
// 0 word character, 1 separator, 2 a character of 256 or above (a word of
// its own). The position just past the buffer is a separator.
int _isSeparatorChar(const char* at, uint32_t* length, const QxScanSection* section);
// The same, with characters of 256 or above as word characters.
int _isSeparatorCharSingleByte(const char* at, uint32_t* length, const QxScanSection* section);

// A new record (NULL when memory runs out) and the rewrite of one (false for
// NULL); both run the word-index walk for ".NEAR." operands (flag 0x20).
MatchInfo* _createMatchInfo(uint32_t flags, QxScanSection* section, uint32_t offset, uint32_t length,
                            int32_t headerIndex, uint32_t boundary);
bool _replaceMatchInfo(MatchInfo* record, uint32_t flags, QxScanSection* section, uint32_t offset, uint32_t length,
                       int32_t headerIndex, uint32_t boundary);
// Records from head on up to the first of another header index.
int32_t countMatchInfoOfHeader(const MatchInfo* head, int32_t headerIndex);

// Diagnostic aid: the compressed tables on standard output.
void dumpDfaTables(const DfaTables* tables);
