#include "kvaslex/DFA_Machine.h"

#include <algorithm>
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
uint64_t hashOfSortedSet(const std::vector<int32_t>& set)
{
    uint64_t h = 0xcbf29ce484222325u;
    for (const int32_t s : set)
        h = (h ^ static_cast<uint32_t>(s)) * 0x100000001b3u;
    h = (h ^ (h >> 29)) * 1000003u + set.size();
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
    const auto* p = setPool_.data() + setStart_[state];
    return std::vector<int32_t>(p, p + setSize_[state]);
}

void DFA_Machine::spend(uint64_t work)
{
    spent_ += work;
    if (spent_ > kBuildWorkLimit)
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

// Closes work_ under epsilon moves. The states given stay in the set; a
// state reached is added when it accepts or reads a symbol. Accept numbers
// are gathered in closure order.
void DFA_Machine::epsilonClosure()
{
    stack_.clear();
    acceptSet_.resize(1);
    size_t kept = 0;
    for (size_t i = 0; i < work_.size(); ++i) {
        const int32_t s = work_[i];
        if (marked_[s])
            continue;
        marked_[s] = 1;
        stack_.push_back(s);
        if (const int32_t a = nfa_->acceptNumber(s))
            acceptSet_.push_back(a);
        work_[kept++] = s;
    }
    work_.resize(kept);
    for (size_t i = 0; i < stack_.size(); ++i) {
        const int32_t s = stack_[i];
        if (nfa_->transitionSymbol(s) != NFA_Machine::kEpsilon)
            continue;
        for (const int32_t t : {nfa_->transition1(s), nfa_->transition2(s)}) {
            if (t == 0 || marked_[t])
                continue;
            marked_[t] = 1;
            stack_.push_back(t);
            const int32_t a = nfa_->acceptNumber(t);
            if (a)
                acceptSet_.push_back(a);
            if (a || nfa_->transitionSymbol(t) != NFA_Machine::kEpsilon)
                work_.push_back(t);
        }
    }
    for (const int32_t s : stack_)
        marked_[s] = 0;
    spend(stack_.size());
}

void DFA_Machine::growSetIndex()
{
    std::vector<SetSlot> old(std::max<size_t>(setIndex_.size() * 2, 1024), SetSlot{0, 0});
    old.swap(setIndex_);
    const size_t mask = setIndex_.size() - 1;
    for (const SetSlot& e : old)
        if (e.state != 0) {
            size_t i = e.hash & mask;
            while (setIndex_[i].state != 0)
                i = (i + 1) & mask;
            setIndex_[i] = e;
        }
}

// The DFA state of the closed set in work_, made when it is new.
int32_t DFA_Machine::addDfaState(bool& isNew)
{
    std::sort(work_.begin(), work_.end());
    const uint64_t hash = hashOfSortedSet(work_);
    const size_t mask = setIndex_.size() - 1;
    size_t i = hash & mask;
    for (; setIndex_[i].state != 0; i = (i + 1) & mask) {
        const int32_t s = setIndex_[i].state;
        if (setIndex_[i].hash == hash && setSize_[s] == work_.size() &&
            std::equal(work_.begin(), work_.end(), setPool_.begin() + setStart_[s])) {
            isNew = false;
            return s;
        }
    }
    const int32_t s = ++stateCount_;
    setStart_.push_back(setPool_.size());
    setSize_.push_back(static_cast<uint32_t>(work_.size()));
    setPool_.insert(setPool_.end(), work_.begin(), work_.end());
    setIndex_[i] = {hash, s};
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
    work_ = follow_[cls];
    epsilonClosure();
    bool isNew = false;
    return addDfaState(isNew);
}

// Transitions of one queued state: the targets of each class, computed once
// for classes that follow the same NFA states, then handed to the table
// builder with the most frequent target (the first listed wins a tie).
void DFA_Machine::processState(int32_t state)
{
    const uint32_t C = classes_;
    std::vector<int32_t> row(C + 1, 0);
    if (state == kEndOfBufferState) {
        pushSingleTransition(state, 0, 0, kJam);
        if (keepRows_)
            rows_[state] = row;
        return;
    }
    const size_t start = setStart_[state];
    const uint32_t size = setSize_[state];
    for (uint32_t i = 0; i < size; ++i) {
        const int32_t n = setPool_[start + i];
        const int32_t symbol = nfa_->transitionSymbol(n);
        const int32_t target = nfa_->transition1(n);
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

    struct Group {
        uint64_t hash;
        uint32_t cls;
    };
    std::vector<Group> groups;
    std::vector<std::pair<int32_t, int32_t>> targets;  // (target, frequency)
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
        setStart_.assign(1, 0);
        setSize_.assign(1, 0);
        acceptedRule_.assign(1, 0);
        setIndex_.clear();
        growSetIndex();
        setPool_.clear();
        stateCount_ = 0;
        spent_ = 0;
        rows_.clear();
        resetTables();
        acceptSet_.assign(1, 0);
        work_.clear();
        work_.reserve(1000);
        follow_.assign(classes_ + 1, {});
        targetSlot_.clear();
        prepareClassCover();

        const int configured = GetOptionInt("ContentFilterMaxDFANodeLimit", 0, nullptr);
        if (configured > 0)
            QX_LOG(QX_LOG_DETAIL, "Set configuration ContentFilterMaxDFANodeLimit=[%d]", configured);
        const int limit = configured > 0 ? configured : kBuiltInNodeLimit;

        bool isNew = false;
        StartConditionTable& conditions = nfa_->startConditions();
        for (uint32_t sc = 1; sc <= conditions.count(); ++sc) {
            marked_.assign(nfa_->stateCount() + 2, 0);
            work_.assign(1, conditions.normalEntry(sc));
            epsilonClosure();
            addDfaState(isNew);
            const int32_t branch =
                nfa_->makeBranch(conditions.lineStartEntry(sc), conditions.normalEntry(sc));
            if (branch == 0)
                return 0;
            marked_.assign(nfa_->stateCount() + 2, 0);
            work_.assign(1, branch);
            epsilonClosure();
            addDfaState(isNew);
        }
        work_.clear();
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
    targetSlot_.clear();
    setIndex_ = {};
    QX_LOG(QX_LOG_DETAIL, "Total node amount created for content filter: %d", stateCount_);
    buildStatus_ = kBuilt;
    nodeCount_ = stateCount_;
    return 1;
}
