// The scan section's loop over the reference driver (DFA_Scan with
// final-only 0 and scan-all 0 from offset 0, again from each result + 1,
// until a result is negative; no step limit) in one call, with the same
// callbacks in the same order, but with shared work on long runs: a run that
// reaches a state at a position where an earlier run was, and from where
// that run went on to its end without passing an accepting state, ends as
// that run ended. So a line without line feeds costs time linear in its
// length plus the reports made, where a `.WILD.` gap or `a.*b` would make
// DFA_Scan run from every start to the end of the line.
#pragma once

#include <cstdint>
#include <cstddef>
#include <vector>

#include "kvaslex/DFA_Scan.h"
#include "kvaslex/DfaTables.h"

// Per-scan working storage of the caller (one per thread or section).
struct DfaSharedScratch {
    struct Outcome {
        int32_t finalState;   // the state the run ended in
        uint32_t finalPos;    // its read position then
        int32_t chainLast;    // last accepting state read at the end of the range, 0 none
        int32_t stateAtEnd;   // the state on reaching the end of the range, 0 never
    };
    struct Step {
        uint32_t position;
        int32_t state;
        bool accepts;
    };
    // position << 32 | state -> outcome, open addressing (0: a free slot;
    // states are above 0).
    struct RestTable {
        std::vector<uint64_t> keys;
        std::vector<uint32_t> values;
        // The slots taken, so that clearing costs what a scan took, not
        // what the longest text grew the table to.
        std::vector<uint32_t> used;
        size_t size() const { return used.size(); }
        void clear();
        const uint32_t* find(uint64_t key) const;
        void insert(uint64_t key, uint32_t value);
        // Keeps the entries at positions from `position` on.
        void keepFrom(uint32_t position);
    };
    RestTable rest;
    std::vector<Outcome> outcomes;
    std::vector<Step> path;
};

// False for a start whose reports the caller would all ignore and whose
// token is known to be followed by the next start (see the scan section).
using DfaSharedStartFilter = bool (*)(uint32_t start, void* context);

// Returns what the last DFA_Scan call of the loop would return (-1).
int32_t DFA_ScanShared(const DfaTables& tables, const char* text, uint32_t length, DfaSharedScratch& scratch,
                       DfaMatchCallback callback, void* context, uint32_t extra,
                       DfaSharedStartFilter keepStart = nullptr, void* keepContext = nullptr);
