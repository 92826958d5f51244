// Packing the DFA's rows into base/default/next/check while states are made,
// and writing the finished tables into a DfaTables record.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "kvaslex/DFA_Machine.h"
#include "kvaslex/EquivalenceClasses.h"
#include "kvaslex/NFA_Machine.h"

namespace {
// Stores each DFA row either as entries of its own or as its differences from a recent similar
// row. processState hands rows to buildStateTable, which picks a prototype from a queue kept most
// recently used first, and makeEntry places the result in slots shared by all states, where chk_
// names a slot's owner and 0 means free. Once the last state is done, compressTemplates,
// placeSingleTransitions and makeDefaultTable must run in that order: templates can add single
// transitions, and the jam block goes after the last used slot. compress then copies the result
// out.
constexpr int32_t kSlotGrowth = 2000;
constexpr int32_t kStateGrowth = 1000;
}  // namespace

// Needs classes_ to be set, since the row widths come from it. Index 0 is a dummy in singles_,
// prototypes_ and templateRows_, so a prototype index of 0 can mean "none" and singles_.size() - 1
// is the number of waiting entries.
void DFA_Machine::resetTables()
{
    const size_t width = classes_ + 1;
    base_.assign(kStateGrowth, 0);
    def_.assign(kStateGrowth, 0);
    nxt_.assign(kSlotGrowth, 0);
    chk_.assign(kSlotGrowth, 0);
    freeAfter_.assign(kSlotGrowth, 0);
    fitOfShape_.clear();
    lastSlot_ = 0;
    firstFreeSlot_ = 1;
    jamState_ = 0;
    jamBase_ = 0;
    singles_.assign(1, Single{});
    prototypes_.assign(kMaxPrototypes + 1, Prototype{});
    prototypeRows_.assign(width * (kMaxPrototypes + 1), 0);
    firstPrototype_ = lastPrototype_ = prototypeCount_ = 0;
    templateCount_ = 0;
    templateRows_.assign(width, 0);
    metaClasses_ = std::make_unique<EquivalenceClasses>(classes_);
    diffA_.assign(width, 0);
}

void DFA_Machine::ensureSlots(int64_t lastIndex)
{
    if (lastIndex >= static_cast<int64_t>(nxt_.size())) {
        // Rounds up to a whole number of growth steps: lastIndex 2000 gives (2000 / 2000 + 1) *
        // 2000 = 4000 slots. The added slots are zero, which marks them free.
        const size_t size = static_cast<size_t>((lastIndex / kSlotGrowth + 1) * kSlotGrowth);
        nxt_.resize(size, 0);
        chk_.resize(size, 0);
        freeAfter_.resize(size, 0);
    }
}

void DFA_Machine::ensureStates(int64_t lastIndex)
{
    if (lastIndex >= static_cast<int64_t>(base_.size())) {
        const size_t size = static_cast<size_t>((lastIndex / kStateGrowth + 1) * kStateGrowth);
        base_.resize(size, 0);
        def_.resize(size, 0);
    }
}

// A taken slot is never freed, so each taken slot on the way remembers the
// free slot found: later searches jump over the taken runs, which a first
// fit among many sparse rows otherwise walks again for every state.
int32_t DFA_Machine::nextFreeSlot(int32_t from)
{
    int32_t slot = from;
    for (;;) {
        ensureSlots(slot);
        if (chk_[static_cast<size_t>(slot)] == 0)
            break;
        const int32_t jump = freeAfter_[static_cast<size_t>(slot)];
        slot = jump > slot ? jump : slot + 1;
    }
    // Second walk over the same path, reading each old jump before overwriting it. If slots 5, 6
    // and 7 are taken and 8 is free, all three now point to 8, and a search from 5 gets there in
    // one step. If 8 is taken later, the search simply goes on from it.
    while (from < slot) {
        int32_t& jump = freeAfter_[static_cast<size_t>(from)];
        const int32_t next = jump > from ? jump : from + 1;
        jump = slot;
        from = next;
    }
    return slot;
}

// Writes -1 where the row agrees with the prototype and the row's own value elsewhere. That value
// may be 0, where only the prototype has a transition, and it counts as a difference, which
// matches what makeEntry counts for a default other than the jam state.
int32_t DFA_Machine::tableDifference(const int32_t* row, const int32_t* prototypeRow,
                                     int32_t* out) const
{
    int32_t differences = 0;
    for (uint32_t c = 1; c <= classes_; ++c) {
        if (row[c] == prototypeRow[c]) {
            out[c] = -1;
        } else {
            out[c] = row[c];
            ++differences;
        }
    }
    return differences;
}

void DFA_Machine::buildStateTable(const int32_t* row, int32_t state, int32_t transitions,
                                  int32_t commonTarget, int32_t frequency)
{
    const int64_t T = transitions, C = classes_, F = frequency;
    // Rows filling under 15% of the classes are stored directly. With 40 classes, 5 transitions go
    // this way (500 < 600) and 6 do not. A row with no transitions leaves here too, so T is at
    // least 1 below.
    if (T * 100 < C * 15) {
        makeEntry(row, state, kJam, transitions, classes_);
        return;
    }
    const size_t width = classes_ + 1;
    int32_t candidate = 0;
    // Only a target holding more than half of the transitions is used to look up a prototype.
    // Otherwise the search starts at the front of the queue, and commonTarget becomes 0 so that a
    // prototype made from this row is not found by target.
    if (F * 100 > T * 50) {
        for (int32_t p = firstPrototype_; p != 0; p = prototypes_[p].next)
            if (prototypes_[p].commonTarget == commonTarget) {
                candidate = p;
                break;
            }
    } else {
        commonTarget = 0;
        candidate = firstPrototype_;
    }
    // Differences are counted for every prototype tried, up to the best
    // count so far; the row of them is written for the one chosen.
    auto differences = [this, row](const int32_t* prototypeRow, int32_t cap) {
        int32_t d = 0;
        for (uint32_t c = 1; c <= classes_ && d < cap; ++c)
            d += row[c] != prototypeRow[c];
        return d;
    };
    int32_t best = candidate;
    // With no candidate this stays at 100% of the transitions, so the 50% test below makes a new
    // prototype or template and best is never used as an index of 0.
    int32_t bestDifferences = transitions;
    if (candidate != 0) {
        bestDifferences = differences(&prototypeRows_[candidate * width], INT32_MAX);
        if (int64_t(bestDifferences) * 100 > T * 10) {
            for (int32_t p = prototypes_[candidate].next; p != 0; p = prototypes_[p].next) {
                // Counting may stop at the best count so far, because only a strictly smaller
                // result is taken.
                const int32_t d = differences(&prototypeRows_[p * width], bestDifferences);
                if (d < bestDifferences) {
                    best = p;
                    bestDifferences = d;
                }
            }
        }
    }
    // With 40 transitions, 21 or more differences mean no prototype is close enough, and the row
    // starts one of its own or a template. With 8 to 20 it is stored as differences and also
    // becomes a prototype; with fewer it is only stored as differences.
    if (int64_t(bestDifferences) * 100 > T * 50) {
        if (F * 100 >= T * 60) {
            makeTemplate(row, state, commonTarget);
        } else {
            makePrototype(row, state, commonTarget);
            makeEntry(row, state, kJam, transitions, classes_);
        }
        return;
    }
    int32_t* bestRow = diffA_.data();
    tableDifference(row, &prototypeRows_[static_cast<size_t>(best) * width], bestRow);
    // Must come before makePrototype, which may recycle the queue entry best and overwrite its
    // state.
    makeEntry(bestRow, state, prototypes_[best].state, bestDifferences, classes_);
    if (int64_t(bestDifferences) * 100 >= T * 20)
        makePrototype(row, state, commonTarget);
    // If makePrototype has just reused best, it is already at the front and this does nothing.
    moveToFront(best);
}

// Counted entries: neither -1 (as the prototype) nor 0, or 0 as well when the
// default is not the jam state (the default would have a transition there).
void DFA_Machine::makeEntry(const int32_t* row, int32_t state, int32_t defaultState,
                            int32_t transitions, uint32_t columns)
{
    ensureStates(state);
    auto counted = [defaultState](int32_t v) { return v != -1 && (v != 0 || defaultState != kJam); };
    uint32_t minc = 0, maxc = 0;
    for (uint32_t c = 1; c <= columns; ++c)
        if (counted(row[c])) {
            if (minc == 0)
                minc = c;
            maxc = c;
        }
    if (transitions == 0 || minc == 0) {
        // A state with no entries owns no slot, so no check entry ever matches it and its default
        // decides. The kJam marker is turned into jamBase_ by compress; DFA_LongestMatch
        // recognises a state that leads nowhere by that base.
        base_[state] = defaultState == kJam ? kJam : 0;
        def_[state] = defaultState;
        return;
    }
    if (transitions == 1) {
        pushSingleTransition(state, static_cast<int32_t>(minc), row[minc], defaultState);
        return;
    }
    const int32_t span = static_cast<int32_t>(maxc - minc);
    int32_t addr;
    // Sparse rows search for a gap, denser ones go after the last used slot. With 40 columns, up
    // to 6 entries are searched for and 7 or more are appended.
    if (int64_t(transitions) * 100 <= int64_t(columns) * 15) {
        // Slots are never freed, so a row of the same shape cannot fit
        // anywhere its last search passed over: many rows of one shape
        // otherwise walk the same unusable free slots again each time.
        fitShape_.clear();
        for (uint32_t c = minc; c <= maxc; ++c)
            if (counted(row[c]))
                fitShape_.push_back(static_cast<char>(c - minc));
        // The first entry lands on addr, so addr must be at least minc or the base would be
        // negative.
        const int32_t from = std::max(firstFreeSlot_, static_cast<int32_t>(minc));
        SlotFit& fit = fitOfShape_[fitShape_];
        // The shape is relative to minc, so an earlier row of the same shape may have started its
        // search higher up. If that one began at 9 and this one begins at 3, slots 3 to 8 were
        // never tried and the remembered place must not be used.
        addr = nextFreeSlot(fit.found > 0 && from >= fit.from ? std::max(from, fit.found) : from);
        for (;;) {
            ensureSlots(int64_t(addr) + span);
            bool fits = true;
            // Starts after minc because nextFreeSlot has already found addr itself free.
            for (uint32_t c = minc + 1; c <= maxc && fits; ++c)
                if (counted(row[c]) && chk_[static_cast<size_t>(addr) + c - minc] != 0)
                    fits = false;
            if (fits)
                break;
            addr = nextFreeSlot(addr + 1);
        }
        fit = {from, addr};
    } else {
        addr = std::max(lastSlot_ + 1, static_cast<int32_t>(minc));
    }
    ensureSlots(int64_t(addr) + span);
    const int32_t base = addr - static_cast<int32_t>(minc);
    base_[state] = base;
    def_[state] = defaultState;
    for (uint32_t c = minc; c <= maxc; ++c)
        if (counted(row[c])) {
            // A stored 0 is an explicit "no transition" that keeps the lookup from falling back to
            // the prototype; compress writes it out as the jam state.
            nxt_[static_cast<size_t>(base) + c] = row[c];
            chk_[static_cast<size_t>(base) + c] = state;
        }
    if (addr == firstFreeSlot_)
        firstFreeSlot_ = nextFreeSlot(firstFreeSlot_);
    lastSlot_ = std::max(lastSlot_, base + static_cast<int32_t>(maxc));
}

// Single transitions fit any free slot, so they are held back to fill gaps left by the larger
// rows. Once the stack is full, further ones are placed at once.
void DFA_Machine::pushSingleTransition(int32_t state, int32_t cls, int32_t target,
                                       int32_t defaultState)
{
    if (singles_.size() - 1 < kSingleStack - 1)
        singles_.push_back({state, cls, target, defaultState});
    else
        makeOneEntry(state, cls, target, defaultState);
}

void DFA_Machine::makeOneEntry(int32_t state, int32_t cls, int32_t target, int32_t defaultState)
{
    ensureStates(state);
    // The slot must be at least cls to keep the base from going negative. This moves the shared
    // cursor, so free slots below cls are not tried by later searches. The cursor may stay on the
    // slot taken here, as nextFreeSlot steps over taken ones.
    firstFreeSlot_ = nextFreeSlot(std::max(firstFreeSlot_, cls));
    const int32_t slot = firstFreeSlot_;
    base_[state] = slot - cls;
    def_[state] = defaultState;
    chk_[static_cast<size_t>(slot)] = state;
    nxt_[static_cast<size_t>(slot)] = target;
    if (slot > lastSlot_) {
        lastSlot_ = slot;
        ++firstFreeSlot_;
        ensureSlots(firstFreeSlot_);
    }
}

void DFA_Machine::makePrototype(const int32_t* row, int32_t state, int32_t commonTarget)
{
    int32_t slot;
    ++prototypeCount_;
    if (prototypeCount_ >= kMaxPrototypes ||
        int64_t(classes_) * prototypeCount_ >= kPrototypeStore) {
        // The queue is full: the least recently used prototype makes room.
        slot = lastPrototype_;
        lastPrototype_ = prototypes_[slot].prev;
        if (lastPrototype_ != 0)
            prototypes_[lastPrototype_].next = 0;
        else
            firstPrototype_ = 0;
    } else {
        slot = prototypeCount_;
    }
    Prototype& p = prototypes_[slot];
    p.prev = 0;
    p.next = firstPrototype_;
    if (firstPrototype_ != 0)
        prototypes_[firstPrototype_].prev = slot;
    firstPrototype_ = slot;
    if (lastPrototype_ == 0)
        lastPrototype_ = slot;
    p.state = state;
    p.commonTarget = commonTarget;
    const size_t width = classes_ + 1;
    // The row is copied because the caller's buffer does not last: processState refills its row
    // for each state, and templateRows_ can move when it grows.
    std::copy(row, row + width, prototypeRows_.begin() + static_cast<ptrdiff_t>(slot * width));
}

void DFA_Machine::moveToFront(int32_t prototype)
{
    if (firstPrototype_ == prototype)
        return;
    Prototype& p = prototypes_[prototype];
    // p.prev cannot be 0 here, since only the front entry has no predecessor.
    prototypes_[p.prev].next = p.next;
    if (p.next != 0)
        prototypes_[p.next].prev = p.prev;
    else
        lastPrototype_ = p.prev;
    p.prev = 0;
    p.next = firstPrototype_;
    prototypes_[firstPrototype_].prev = prototype;
    firstPrototype_ = prototype;
}

// A state with many transitions to one target: a template row (that target
// wherever the state has a transition) becomes a prototype, and the state
// is stored as its difference from it.
void DFA_Machine::makeTemplate(const int32_t* row, int32_t state, int32_t commonTarget)
{
    const int32_t t = ++templateCount_;
    const size_t width = classes_ + 1;
    // Growing can move the rows, so the pointer is taken only afterwards.
    templateRows_.resize((static_cast<size_t>(t) + 1) * width, 0);
    int32_t* templateRow = &templateRows_[static_cast<size_t>(t) * width];
    std::vector<uint32_t> members;
    for (uint32_t c = 1; c <= classes_; ++c) {
        templateRow[c] = row[c] != 0 ? commonTarget : 0;
        if (row[c] != 0)
            members.push_back(c);
    }
    // Splits the meta classes by this template's set of classes, so that classes sharing a meta
    // class agree in every template. compressTemplates relies on this when it reads only the
    // representative's column.
    metaClasses_->addClassChars(members.data(), static_cast<uint32_t>(members.size()));
    // The template's final state number depends on how many states there will be, so -t is used
    // until compress translates it.
    makePrototype(templateRow, -t, commonTarget);
    // Differences remain only where the row goes to another target: 10 transitions with 7 to the
    // common one leave 3 entries.
    const int32_t differences = tableDifference(row, templateRow, diffA_.data());
    makeEntry(diffA_.data(), state, -t, differences, classes_);
}

// Each template is stored as a state after the jam state, over the meta
// classes.
void DFA_Machine::compressTemplates()
{
    const uint32_t metaCount = metaClasses_->numberClasses();
    ensureStates(int64_t(stateCount_) + templateCount_ + 1);
    const size_t width = classes_ + 1;
    std::vector<int32_t> metaRow(metaCount + 1);
    for (int32_t t = 1; t <= templateCount_; ++t) {
        std::fill(metaRow.begin(), metaRow.end(), 0);
        const int32_t* templateRow = &templateRows_[static_cast<size_t>(t) * width];
        for (uint32_t c = 1; c <= classes_; ++c)
            if (metaClasses_->representative(c) == c)
                metaRow[metaClasses_->classNumber(c)] = templateRow[c];
        const auto entries =
            static_cast<int32_t>(std::count_if(metaRow.begin() + 1, metaRow.end(),
                                               [](int32_t v) { return v != 0; }));
        makeEntry(metaRow.data(), stateCount_ + 1 + t, kJam, entries, metaCount);
    }
}

void DFA_Machine::placeSingleTransitions()
{
    // Entry 0 is the dummy and stays.
    while (singles_.size() > 1) {
        const Single s = singles_.back();
        singles_.pop_back();
        makeOneEntry(s.state, s.cls, s.target, s.defaultState);
    }
}

// The jam state owns a slot for every class right after the last used one:
// class 0 leads to the end-of-buffer state, every other class to itself.
void DFA_Machine::makeDefaultTable()
{
    jamState_ = stateCount_ + 1;
    jamBase_ = lastSlot_ + 1;
    ensureSlots(int64_t(jamBase_) + classes_);
    ensureStates(jamState_);
    nxt_[static_cast<size_t>(jamBase_)] = kEndOfBufferState;
    chk_[static_cast<size_t>(jamBase_)] = jamState_;
    for (uint32_t c = 1; c <= classes_; ++c) {
        nxt_[static_cast<size_t>(jamBase_) + c] = 0;
        chk_[static_cast<size_t>(jamBase_) + c] = jamState_;
    }
    base_[static_cast<size_t>(jamState_)] = jamBase_;
    def_[static_cast<size_t>(jamState_)] = 0;
    // Classes 0..C take C + 1 slots.
    lastSlot_ = jamBase_ + static_cast<int32_t>(classes_);
    // Counts the jam state along with the templates, so that compress gets the full total: 100
    // states and 4 templates give 105, with the jam state at 101 and the templates at 102 to 105.
    // compressTemplates must have finished its loop over the old count.
    ++templateCount_;
}

int32_t DFA_Machine::compress(DfaTables* tables)
{
    if (!tables || buildStatus_ != kBuilt)
        return -1;
    const uint32_t states = static_cast<uint32_t>(stateCount_);
    const uint32_t total = states + static_cast<uint32_t>(templateCount_);
    const uint32_t rules = nfa_->ruleCount();
    const uint32_t slots = static_cast<uint32_t>(lastSlot_) + 1;
    const int32_t jam = jamState_;

    DfaTables t{};
    t.pAcceptTable = static_cast<int32_t*>(std::calloc(states + 2, sizeof(int32_t)));
    t.pMetaTable = static_cast<int32_t*>(std::calloc(classes_ + 1, sizeof(int32_t)));
    t.pBaseTable = static_cast<int32_t*>(std::calloc(total + 1, sizeof(int32_t)));
    t.pDefTable = static_cast<int32_t*>(std::calloc(total + 1, sizeof(int32_t)));
    t.pNxtTable = static_cast<int32_t*>(std::calloc(slots, sizeof(int32_t)));
    t.pChkTable = static_cast<int32_t*>(std::calloc(slots, sizeof(int32_t)));
    t.ruleInfo = static_cast<uint64_t*>(std::calloc(rules + 1, sizeof(uint64_t)));
    if (!t.pAcceptTable || !t.pMetaTable || !t.pBaseTable || !t.pDefTable || !t.pNxtTable ||
        !t.pChkTable || !t.ruleInfo) {
        // Releases whatever was allocated; the caller's record is left untouched on failure.
        DFA_FreeTables(&t);
        return -1;
    }

    for (uint32_t s = 1; s <= states; ++s)
        t.pAcceptTable[s] = acceptedRule_[s];
    // One above the highest rule number, so it cannot be mistaken for a rule.
    t.pAcceptTable[kEndOfBufferState] = static_cast<int32_t>(rules) + 1;

    for (uint32_t s = 1; s <= total; ++s) {
        const int32_t b = base_[s];
        // A negative default -t names template t: with 100 states, -1 becomes 100 + 1 + 1 = 102,
        // the number compressTemplates gave it. Templates themselves default to the jam state.
        const int32_t d = def_[s];
        t.pBaseTable[s] = b == kJam ? jamBase_ : b;
        if (s > states)
            t.pDefTable[s] = static_cast<int32_t>(s) == jam ? 0 : jam;
        else if (d == kJam)
            t.pDefTable[s] = jam;
        else if (d < 0)
            t.pDefTable[s] = static_cast<int32_t>(states) - d + 1;
        else
            t.pDefTable[s] = d;
    }
    for (uint32_t i = 0; i < slots; ++i) {
        t.pChkTable[i] = chk_[i];
        // Unowned slots and explicit "no transition" entries both lead to the jam state.
        t.pNxtTable[i] = chk_[i] == 0 || nxt_[i] == 0 ? jam : nxt_[i];
    }

    const bool foldCase = nfa_->foldMode() && !nfa_->bothCasesMode();
    for (int b = 1; b < 256; ++b) {
        // When folding case, an upper-case letter takes the class of its lower-case form, so 'A'
        // (65) is looked up as 'a' (97).
        const int from = foldCase && b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b;
        t.ec_table[b] = classesOfNfa_->classOfByte(static_cast<uint8_t>(from));
    }
    // The low bits of entry 0 stay zero, which is class 0, the end of the range; the class of a
    // real zero byte sits above them.
    t.ec_table[0] = classesOfNfa_->nulClass() << kDfaNulClassShift;
    for (uint32_t c = 1; c <= classes_; ++c)
        t.pMetaTable[c] = static_cast<int32_t>(metaClasses_->classNumber(c));
    // Packs two counts into one value: head 3 and trail 2 give 0x0000000200000003.
    for (uint32_t r = 1; r <= rules; ++r)
        t.ruleInfo[r] = uint64_t(nfa_->headCount(r)) | uint64_t(nfa_->trailCount(r)) << 32;

    t.totalStates = total;
    t.acceptSize = states + 2;
    t.ecSize = 256;
    t.metaSize = classes_ + 1;
    t.baseSize = total + 1;
    t.defSize = total + 1;
    t.nxtSize = slots;
    t.chkSize = slots;
    t.ruleCount = rules;
    t.jamBase = static_cast<uint32_t>(jamBase_);
    t.ruleInfoSize = rules + 1;
    *tables = t;
    return 1;
}
