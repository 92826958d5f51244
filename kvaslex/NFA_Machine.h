// Non-deterministic automaton of one pass: every pattern becomes one rule,
// built from numbered states by Thompson-style fragment operations. A
// fragment is named by its entry state; its states are the contiguous range
// firstState..lastState and it ends in finalState.
//
// Rules of a finished machine: 1 line feed, 2 carriage return, 3 CR LF, the
// caller's patterns from 4 on, then "{ALLC}" (any byte but line feed) and
// the default rule (every byte), so a scan has a rule for every byte.
#pragma once

#include <cstdint>
#include <cstdio>

class CharClassTable;
class EquivalenceClasses;
class LexSymbolTables;
class ReLex;
struct PatternParseContext;

// Entry machines of the start conditions (numbered from 1). The machine has
// one condition: its entries are epsilon states 1 (anywhere) and 2 (line
// start, where rules anchored with "^" apply too).
class StartConditionTable {
public:
    StartConditionTable();
    ~StartConditionTable();
    StartConditionTable(const StartConditionTable&) = delete;
    StartConditionTable& operator=(const StartConditionTable&) = delete;

    // Number of the new condition; -1 when the arrays cannot grow.
    int32_t add(int32_t normalEntry, int32_t lineStartEntry, uint32_t exclusive);

    uint32_t count() const { return count_; }
    int32_t& normalEntry(uint32_t sc) { return normal_[sc]; }
    int32_t& lineStartEntry(uint32_t sc) { return lineStart_[sc]; }
    int32_t normalEntry(uint32_t sc) const { return normal_[sc]; }
    int32_t lineStartEntry(uint32_t sc) const { return lineStart_[sc]; }
    uint32_t isExclusive(uint32_t sc) const { return exclusive_[sc]; }

private:
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    int32_t* normal_ = nullptr;
    int32_t* lineStart_ = nullptr;
    uint32_t* exclusive_ = nullptr;
    uint32_t* end_ = nullptr;
};

class NFA_Machine {
public:
    // Transition symbols: 0-255 a byte, -c the character class c, 257 epsilon.
    static constexpr int32_t kEpsilon = 257;
    static constexpr uint8_t kNormalState = 1;
    static constexpr uint8_t kTrailingState = 2;  // made after a "/"
    static constexpr uint8_t kNormalRule = 0;
    static constexpr uint8_t kVariableTrailRule = 1;
    // A machine never reaches this many states.
    static constexpr uint32_t kStateLimit = 31999999;
    // Nor does one pattern make more than this many (matching the DFA
    // build's ceiling), so a huge repeat count cannot take the memory.
    static constexpr uint32_t kPatternStateLimit = 1000000;

    // (1, 0) for the case-insensitive pass, (0, 0) for the case-sensitive
    // pass and for validation.
    // initialStates: the state arrays made at once (they grow as needed);
    // a validation of one expression needs few.
    NFA_Machine(uint32_t foldMode, uint32_t bothCasesMode, uint32_t initialStates = kDefaultInitialStates);
    static constexpr uint32_t kDefaultInitialStates = 2000;
    ~NFA_Machine();
    NFA_Machine(const NFA_Machine&) = delete;
    NFA_Machine& operator=(const NFA_Machine&) = delete;

    // False when the constructor could not allocate; nothing else works then.
    bool isValid() const { return ready_ != 0; }

    // Number of the rule made from text, 0 when text is null or empty, the
    // pattern had errors (it may still use a number), memory ran out or the
    // machine is finished.
    uint32_t addPattern(const char* text, uint32_t caseFlag);
    // Adds "{ALLC}" and the default rule and numbers the equivalence classes.
    // 1 when every pattern was read; 0 otherwise (the machine stays usable
    // unless classesFit() is false).
    uint32_t finish();
    // State listing on stderr (or out).
    void dump() const;
    void dump(FILE* out) const;

    // --- construction operations; machines by entry state, 0 = none ---
    int32_t makeState(int32_t symbol);
    void addTransition(int32_t from, int32_t to);
    int32_t linkMachines(int32_t first, int32_t last);
    int32_t makeBranch(int32_t first, int32_t second);
    int32_t makeOr(int32_t first, int32_t second);
    int32_t makeOptional(int32_t m);
    int32_t makePositiveClosure(int32_t m);
    int32_t makeClosure(int32_t m);
    int32_t duplicateMachine(int32_t m);
    int32_t copySingle(int32_t m, int32_t n);
    // high -1: no upper bound.
    int32_t makeRepeat(int32_t m, int32_t low, int32_t high);
    int32_t addAccept(int32_t m, int32_t number);
    int32_t finishRule(int32_t m, int32_t number, uint32_t variable, int32_t head, int32_t trail);
    // Next rule number; 0 above 8191 (the rule is made all the same).
    uint32_t newRule();
    void markBeginningAsNormal(int32_t m);
    void setCurrentStateKind(uint8_t kind) { currentKind_ = kind; }
    uint8_t currentStateKind() const { return currentKind_; }

    // --- what the DFA build reads (states 1..stateCount, rules 1..ruleCount) ---
    uint32_t stateCount() const { return stateCount_; }
    int32_t transitionSymbol(int32_t s) const { return symbol_[s]; }
    // Writable: the closure marks a state by making its transition1 negative.
    int32_t& transition1(int32_t s) { return trans1_[s]; }
    int32_t transition1(int32_t s) const { return trans1_[s]; }
    int32_t transition2(int32_t s) const { return trans2_[s]; }
    int32_t acceptNumber(int32_t s) const { return accept_[s]; }
    int32_t firstState(int32_t s) const { return first_[s]; }
    int32_t lastState(int32_t s) const { return last_[s]; }
    int32_t finalState(int32_t s) const { return final_[s]; }
    uint32_t ruleOfState(int32_t s) const { return ruleOfState_[s]; }
    uint8_t stateKind(int32_t s) const { return kind_[s]; }

    uint32_t ruleCount() const { return ruleCount_; }
    uint8_t ruleKind(uint32_t r) const { return ruleKind_[r]; }
    // Set to 1 by the DFA build when r is the accepted rule of some state.
    uint32_t& ruleReached(uint32_t r) { return ruleReached_[r]; }
    uint32_t headCount(uint32_t r) const { return headCount_[r]; }
    uint32_t trailCount(uint32_t r) const { return trailCount_[r]; }
    uint32_t variableTrailingRules() const { return variableTrailingRules_; }
    uint32_t defaultRule() const { return defaultRule_; }
    uint32_t failedPatterns() const { return failedPatterns_; }
    uint32_t foldMode() const { return foldMode_; }
    uint32_t bothCasesMode() const { return bothCasesMode_; }
    bool isFinished() const { return finished_; }
    // False when finish met 256 or more equivalence classes (they do not fit
    // the byte-wide class tables): no automaton may be built from the machine.
    bool classesFit() const { return classesFit_; }

    CharClassTable& charClasses() { return *charClasses_; }
    const CharClassTable& charClasses() const { return *charClasses_; }
    EquivalenceClasses& equivalenceClasses() { return *equivalence_; }
    const EquivalenceClasses& equivalenceClasses() const { return *equivalence_; }
    StartConditionTable& startConditions() { return *startConditions_; }
    const StartConditionTable& startConditions() const { return *startConditions_; }
    LexSymbolTables& symbolTables() { return *symbols_; }
    ReLex& lexer() { return *lexer_; }
    const ReLex& lexer() const { return *lexer_; }

    // Tests only: a lower state limit than kStateLimit, to reach the path
    // where makeState fails.
    void setStateLimitForTest(uint32_t limit) { stateLimit_ = limit; }

private:
    bool growStates();
    bool growRules();
    void reportFault();
    // An epsilon state without transitions: a fragment can end there.
    bool isOpenEpsilon(int32_t s) const;
    // False, with "too many states" reported, when copies more copies of m
    // would take the pattern past kPatternStateLimit.
    bool repeatFits(int32_t m, uint64_t copies);
    uint32_t readPattern(const char* text, uint32_t caseFlag);

    uint32_t foldMode_;
    uint32_t bothCasesMode_;
    uint32_t initialStates_;
    uint32_t ready_ = 0;
    bool finished_ = false;
    bool classesFit_ = true;
    bool inPattern_ = false;
    bool machineFault_ = false;  // makeState failed outside any pattern

    int32_t* first_ = nullptr;
    int32_t* last_ = nullptr;
    int32_t* final_ = nullptr;
    int32_t* symbol_ = nullptr;
    int32_t* trans1_ = nullptr;
    int32_t* trans2_ = nullptr;
    int32_t* accept_ = nullptr;
    uint32_t* ruleOfState_ = nullptr;
    uint8_t* kind_ = nullptr;

    uint8_t* ruleKind_ = nullptr;
    uint32_t* ruleReached_ = nullptr;
    uint32_t* headCount_ = nullptr;
    uint32_t* trailCount_ = nullptr;

    CharClassTable* charClasses_ = nullptr;
    EquivalenceClasses* equivalence_ = nullptr;
    LexSymbolTables* symbols_ = nullptr;
    StartConditionTable* startConditions_ = nullptr;
    ReLex* lexer_ = nullptr;
    PatternParseContext* context_ = nullptr;

    uint32_t stateCapacity_ = 0;
    uint32_t ruleCapacity_ = 0;
    uint32_t stateCount_ = 0;
    uint32_t ruleCount_ = 0;
    uint32_t stateLimit_ = kStateLimit;
    uint32_t patternFirstState_ = 0;  // states before the pattern being read
    uint32_t variableTrailingRules_ = 0;
    uint8_t currentKind_ = kNormalState;
    uint32_t defaultRule_ = 0;
    uint32_t failedPatterns_ = 0;
};
