#include "kvaslex/DFA_Machine.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "int_common/src/qxLog.h"
#include "kvaslex/CharClassTable.h"
#include "kvaslex/EquivalenceClasses.h"
#include "kvaslex/NFA_Machine.h"
#include "options/OptionTable.h"

namespace {

uint64_t listHash(const std::vector<int32_t>& v)
{
    uint64_t h = 1469598103934665603ull;
    for (int32_t x : v)
        h = (h ^ static_cast<uint32_t>(x)) * 1099511628211ull;
    return h;
}

// Of the sorted set and its size: a sum of state numbers puts many sets of
// one size in the same bucket, and comparing them took most of a large build.
uint64_t hashOfSortedSet(const int32_t* set, size_t size)
{
    uint64_t h = 0xcbf29ce484222325u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ static_cast<uint32_t>(set[i])) * 0x100000001b3u;
    h = (h ^ (h >> 29)) * 1000003u + size;
    return h ^ (h >> 32);
}

// Thrown at the node limit or when a build has spent its work.
struct CeilingReached {};

}  // namespace

DFA_Machine::DFA_Machine(NFA_Machine* nfa, DfaAcceptSetCallback callback, void* context)
    : nfa_(nfa),
      classesOfNfa_(nfa ? &nfa->equivalenceClasses() : nullptr),
      callback_(callback),
      context_(context)
{
}

DFA_Machine::~DFA_Machine() = default;

std::vector<int32_t> DFA_Machine::nfaSetForTest(int32_t state) const
{
    const SetRef& r = sets_[static_cast<size_t>(state)];
    return std::vector<int32_t>(r.data, r.data + r.size);
}

void DFA_Machine::spend(uint64_t work)
{
    spent_ += work;
    if (spent_ > workLimit_)
        throw CeilingReached{};
}

// The classes each NFA character class covers; a negated one covers every
// class it does not name (class 0, the end of the range, never).
void DFA_Machine::prepareClassCover()
{
    const CharClassTable& cc = nfa_->charClasses();
    classCover_.assign(static_cast<size_t>(std::max(cc.classCount, 0)) + 1, {});
    std::vector<uint8_t> named(classes_ + 1);
    for (int32_t k = 1; k <= cc.classCount; ++k) {
        const uint8_t* members = nullptr;
        const uint32_t n = cc.getChars(k, &members);
        std::fill(named.begin(), named.end(), 0);
        for (uint32_t i = 0; i < n; ++i)
            if (members[i] >= 1 && members[i] <= classes_)
                named[members[i]] = 1;
        const uint8_t wanted = cc.isNegated(k) ? 0 : 1;
        for (uint32_t c = 1; c <= classes_; ++c)
            if (named[c] == wanted)
                classCover_[k].push_back(c);
    }
}

// The fields of every NFA state the closures and follow sets read, side by
// side, with the closure's buffers sized for the whole machine.
void DFA_Machine::copyMachine()
{
    const size_t states = static_cast<size_t>(nfa_->stateCount()) + 2;
    edges_.assign(states, NfaEdge{});
    for (int32_t s = 0; static_cast<size_t>(s) < states - 1; ++s)
        edges_[static_cast<size_t>(s)] = {nfa_->transitionSymbol(s), nfa_->transition1(s), nfa_->transition2(s),
                                          nfa_->acceptNumber(s)};
    marked_.assign(states, 0);
    work_.assign(states, 0);
    stack_.assign(states, 0);
    workSize_ = 0;
}

// Closes the given states under epsilon moves into work_, sorted. The states
// given stay in the set; a state reached is added when it accepts or reads a
// symbol. Accept numbers are gathered in closure order.
void DFA_Machine::epsilonClosure(const int32_t* from, size_t count)
{
    // Locals, so that the byte-wide marks cannot make the compiler reload
    // the arrays after every store.
    const NfaEdge* edge = edges_.data();
    uint8_t* marks = marked_.data();
    int32_t* stack = stack_.data();
    int32_t* set = work_.data();
    size_t top = 0, members = 0;
    int32_t low = INT32_MAX, high = 0;
    acceptSet_.resize(1);
    for (size_t i = 0; i < count; ++i) {
        const int32_t s = from[i];
        if (marks[s])
            continue;
        marks[s] = 2;
        stack[top++] = s;
        if (const int32_t a = edge[s].accept)
            acceptSet_.push_back(a);
        set[members++] = s;
        low = std::min(low, s);
        high = std::max(high, s);
    }
    for (size_t i = 0; i < top; ++i) {
        const NfaEdge& e = edge[stack[i]];
        if (e.symbol != NFA_Machine::kEpsilon)
            continue;
        for (const int32_t t : {e.next1, e.next2}) {
            if (t == 0 || marks[t])
                continue;
            stack[top++] = t;
            const NfaEdge& f = edge[t];
            if (f.accept)
                acceptSet_.push_back(f.accept);
            if (f.accept || f.symbol != NFA_Machine::kEpsilon) {
                marks[t] = 2;
                set[members++] = t;
                low = std::min(low, t);
                high = std::max(high, t);
            } else {
                marks[t] = 1;
            }
        }
    }
    // The marks already hold the set in order: reading them back beats a
    // sort unless the set is sparse over its range.
    if (members > 0 && static_cast<size_t>(high - low) <= 16 * members) {
        size_t n = 0;
        for (int32_t s = low; s <= high; ++s) {
            set[n] = s;
            n += marks[s] == 2;
        }
    } else {
        std::sort(set, set + members);
    }
    workSize_ = members;
    for (size_t i = 0; i < top; ++i)
        marks[stack[i]] = 0;
    spend(top);
}

void DFA_Machine::growSetIndex()
{
    setIndex_.assign(std::max<size_t>(setIndex_.size() * 2, 1024), SetSlot{0, 0});
    const size_t mask = setIndex_.size() - 1;
    for (int32_t s = 1; s <= stateCount_; ++s) {
        const uint64_t hash = setHash_[static_cast<size_t>(s)];
        size_t i = hash & mask;
        while (setIndex_[i].state != 0)
            i = (i + 1) & mask;
        setIndex_[i] = {static_cast<uint32_t>(hash >> 32), s};
    }
}

// A copy of work_ in the current block, or in a new one when it is full.
const int32_t* DFA_Machine::storeSet()
{
    const size_t n = workSize_;
    if (n > blockLeft_) {
        const size_t size = std::max(kSetBlock, n);
        setBlocks_.emplace_back(new int32_t[size]);
        blockFree_ = setBlocks_.back().get();
        blockLeft_ = size;
    }
    int32_t* set = blockFree_;
    std::copy(work_.data(), work_.data() + n, set);
    blockFree_ += n;
    blockLeft_ -= n;
    storedEntries_ += n;
    return set;
}

// The DFA state of the closed, sorted set in work_, made when it is new.
int32_t DFA_Machine::addDfaState(bool& isNew)
{
    const int32_t* set = work_.data();
    const size_t size = workSize_;
    const uint64_t hash = hashOfSortedSet(set, size);
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    const size_t mask = setIndex_.size() - 1;
    size_t i = hash & mask;
    for (; setIndex_[i].state != 0; i = (i + 1) & mask) {
        if (setIndex_[i].tag != tag)
            continue;
        const int32_t s = setIndex_[i].state;
        const SetRef& r = sets_[static_cast<size_t>(s)];
        if (r.size == size && std::equal(set, set + size, r.data)) {
            isNew = false;
            return s;
        }
    }
    const int32_t s = ++stateCount_;
    sets_.push_back({storeSet(), static_cast<uint32_t>(size)});
    setHash_.push_back(hash);
    setIndex_[i] = {tag, s};
    if (static_cast<size_t>(stateCount_) * 2 > setIndex_.size())
        growSetIndex();

    int32_t rule = 0;
    const uint32_t accepts = static_cast<uint32_t>(acceptSet_.size() - 1);
    if (accepts > 0) {
        rule = static_cast<int32_t>(nfa_->ruleCount()) + 1;
        for (uint32_t i = 1; i <= accepts; ++i)
            rule = std::min(rule, acceptSet_[i]);
        nfa_->ruleReached(static_cast<uint32_t>(rule)) = 1;
    }
    acceptedRule_.push_back(rule);
    if (accepts > 0 && callback_)
        callback_(static_cast<uint32_t>(s), acceptSet_.data(), accepts, context_);
    isNew = true;
    return s;
}

int32_t DFA_Machine::targetOfFollowSet(uint32_t cls)
{
    epsilonClosure(follow_[cls].data(), follow_[cls].size());
    bool isNew = false;
    return addDfaState(isNew);
}

// Transitions of one queued state: the targets of each class, computed once
// for classes that follow the same NFA states, then handed to the table
// builder with the most frequent target (the first listed wins a tie).
void DFA_Machine::processState(int32_t state)
{
    const uint32_t C = classes_;
    std::vector<int32_t>& row = row_;
    row.assign(C + 1, 0);
    if (state == kEndOfBufferState) {
        pushSingleTransition(state, 0, 0, kJam);
        if (keepRows_)
            rows_[state] = row;
        return;
    }
    const SetRef set = sets_[static_cast<size_t>(state)];
    for (uint32_t i = 0; i < set.size; ++i) {
        const int32_t n = set.data[i];
        const int32_t symbol = edges_[static_cast<size_t>(n)].symbol;
        const int32_t target = edges_[static_cast<size_t>(n)].next1;
        if (symbol == NFA_Machine::kEpsilon || target == 0)
            continue;
        if (symbol >= 0) {
            spend(1);
            follow_[classesOfNfa_->classOfByte(static_cast<uint8_t>(symbol))].push_back(target);
        } else if (static_cast<size_t>(-symbol) < classCover_.size()) {
            spend(classCover_[-symbol].size());
            for (const uint32_t c : classCover_[-symbol])
                follow_[c].push_back(target);
        }
    }

    std::vector<Group>& groups = groups_;
    std::vector<std::pair<int32_t, int32_t>>& targets = targets_;
    groups.clear();
    targets.clear();
    int32_t transitions = 0;
    for (uint32_t c = 1; c <= C; ++c) {
        if (follow_[c].empty())
            continue;
        const uint64_t h = listHash(follow_[c]);
        int32_t target = 0;
        for (const Group& g : groups)
            if (g.hash == h && follow_[g.cls] == follow_[c]) {
                target = row[g.cls];
                break;
            }
        if (target == 0) {
            target = targetOfFollowSet(c);
            groups.push_back({h, c});
        }
        row[c] = target;
        ++transitions;
        if (targetSlot_.size() <= static_cast<size_t>(target))
            targetSlot_.resize(static_cast<size_t>(target) + 1000, -1);
        int32_t& slot = targetSlot_[target];
        if (slot < 0) {
            slot = static_cast<int32_t>(targets.size());
            targets.push_back({target, 1});
        } else {
            ++targets[static_cast<size_t>(slot)].second;
        }
    }
    for (uint32_t c = 1; c <= C; ++c)
        follow_[c].clear();

    int32_t common = 0, frequency = 0;
    for (const auto& [target, count] : targets) {
        targetSlot_[target] = -1;
        if (count > frequency) {
            common = target;
            frequency = count;
        }
    }
    if (keepRows_)
        rows_[state] = row;
    buildStateTable(row.data(), state, transitions, common, frequency);
}

int32_t DFA_Machine::build()
{
    if (!nfa_ || !nfa_->isValid() || !nfa_->isFinished() || !nfa_->classesFit())
        return 0;
    try {
        classes_ = classesOfNfa_->classCount();
        if (classes_ == 0 || classes_ > 255)
            return 0;
        sets_.assign(1, SetRef{nullptr, 0});
        setHash_.assign(1, 0);
        acceptedRule_.assign(1, 0);
        setBlocks_.clear();
        blockFree_ = nullptr;
        blockLeft_ = 0;
        storedEntries_ = 0;
        stateCount_ = 0;
        setIndex_.clear();
        growSetIndex();
        spent_ = 0;
        rows_.clear();
        resetTables();
        acceptSet_.assign(1, 0);
        follow_.assign(classes_ + 1, {});
        targetSlot_.clear();
        prepareClassCover();

        const int configured = GetOptionInt("ContentFilterMaxDFANodeLimit", 0, nullptr);
        if (configured > 0)
            QX_LOG(QX_LOG_DETAIL, "Set configuration ContentFilterMaxDFANodeLimit=[%d]", configured);
        const int limit = configured > 0 ? configured : kBuiltInNodeLimit;

        // The branches first: a closure never reaches a state made after it,
        // and the machine is complete when it is copied.
        StartConditionTable& conditions = nfa_->startConditions();
        std::vector<int32_t> branches(conditions.count() + 1, 0);
        for (uint32_t sc = 1; sc <= conditions.count(); ++sc) {
            branches[sc] = nfa_->makeBranch(conditions.lineStartEntry(sc), conditions.normalEntry(sc));
            if (branches[sc] == 0)
                return 0;
        }
        copyMachine();

        bool isNew = false;
        for (uint32_t sc = 1; sc <= conditions.count(); ++sc) {
            const int32_t normal = conditions.normalEntry(sc);
            epsilonClosure(&normal, 1);
            addDfaState(isNew);
            epsilonClosure(&branches[sc], 1);
            addDfaState(isNew);
        }
        workSize_ = 0;
        acceptSet_.resize(1);
        if (addDfaState(isNew) != kEndOfBufferState)
            return 0;

        for (int32_t s = 1; s <= stateCount_; ++s) {
            if (stateCount_ > limit)
                throw CeilingReached{};
            if (keepRows_)
                rows_.resize(static_cast<size_t>(stateCount_) + 1);
            processState(s);
        }
        compressTemplates();
        placeSingleTransitions();
        makeDefaultTable();
    } catch (const CeilingReached&) {
        QX_LOG(QX_LOG_DETAIL, "  status number %d exceed limitation, so exit", stateCount_);
        buildStatus_ = kNodeLimitReached;
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    follow_.clear();
    classCover_.clear();
    marked_.clear();
    edges_ = {};
    work_ = {};
    stack_ = {};
    targetSlot_.clear();
    setIndex_ = {};
    QX_LOG(QX_LOG_DETAIL, "Total node amount created for content filter: %d", stateCount_);
    buildStatus_ = kBuilt;
    nodeCount_ = stateCount_;
    return 1;
}
