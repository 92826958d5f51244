// Test helpers for the automaton: compile patterns into tables, run the scan
// section's loop, and small hand-made tables.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kvaslex/DFA_Machine.h"
#include "kvaslex/DfaTables.h"

struct DfaHit {
    uint32_t offset, length, rule;
    auto operator<=>(const DfaHit&) const = default;
};

// Patterns compiled the way the DFA build does it: one NFA machine, every
// pattern added with case flag 1, finished, built, compressed.
struct CompiledPatterns {
    CompiledPatterns() = default;
    CompiledPatterns(const CompiledPatterns&) = delete;
    CompiledPatterns& operator=(const CompiledPatterns&) = delete;
    ~CompiledPatterns() { DFA_FreeTables(&tables); }

    DfaTables tables{};
    std::vector<uint32_t> rules;                               // per pattern, 0 refused
    std::map<uint32_t, std::vector<int32_t>> acceptSets;       // per accepting DFA state
    DfaBuildResult result{};
    int32_t built = 0;
    int32_t compressed = 0;
};

// True when every pattern was taken, the build and the compression worked.
bool compilePatterns(const std::vector<std::string>& patterns, uint32_t foldMode,
                     CompiledPatterns& out);

struct DfaRawHit {
    uint32_t offset, length, rule, state;
};

// The scan section's loop: DFA_Scan from p, again from the result + 1, until
// the result is negative. Returns every report and stores the last result
// (-1, or -2 for the step limit).
std::vector<DfaRawHit> dfaScanLoop(const DfaTables& tables, std::string_view text,
                                   int32_t* lastResult = nullptr);

// Distinct keyword hits (rules 4 to ruleCount - 2), a state's kept accept set
// standing for all the rules it accepts. A report whose rule is not the
// lowest of its state's set comes out as rule 0, so that a comparison fails.
std::vector<DfaHit> expandHits(const std::vector<DfaRawHit>& raw, const CompiledPatterns& compiled);

// A dense table set written by hand: every state owns a full row. rows[s][c]
// is the target of state s on class c (1..classes; 0 none); accept[s] its rule.
struct HandDfa {
    uint32_t classes = 0;
    uint8_t byteClass[256] = {};  // entry 0: the class of an in-range NUL
    uint32_t ruleCount = 0;
    std::vector<int32_t> accept;              // index 0 unused; state 3 gets ruleCount + 1
    std::vector<std::vector<int32_t>> rows;   // index 0 unused
    std::vector<uint32_t> headCount;          // per rule, may be shorter
};
// Allocates the arrays with malloc, to be freed with DFA_FreeTables.
DfaTables makeDenseTables(const HandDfa& hand);

// Scratch folder for one test (created), under QX_TEST_TMP.
std::string kvaslexScratchDir(const std::string& name);
