// The fast road of a keyword scan: a multi-start automaton derived in
// memory from a DfaTables record. Each of its states is the set of the runs
// that are alive at a position (one run per start offset, as the scan
// section starts DFA_Scan at every offset); where every DFA state reachable
// from the start states has one depth, a run's start is position - depth,
// so one table load per byte yields every report. The reports are handed to
// the callback in the order of the reference road: ascending start and, for
// one start, the order of its run.
//
// It is derived only where it gives the same reports as DFA_Scan driven by
// the scan section (scan-all 0, from every start, no step limit): plain
// keywords, also UTF-8 ones. Sequences with gaps, repeats, rules with a head
// count, a line feed without a class of its own, or a class-0 run at the end
// of the range that reaches a reporting state make the build refuse, with
// the reason. The table file, ".meta" and ".acc" files are not touched.
#pragma once

#include <cstdint>
#include <vector>

#include "kvaslex/DFA_Scan.h"
#include "kvaslex/DfaTables.h"

struct DfaMultiStartReport {
    uint32_t depth;  // bytes from the run's start: the report's length
    uint32_t state;  // DFA state
    uint32_t rule;
};

// Read-only after the build: any number of threads scan with one record.
struct DfaMultiStart {
    uint32_t classes = 0;             // row width: the DFA's meta size
    uint8_t byteClass[256] = {};      // class of each in-range byte, NUL folded in
    uint32_t stateCount = 0;          // states of the derived automaton
    uint32_t firstReporting = 0;      // entries at or above it (premultiplied) report
    uint32_t initial = 0;             // premultiplied state at offset 0 (a line start)
    uint32_t afterByte = 0;           // premultiplied state of a lone start after another byte
    uint32_t maxDepth = 0;            // deepest DFA state reachable
    uint32_t dfaStates = 0;           // DFA states reachable from the starts
    std::vector<uint32_t> next;       // stateCount x classes, premultiplied by classes
    std::vector<uint32_t> reportFrom; // per reporting state (by number - first reporting)
    std::vector<DfaMultiStartReport> reports;  // earliest start first within a state
};

// Per-scan working storage of the caller (one per thread or section).
struct DfaMultiStartScratch {
    struct Pending {
        uint32_t start;
        uint32_t depth;
        uint32_t state;
        uint32_t rule;
    };
    std::vector<uint64_t> hits;  // position << 32 | reporting state number
    std::vector<uint64_t> streamHits[4];
    std::vector<Pending> pending;
};

// True for a report that its consumer ignores when it stands alone (for the
// scan section: a line-end rule whose state has no ids), so that it matters
// only by ending the merge of the reports around it.
using DfaIgnoredReport = bool (*)(uint32_t state, uint32_t rule, void* context);

// Builds the derived automaton; NULL with *reason set when the set is not
// one where it is exact, or when it would pass the state ceiling (or memory
// runs out). The reason is a static text. With `ignored`, such reports are
// left out where no report of the same run comes before them or none after
// them: there they can neither end nor start a merge.
DfaMultiStart* DFA_BuildMultiStart(const DfaTables& tables, const char** reason,
                                   DfaIgnoredReport ignored = nullptr, void* context = nullptr);
void DFA_FreeMultiStart(DfaMultiStart* automaton);

// False for a start whose reports the consumer would all ignore.
using DfaStartFilter = bool (*)(uint32_t start, void* context);

// Every report of the runs from offsets 0 .. length of text[0, length), in
// the order of the reference road, as (state, rule, start, depth, context,
// extra); with keepStart, only those of the starts it keeps. Returns the
// number of reports handed on.
uint64_t DFA_ScanMultiStart(const DfaMultiStart& automaton, const char* text, uint32_t length,
                            DfaMultiStartScratch& scratch, DfaMatchCallback callback, void* context,
                            uint32_t extra, DfaStartFilter keepStart = nullptr, void* keepContext = nullptr);

// True when every token that reports nothing is one byte long and every byte
// starts a token that way or reports: then the reference driver, run from
// each start, moves on to the next start after every token, and a caller
// may leave out starts whose reports it would all ignore.
bool DFA_SilentTokensAreOneByte(const DfaTables& tables);
