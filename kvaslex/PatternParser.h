// Grammar of one pattern rule: reads tokens from the machine's scanner and
// drives the machine's construction operations.
#pragma once

#include <cstdint>
#include <vector>

class CharClassTable;
class EquivalenceClasses;
class NFA_Machine;
class ReLex;
class StartConditionTable;
class LexSymbolTables;

struct PatternParseContext {
    int32_t currentClass = 0;
    int32_t anyClass = 0;  // the class of ".", made once per machine
    uint32_t anyClassMade = 0;
    uint32_t bolNeeded = 0;
    uint32_t trailingContext = 0;
    uint32_t variableTrailRule = 0;
    uint32_t variableLength = 0;
    int32_t headCount = 0;
    int32_t trailCount = 0;
    int32_t ruleLength = 0;
    uint32_t bothCasesMode = 0;
    uint32_t foldMode = 0;
    ReLex* lexer = nullptr;
    NFA_Machine* machine = nullptr;
    CharClassTable* classes = nullptr;
    EquivalenceClasses* equivalence = nullptr;
    StartConditionTable* startConditions = nullptr;
    LexSymbolTables* symbols = nullptr;
    // Classes whose bracket had an error when first read: reusing their
    // text reports an error again.
    std::vector<uint8_t> faultyClasses;
};

constexpr int32_t kParseAccepted = 0;
constexpr int32_t kParseRecoveryFailed = 1;
constexpr int32_t kParseStackOverflow = 2;
// Grammar symbols the parser may hold at once.
constexpr int32_t kParseStackSize = 200;

// Parses one rule. Success is judged by the scanner's error count, not by
// the result (0 also after error recovery).
int32_t parsePatternRule(PatternParseContext& context);
