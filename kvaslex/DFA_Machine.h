// Subset construction of a finished NFA_Machine into a deterministic
// automaton over its equivalence classes, and the compression of its
// transitions into a DfaTables record (base/default/next/check with
// prototypes, templates and meta classes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kvaslex/DfaTables.h"

class NFA_Machine;
class EquivalenceClasses;

// Called once for every new accepting DFA state with the accept numbers of
// all NFA states of its closure, in closure order, used from index 1.
using DfaAcceptSetCallback = int (*)(uint32_t state, const int32_t* acceptSet, uint32_t count,
                                     void* context);

struct DfaBuildResult {
    uint32_t status;    // 1 not built, 0 built, 4 stopped at the node limit
    int32_t nodeCount;  // DFA states of the last successful build
};

class DFA_Machine {
public:
    static constexpr uint32_t kNotBuilt = 1;
    static constexpr uint32_t kBuilt = 0;
    static constexpr uint32_t kNodeLimitReached = 4;
    static constexpr int32_t kEndOfBufferState = 3;
    // The node limit when "ContentFilterMaxDFANodeLimit" is 0: far above
    // real keyword sets, low enough to bound a build's time and memory.
    static constexpr int32_t kBuiltInNodeLimit = 1000000;
    // NFA states one build may visit in closures and follow sets, whatever
    // the node limit: a state's set can grow with a repeat's count (as in
    // "d{1,44445}"), so the stored sets grow with its square long before the
    // node limit. 10,000 keywords take about 250,000.
    static constexpr uint64_t kBuildWorkLimit = 32000000;

    DFA_Machine(NFA_Machine* nfa, DfaAcceptSetCallback callback, void* context);
    ~DFA_Machine();
    DFA_Machine(const DFA_Machine&) = delete;
    DFA_Machine& operator=(const DFA_Machine&) = delete;

    // 1 when the automaton and its uncompressed tables are complete; 0 on
    // lack of memory (status stays 1), at the node limit
    // "ContentFilterMaxDFANodeLimit" or at kBuildWorkLimit (status 4).
    int32_t build();
    DfaBuildResult getBuildResult() const { return {buildStatus_, nodeCount_}; }
    // True when this build failed or made more states than count.
    bool exceedsNodeCount(int32_t count) const
    {
        return buildStatus_ != kBuilt || nodeCount_ > count;
    }
    // Writes the tables into newly allocated arrays of the record: 1, or -1
    // when an allocation failed (nothing is then left allocated) or there
    // is no successful build.
    int32_t compress(DfaTables* tables);

    // Tests only: keep every state's uncompressed row (targets by class,
    // index 0 the end-of-range class) to check the compressed lookups.
    void keepRowsForTest() { keepRows_ = true; }
    const std::vector<int32_t>& uncompressedRow(int32_t state) const { return rows_[state]; }
    uint32_t classCount() const { return classes_; }
    int32_t dfaStateCount() const { return stateCount_; }
    // Sorted NFA state set of a DFA state.
    std::vector<int32_t> nfaSetForTest(int32_t state) const;
    uint64_t storedSetEntriesForTest() const { return storedEntries_; }
    // Tests only: a lower work ceiling than kBuildWorkLimit, for builds under
    // the sanitizers, which run them many times slower.
    void setWorkLimitForTest(uint64_t limit) { workLimit_ = limit; }

private:
    // --- construction ---
    void copyMachine();
    void epsilonClosure(const int32_t* from, size_t count);
    int32_t addDfaState(bool& isNew);
    void processState(int32_t state);
    int32_t targetOfFollowSet(uint32_t cls);
    void prepareClassCover();
    void spend(uint64_t work);

    // --- table building ---
    void resetTables();
    void buildStateTable(const int32_t* row, int32_t state, int32_t transitions,
                         int32_t commonTarget, int32_t frequency);
    void makeEntry(const int32_t* row, int32_t state, int32_t defaultState, int32_t transitions,
                   uint32_t columns);
    void pushSingleTransition(int32_t state, int32_t cls, int32_t target, int32_t defaultState);
    void makeOneEntry(int32_t state, int32_t cls, int32_t target, int32_t defaultState);
    void makePrototype(const int32_t* row, int32_t state, int32_t commonTarget);
    void makeTemplate(const int32_t* row, int32_t state, int32_t commonTarget);
    int32_t tableDifference(const int32_t* row, const int32_t* prototypeRow, int32_t* out) const;
    void moveToFront(int32_t prototype);
    void compressTemplates();
    void placeSingleTransitions();
    void makeDefaultTable();
    void ensureSlots(int64_t lastIndex);
    void ensureStates(int64_t lastIndex);
    int32_t nextFreeSlot(int32_t from);

    NFA_Machine* nfa_;
    EquivalenceClasses* classesOfNfa_;
    DfaAcceptSetCallback callback_;
    void* context_;
    uint32_t classes_ = 0;
    uint32_t buildStatus_ = kNotBuilt;
    int32_t nodeCount_ = 0;

    // DFA states, from 1: sorted NFA sets in blocks that never move, so a
    // large build copies none of them again as it grows.
    struct SetRef {
        const int32_t* data;
        uint32_t size;
    };
    std::vector<SetRef> sets_;
    std::vector<uint64_t> setHash_;
    std::vector<int32_t> acceptedRule_;
    // Open addressing over the sets' hashes (state 0: empty slot; tag: the
    // hash's high half), kept at most half full.
    struct SetSlot {
        uint32_t tag;
        int32_t state;
    };
    std::vector<SetSlot> setIndex_;
    void growSetIndex();
    const int32_t* storeSet();
    static constexpr size_t kSetBlock = size_t{1} << 20;  // NFA states
    std::vector<std::unique_ptr<int32_t[]>> setBlocks_;
    int32_t* blockFree_ = nullptr;
    size_t blockLeft_ = 0;
    uint64_t storedEntries_ = 0;
    int32_t stateCount_ = 0;
    uint64_t spent_ = 0;  // of workLimit_
    uint64_t workLimit_ = kBuildWorkLimit;

    // Per NFA state what the build reads of it.
    struct NfaEdge {
        int32_t symbol = 0, next1 = 0, next2 = 0, accept = 0;
    };
    std::vector<NfaEdge> edges_;
    // Closure work, each sized for the whole machine: the set being built
    // (its first workSize_ entries), its accept set (from index 1) and
    // stack, and per NFA state a mark (2: in the set).
    std::vector<int32_t> work_;
    size_t workSize_ = 0;
    std::vector<int32_t> acceptSet_;
    std::vector<int32_t> stack_;
    std::vector<uint8_t> marked_;

    // Per-state partition work: targets of each class, the classes each NFA
    // character class covers.
    std::vector<std::vector<int32_t>> follow_;
    std::vector<std::vector<uint32_t>> classCover_;
    std::vector<int32_t> targetSlot_;
    // processState's row and its groups of equal follow sets, reused.
    struct Group {
        uint64_t hash;
        uint32_t cls;
    };
    std::vector<int32_t> row_;
    std::vector<Group> groups_;
    std::vector<std::pair<int32_t, int32_t>> targets_;  // (target, frequency)

    // --- compression members ---
    static constexpr int32_t kJam = -32766;
    static constexpr int32_t kMaxPrototypes = 50;
    static constexpr int32_t kPrototypeStore = 2000;
    static constexpr int32_t kSingleStack = 500;

    std::vector<int32_t> base_;
    std::vector<int32_t> def_;
    std::vector<int32_t> nxt_;
    std::vector<int32_t> chk_;
    std::vector<int32_t> freeAfter_;  // of a taken slot: no free slot before it
    // Per shape of a sparse row (its columns from the first, one byte each):
    // where its last search began and the slot it took.
    struct SlotFit {
        int32_t from = 0, found = 0;
    };
    std::unordered_map<std::string, SlotFit> fitOfShape_;
    std::string fitShape_;
    int32_t lastSlot_ = 0;
    int32_t firstFreeSlot_ = 1;
    int32_t jamState_ = 0;
    int32_t jamBase_ = 0;

    struct Single {
        int32_t state, cls, target, defaultState;
    };
    std::vector<Single> singles_;  // used from entry 1

    struct Prototype {
        int32_t next = 0, prev = 0, state = 0, commonTarget = 0;
    };
    std::vector<Prototype> prototypes_;     // slots 1..kMaxPrototypes
    std::vector<int32_t> prototypeRows_;    // (classes + 1) per slot
    int32_t firstPrototype_ = 0;
    int32_t lastPrototype_ = 0;
    int32_t prototypeCount_ = 0;

    int32_t templateCount_ = 0;
    std::vector<int32_t> templateRows_;     // (classes + 1) per template, from 1
    std::unique_ptr<EquivalenceClasses> metaClasses_;
    std::vector<int32_t> diffA_, templateRowWork_;

    bool keepRows_ = false;
    std::vector<std::vector<int32_t>> rows_;
};
