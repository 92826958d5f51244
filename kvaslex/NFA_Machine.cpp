/*
 * Builds one nondeterministic automaton out of many patterns, then closes it with a default rule.
 * A machine is a number, that of its start state, and first_, last_ and final_ at that index give
 * its state range and its end; 0 means no machine, and most operations pass it through.
 * readPattern feeds a pattern to the parser, which gets this object through the context, and the
 * construction operations join small machines into larger ones. Faults are collected along the way
 * instead of stopping the work, and finish turns them into its result.
 */
#include "kvaslex/NFA_Machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "kvaslex/ArrayGrowth.h"
#include "kvaslex/CharClassTable.h"
#include "kvaslex/EquivalenceClasses.h"
#include "kvaslex/LexSymbolTables.h"
#include "kvaslex/PatternParser.h"
#include "kvaslex/PatternText.h"
#include "kvaslex/ReLex.h"

using kvaslex::growArrays;

namespace {

constexpr uint32_t kStateGrowth = 1000;
constexpr uint32_t kRuleGrowth = 100;
constexpr uint32_t kRuleNumberLimit = 8191;
constexpr uint32_t kConditionsInitial = 5;
constexpr uint32_t kConditionsGrowth = 20;
constexpr uint32_t kMaxClasses = 255;  // class numbers are stored in bytes

struct Definition {
    const char* name;
    const char* text;
};

constexpr Definition kDefinitions[] = {
    {"D", "[0-9]"},
    {"L", "[A-Za-z]"},
    {"SP", "[(),;\\.\\\\<>@\\[\\]:]"},
    {"NUMBER", "[0-9]+"},
    {"WORD", "[A-Za-z]+"},
    {"CR", "\\r"},
    {"LF", "\\n"},
    {"LWSP", "[ \\t]"},
    {"CRLF", "(\\r\\n)"},
    {"WSP", "[ \\t\\f]+"},
    {"ALLC", "."},
};

}  // namespace

// ---------------------------------------------------------------------------

StartConditionTable::StartConditionTable()
{
    growArrays(capacity_, kConditionsInitial, normal_, lineStart_, exclusive_, end_);
}

StartConditionTable::~StartConditionTable()
{
    kvaslex::freeArrays(normal_, lineStart_, exclusive_, end_);
}

int32_t StartConditionTable::add(int32_t normalEntry, int32_t lineStartEntry, uint32_t exclusive)
{
    // Conditions are numbered from 1, so a capacity of 5 holds four of them and the fifth makes
    // the arrays grow.
    if (count_ + 1 >= capacity_ &&
        !growArrays(capacity_, capacity_ + kConditionsGrowth, normal_, lineStart_, exclusive_, end_))
        return -1;
    const uint32_t sc = ++count_;
    normal_[sc] = normalEntry;
    lineStart_[sc] = lineStartEntry;
    exclusive_[sc] = exclusive;
    end_[sc] = 0;
    return static_cast<int32_t>(sc);
}

// ---------------------------------------------------------------------------

NFA_Machine::NFA_Machine(uint32_t foldMode, uint32_t bothCasesMode, uint32_t initialStates)
    : foldMode_(foldMode), bothCasesMode_(bothCasesMode), initialStates_(initialStates < 8 ? 8 : initialStates)
{
    // Each early return below skips the line that sets ready_, without which addPattern and finish
    // refuse to work.
    lexer_ = new (std::nothrow) ReLex;
    if (!lexer_)
        return;
    if (!growStates() || !growRules())
        return;
    charClasses_ = new (std::nothrow) CharClassTable;
    equivalence_ = new (std::nothrow) EquivalenceClasses(256);
    symbols_ = new (std::nothrow) LexSymbolTables;
    startConditions_ = new (std::nothrow) StartConditionTable;
    if (!charClasses_ || !equivalence_ || !equivalence_->isValid() || !symbols_ || !startConditions_)
        return;
    lexer_->setTables(symbols_, charClasses_);
    lexer_->setBothCasesMode(bothCasesMode);
    const int32_t normal = makeState(kEpsilon);
    const int32_t lineStart = makeState(kEpsilon);
    if (!normal || !lineStart || startConditions_->add(normal, lineStart, 0) < 0)
        return;
    // The definitions have to be in place before the line-break patterns below, which refer to
    // them by name.
    for (const Definition& d : kDefinitions)
        if (!symbols_->defineName(d.name, d.text))
            return;
    context_ = new (std::nothrow) PatternParseContext;
    if (!context_)
        return;
    context_->bothCasesMode = bothCasesMode;
    context_->foldMode = foldMode;
    context_->lexer = lexer_;
    context_->machine = this;
    context_->classes = charClasses_;
    context_->equivalence = equivalence_;
    context_->startConditions = startConditions_;
    context_->symbols = symbols_;
    // These go through readPattern because addPattern turns everything away until ready_ is set.
    for (const char* lineBreak : {"{LF}", "{CR}", "{CRLF}"})
        if (readPattern(lineBreak, 1) == 0)
            return;
    ready_ = 1;
}

NFA_Machine::~NFA_Machine()
{
    kvaslex::freeArrays(first_, last_, final_, symbol_, trans1_, trans2_, accept_, ruleOfState_, kind_);
    kvaslex::freeArrays(ruleKind_, ruleReached_, headCount_, trailCount_);
    delete context_;
    delete charClasses_;
    delete equivalence_;
    delete symbols_;
    delete startConditions_;
    delete lexer_;
}

bool NFA_Machine::growStates()
{
    // By half again, at least kStateGrowth: many patterns make one machine
    // of many states, which steps of a fixed size would copy again and again.
    const uint64_t step = std::max<uint64_t>(kStateGrowth, stateCapacity_ / 2);
    // A capacity of 600 grows by 1000 to 1600, one of 4000 by half to 6000. The sum is taken in 64
    // bits and capped before it is narrowed.
    const uint32_t grown = stateCapacity_ == 0 ? initialStates_
                                               : static_cast<uint32_t>(std::min<uint64_t>(stateCapacity_ + step, kStateLimit + 1ull));
    return growArrays(stateCapacity_, grown, first_, last_, final_, symbol_, trans1_, trans2_, accept_, ruleOfState_,
                      kind_);
}

bool NFA_Machine::growRules()
{
    return growArrays(ruleCapacity_, ruleCapacity_ + kRuleGrowth, ruleKind_, ruleReached_, headCount_, trailCount_);
}

void NFA_Machine::reportFault()
{
    // Inside a pattern the fault goes to the lexer's error count, which fails that pattern;
    // outside one it can only be kept for the result of finish.
    if (inPattern_)
        lexer_->reportError(relex_error::kTooManyStates);
    else
        machineFault_ = true;
}

uint32_t NFA_Machine::readPattern(const char* text, uint32_t caseFlag)
{
    const size_t length = std::strlen(text);
    if (length > (UINT32_MAX - 2) / 8)
        return 0;
    // Eight bytes for each input byte, plus the newline and the terminator: 5 characters take 42
    // bytes. The length limit above keeps this from wrapping.
    const uint32_t size = uint32_t(length) * 8 + 2;
    char* escaped = static_cast<char*>(std::malloc(size));
    if (!escaped)
        return 0;
    const int32_t n = escapePatternText(text, uint32_t(length), escaped, size - 1);
    if (n < 0) {
        std::free(escaped);
        return 0;
    }
    escaped[n] = '\n';
    escaped[n + 1] = '\0';
    lexer_->setInput(escaped, caseFlag);
    inPattern_ = true;
    // makeState measures the pattern's own state limit from here, so one huge pattern is stopped
    // whatever the machine already holds.
    patternFirstState_ = stateCount_;
    bool outOfMemory = false;
    try {
        parsePatternRule(*context_);
    } catch (const std::bad_alloc&) {
        // Caught here so that the steps below still run: the flag is reset, the lexer restarted
        // and the buffer freed.
        outOfMemory = true;
    }
    inPattern_ = false;
    lexer_->restart();
    std::free(escaped);
    if (outOfMemory || lexer_->errorCount() != 0) {
        // The states a failed pattern has made are not taken back; the count makes finish return 0
        // instead.
        ++failedPatterns_;
        return 0;
    }
    return ruleCount_;
}

uint32_t NFA_Machine::addPattern(const char* text, uint32_t caseFlag)
{
    if (!ready_ || finished_ || !text || !*text)
        return 0;
    return readPattern(text, caseFlag);
}

uint32_t NFA_Machine::finish()
{
    if (!ready_ || finished_)
        return 0;
    readPattern("{ALLC}", 1);
    currentKind_ = kNormalState;
    const uint32_t before = ruleCount_;
    newRule();
    // newRule also returns 0 for a rule that exists but has a number above kRuleNumberLimit, so
    // success is read from the count.
    if (ruleCount_ == before)
        machineFault_ = true;
    const int32_t cls = charClasses_->newClass();
    int32_t m = 0;
    if (cls > 0) {
        // No members, negated: every byte.
        charClasses_->negate(cls);
        m = makeState(-cls);
    } else {
        machineFault_ = true;
    }
    defaultRule_ = ruleCount_;
    // If the machine could not be made, m stays 0 here and the branches below leave the entries as
    // they are.
    m = finishRule(m, static_cast<int32_t>(defaultRule_), 0, 0, 0);
    for (uint32_t sc = 1; sc <= startConditions_->count(); ++sc)
        if (!startConditions_->isExclusive(sc))
            startConditions_->normalEntry(sc) = makeBranch(startConditions_->normalEntry(sc), m);
    // Numbering has to wait until every pattern has made its splits, and the character classes can
    // be rewritten only once the numbers exist.
    const uint32_t classes = equivalence_->numberClasses();
    // 256 classes (every byte and NUL apart) do not fit the byte-wide
    // tables; cutting them down would merge classes silently.
    classesFit_ = classes >= 1 && classes <= kMaxClasses;
    if (classesFit_)
        charClasses_->toEquivalenceClasses(*equivalence_);
    if (charClasses_->outOfMemory() || equivalence_->outOfMemory())
        machineFault_ = true;
    finished_ = true;
    return failedPatterns_ == 0 && !machineFault_ && classesFit_ ? 1 : 0;
}

void NFA_Machine::dump() const
{
    dump(stderr);
}

void NFA_Machine::dump(FILE* out) const
{
    std::fprintf(out, "<<=== NFA Machine dump ===>\n");
    for (uint32_t s = 1; s <= stateCount_; ++s) {
        std::fprintf(out, "NFA state # %4d\t", int(s));
        std::fprintf(out, "%3d:  %4d, %4d", int(symbol_[s]), int(trans1_[s]), int(trans2_[s]));
        if (accept_[s] != 0)
            std::fprintf(out, "  [%d]", int(accept_[s]));
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "<<=== Finish NFA Machine dump ===>\n\n");
}

// --- construction operations ----------------------------------------------

int32_t NFA_Machine::makeState(int32_t symbol)
{
    const uint32_t s = stateCount_ + 1;
    if (s >= stateLimit_ || s >= kStateLimit || (inPattern_ && s - patternFirstState_ > kPatternStateLimit) ||
        (s >= stateCapacity_ && !growStates())) {
        reportFault();
        return 0;
    }
    stateCount_ = s;
    // A new state is a machine by itself: start, end and whole range. When machines are joined,
    // only the values at the start state of the result are kept up to date.
    first_[s] = last_[s] = final_[s] = static_cast<int32_t>(s);
    symbol_[s] = symbol;
    trans1_[s] = trans2_[s] = 0;
    accept_[s] = 0;
    ruleOfState_[s] = ruleCount_;
    kind_[s] = currentKind_;
    // Symbol 0 is the NUL byte, which the byte alphabet holds as 256. Character classes come in as
    // negative numbers and are not split here.
    if (symbol >= 0 && symbol <= 255)
        equivalence_->addSingleChar(symbol == 0 ? 256 : uint32_t(symbol));
    return static_cast<int32_t>(s);
}

void NFA_Machine::addTransition(int32_t from, int32_t to)
{
    if (from <= 0)
        return;
    // An ordinary state has room for one transition, an epsilon state for two. A further one is
    // dropped, so callers must pass a state with a free slot; a target of 0 changes nothing.
    if (trans1_[from] == 0)
        trans1_[from] = to;
    else if (symbol_[from] == kEpsilon && trans2_[from] == 0)
        trans2_[from] = to;
}

int32_t NFA_Machine::linkMachines(int32_t first, int32_t last)
{
    if (first == 0)
        return last;
    if (last == 0)
        return first;
    // The end of the first machine leads to the start of the second, and the result keeps the
    // first one's number. Ranges 5-7 and 10-12 become 5-12, which duplicateMachine relies on.
    addTransition(final_[first], last);
    final_[first] = final_[last];
    if (last_[last] > last_[first])
        last_[first] = last_[last];
    if (first_[last] < first_[first])
        first_[first] = first_[last];
    return first;
}

bool NFA_Machine::isOpenEpsilon(int32_t s) const
{
    return symbol_[s] == kEpsilon && trans1_[s] == 0 && trans2_[s] == 0;
}

int32_t NFA_Machine::makeBranch(int32_t first, int32_t second)
{
    if (first == 0)
        return second;
    if (second == 0)
        return first;
    const int32_t eps = makeState(kEpsilon);
    if (eps == 0)
        return first;
    // Unlike makeOr this leaves the ends apart, so each branch keeps its own accept number, and it
    // does not widen the range of the new state.
    addTransition(eps, first);
    addTransition(eps, second);
    return eps;
}

int32_t NFA_Machine::makeOr(int32_t first, int32_t second)
{
    if (first == 0)
        return second;
    if (second == 0)
        return first;
    // The operands' ranges are joined below, so the result's range holds
    // both even when second was made before first.
    const int32_t lowest = first_[first] < first_[second] ? first_[first] : first_[second];
    const int32_t highest = last_[first] > last_[second] ? last_[first] : last_[second];
    // An accepting end cannot serve as the join, or the other operand would accept with its number
    // too.
    auto isOpenEnd = [this](int32_t s) { return isOpenEpsilon(s) && accept_[s] == 0; };
    const int32_t entry = makeState(kEpsilon);
    if (entry == 0)
        return first;
    int32_t m = linkMachines(entry, first);
    addTransition(m, second);
    int32_t join;
    if (isOpenEnd(final_[m])) {
        join = final_[m];
        addTransition(final_[second], join);
    } else if (isOpenEnd(final_[second])) {
        join = final_[second];
        addTransition(final_[m], join);
    } else {
        // For a|b with a = 5 and b = 6 the entry is 7 and neither end is an epsilon state. State 8
        // is added, 5 and 6 both lead to it, and the result is machine 7 with range 5-8.
        m = linkMachines(m, makeState(kEpsilon));
        join = final_[m];
        addTransition(final_[second], join);
    }
    final_[m] = join;
    if (lowest < first_[m])
        first_[m] = lowest;
    if (highest > last_[m])
        last_[m] = highest;
    return m;
}

int32_t NFA_Machine::makeOptional(int32_t m)
{
    if (m == 0)
        return 0;
    // The bypass added below must land on a state that reads nothing and leads nowhere yet.
    if (!isOpenEpsilon(final_[m]))
        m = linkMachines(m, makeState(kEpsilon));
    m = linkMachines(makeState(kEpsilon), m);
    addTransition(m, final_[m]);
    return m;
}

int32_t NFA_Machine::makePositiveClosure(int32_t m)
{
    if (m == 0)
        return 0;
    // An open end uses its first slot for the way back and keeps the second for whatever is linked
    // behind it.
    if (isOpenEpsilon(final_[m])) {
        addTransition(final_[m], m);
        return m;
    }
    const int32_t eps = makeState(kEpsilon);
    addTransition(eps, m);
    return linkMachines(m, eps);
}

int32_t NFA_Machine::makeClosure(int32_t m)
{
    // For a single state 5, the closure adds 6 with the way back to 5. The end 6 is then no longer
    // open, so 7 is linked behind it, and the new start 8 leads to 5 and, as the bypass, to 7.
    return makeOptional(makePositiveClosure(m));
}

int32_t NFA_Machine::duplicateMachine(int32_t m)
{
    if (m == 0)
        return 0;
    const int32_t from = first_[m];
    const int32_t to = last_[m];
    int32_t copyStart = 0;
    for (int32_t s = from; s <= to; ++s) {
        const int32_t c = makeState(symbol_[s]);
        if (c == 0)
            return 0;
        if (copyStart == 0)
            copyStart = c;
        // Copies are numbered in the order of the originals, so one shift fits every transition.
        // Copying 5-8 when 20 states exist gives 21-24 with shift 16, and 7 -> 6 becomes 23 -> 22.
        // This needs all of the machine's states and targets to lie in its range.
        const int32_t shift = copyStart - from;
        accept_[c] = accept_[s];
        // 0 means no transition and must not be shifted into a state number.
        if (trans1_[s] != 0)
            trans1_[c] = trans1_[s] + shift;
        if (symbol_[s] == kEpsilon && trans2_[s] != 0)
            trans2_[c] = trans2_[s] + shift;
    }
    if (copyStart == 0)
        return 0;
    const int32_t shift = copyStart - from;
    const int32_t copy = m + shift;
    first_[copy] = first_[m] + shift;
    last_[copy] = last_[m] + shift;
    final_[copy] = final_[m] + shift;
    return copy;
}

bool NFA_Machine::repeatFits(int32_t m, uint64_t copies)
{
    if (!inPattern_)
        return true;
    // A copy brings its own states and at most two epsilon states to link it.
    const uint64_t size = uint64_t(last_[m] - first_[m] + 1) + 2;
    const uint64_t used = stateCount_ - patternFirstState_;
    // Checked before any copy is made: 100 copies of a 3-state machine count as 500 states. The
    // fault is reported here, so callers just return 0.
    if (copies * size + used <= kPatternStateLimit)
        return true;
    reportFault();
    return false;
}

int32_t NFA_Machine::copySingle(int32_t m, int32_t n)
{
    if (m != 0 && n > 0 && !repeatFits(m, uint64_t(n)))
        return 0;
    // Starting from an epsilon state gives a machine that reads nothing when n is 0, as for a
    // lower bound of 1 in makeRepeat.
    int32_t copy = makeState(kEpsilon);
    for (int32_t i = 0; i < n && copy != 0; ++i) {
        const int32_t d = duplicateMachine(m);
        if (d == 0)
            break;  // out of states: the error is counted already
        copy = linkMachines(copy, d);
    }
    return copy;
}

int32_t NFA_Machine::makeRepeat(int32_t m, int32_t low, int32_t high)
{
    if (m == 0 || !repeatFits(m, uint64_t(high == -1 ? low : high)))
        return 0;
    // m itself is the first copy, so low must be at least 1. All duplicates are taken before m is
    // linked below, since linking changes its end and range.
    const int32_t base = copySingle(m, low - 1);
    int32_t tail;
    if (high == -1) {
        tail = makeClosure(duplicateMachine(m));
    } else {
        tail = makeState(kEpsilon);
        for (int32_t i = low; i < high && tail != 0; ++i) {
            const int32_t d = duplicateMachine(m);
            if (d == 0)
                break;
            // Each round wraps the former tail in a new optional copy. For x{2,4} there is one
            // base copy and two rounds, which gives xx(x(x)?)?.
            tail = makeOptional(linkMachines(d, tail));
        }
    }
    return linkMachines(linkMachines(m, base), tail);
}

int32_t NFA_Machine::addAccept(int32_t m, int32_t number)
{
    if (m == 0)
        return 0;
    const int32_t fin = final_[m];
    // The number belongs on a state reached after the last symbol was read, so an end that reads a
    // symbol gets an epsilon state behind it.
    if (symbol_[fin] == kEpsilon) {
        accept_[fin] = number;
        return m;
    }
    const int32_t eps = makeState(kEpsilon);
    if (eps == 0)
        return m;
    accept_[eps] = number;
    return linkMachines(m, eps);
}

int32_t NFA_Machine::finishRule(int32_t m, int32_t number, uint32_t variable, int32_t head, int32_t trail)
{
    m = addAccept(m, number);
    // The kind and counts go to the newest rule, so newRule must have run first. A variable rule
    // keeps the zero counts set there.
    const uint32_t r = ruleCount_;
    if (variable) {
        ruleKind_[r] = kVariableTrailRule;
        variableTrailingRules_ = 1;
    } else {
        ruleKind_[r] = kNormalRule;
        headCount_[r] = head > 0 ? uint32_t(head) : 0;
        trailCount_[r] = trail > 0 ? uint32_t(trail) : 0;
    }
    return m;
}

uint32_t NFA_Machine::newRule()
{
    if (ruleCount_ + 1 >= ruleCapacity_ && !growRules())
        return 0;
    const uint32_t r = ++ruleCount_;
    ruleKind_[r] = kNormalRule;
    ruleReached_[r] = 0;
    headCount_[r] = 0;
    trailCount_[r] = 0;
    // Numbers above this are not refused: large keyword sets must build.
    return r > kRuleNumberLimit ? 0 : r;
}

void NFA_Machine::markBeginningAsNormal(int32_t m)
{
    if (m <= 0)
        return;
    std::vector<int32_t> pending{m};
    while (!pending.empty()) {
        const int32_t s = pending.back();
        pending.pop_back();
        // A state already turned normal is skipped, which ends the walk on loops, and so are the
        // zeros of unused transitions.
        if (s <= 0 || kind_[s] != kTrailingState)
            continue;
        kind_[s] = kNormalState;
        // Only epsilon states are followed: whatever lies behind a state that reads a symbol is no
        // longer the beginning.
        if (symbol_[s] == kEpsilon) {
            pending.push_back(trans2_[s]);
            pending.push_back(trans1_[s]);
        }
    }
}
