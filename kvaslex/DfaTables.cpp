/*
 * Decides whether a compressed automaton may be run at all, and frees its arrays. The soundness
 * check goes in stages: pointers and counts, the ranges of the entries, the jam state's slots, and
 * last the walks over default chains and end-of-range runs. The order matters, because later
 * stages index with values that earlier ones have bounded. Both walks share one array of marks, a
 * byte per state, so a state already known to end is not followed twice.
 */
#include "kvaslex/DfaTables.h"

#include <cstdlib>
#include <memory>
#include <new>

namespace {

bool inRange(int64_t v, int64_t low, int64_t high) { return v >= low && v <= high; }

// Marks of the walks below: unknown, being followed, known to end.
enum : unsigned char { kUnknown = 0, kOnPath = 1, kEnds = 2 };

// Every default chain must reach the jam state, which owns a slot for every
// class: then each lookup ends.
bool defaultChainsEnd(const DfaTables& t, unsigned char* mark)
{
    const int32_t jam = static_cast<int32_t>(t.acceptSize) - 1;
    mark[jam] = kEnds;
    // With the jam state 4 and defaults 1 -> 6 -> 4, the first pass marks 1 and 6 as kOnPath and
    // stops at 4; the second turns both into kEnds.
    for (uint32_t s = 1; s <= t.totalStates; ++s) {
        int32_t cur = static_cast<int32_t>(s);
        while (mark[cur] == kUnknown) {
            mark[cur] = kOnPath;
            cur = t.pDefTable[cur];
            if (cur <= 0)
                return false;
        }
        // A kOnPath mark met here means the chain has come back to itself: paths of earlier states
        // were all turned into kEnds.
        if (mark[cur] != kEnds)
            return false;
        for (cur = static_cast<int32_t>(s); mark[cur] == kOnPath; cur = t.pDefTable[cur])
            mark[cur] = kEnds;
    }
    return true;
}

// At the end of the range a run reads class 0 again and again: from every
// state it must come to a state with the jam base.
bool endOfRangeRunsEnd(const DfaTables& t, unsigned char* mark)
{
    for (uint32_t s = 0; s <= t.totalStates; ++s)
        mark[s] = kUnknown;
    for (uint32_t s = 1; s < t.acceptSize; ++s) {
        int32_t cur = static_cast<int32_t>(s);
        while (mark[cur] == kUnknown && static_cast<uint32_t>(t.pBaseTable[cur]) != t.jamBase) {
            mark[cur] = kOnPath;
            cur = dfaNextState(t, cur, 0);
        }
        if (mark[cur] == kOnPath)
            return false;
        for (cur = static_cast<int32_t>(s);
             mark[cur] == kOnPath; cur = dfaNextState(t, cur, 0))
            mark[cur] = kEnds;
        mark[cur] = kEnds;
    }
    return true;
}

}  // namespace

bool dfaTablesAreSound(const DfaTables& t)
{
    if (!t.pAcceptTable || !t.pMetaTable || !t.pBaseTable || !t.pDefTable || !t.pNxtTable ||
        !t.pChkTable || !t.ruleInfo)
        return false;
    // Three states at least: the two start states and the end-of-buffer state.
    if (t.ecSize != 256 || t.metaSize < 2 || t.metaSize > 256 || t.acceptSize < 5 ||
        t.totalStates >= 0x7FFFFFFFu || t.baseSize != t.totalStates + 1 ||
        t.defSize != t.baseSize || t.acceptSize > t.baseSize || t.nxtSize != t.chkSize ||
        t.nxtSize == 0 || t.nxtSize >= 0x7FFFFFFFu || t.ruleCount == 0 ||
        t.ruleCount >= 0x7FFFFFFEu || t.ruleInfoSize != t.ruleCount + 1)
        return false;

    const int64_t lastClass = t.metaSize - 1;
    const int64_t lastState = t.totalStates;
    if ((t.ec_table[0] & ~(0xFFu << kDfaNulClassShift)) != 0 ||
        !inRange(dfaNulClass(t), 1, lastClass))
        return false;
    for (int b = 1; b < 256; ++b)
        if (!inRange(t.ec_table[b], 1, lastClass))
            return false;
    for (uint32_t c = 0; c < t.metaSize; ++c)
        if (!inRange(t.pMetaTable[c], 0, lastClass))
            return false;
    for (uint32_t s = 0; s < t.acceptSize; ++s)
        if (!inRange(t.pAcceptTable[s], 0, int64_t(t.ruleCount) + 1))
            return false;
    for (uint32_t s = 0; s <= t.totalStates; ++s)
        if (!inRange(t.pDefTable[s], 0, lastState))
            return false;
    // Keeps base + class inside the arrays: with 300 slots and metaSize 10 a base is at most 290,
    // and class 9 then reads slot 299. State 0 is left out because no next entry leads to it and a
    // chain that reaches it is refused.
    for (uint32_t s = 1; s <= t.totalStates; ++s)
        if (!inRange(t.pBaseTable[s], 0, int64_t(t.nxtSize) - t.metaSize))
            return false;
    for (uint32_t i = 0; i < t.nxtSize; ++i)
        if (!inRange(t.pChkTable[i], 0, lastState) ||
            !inRange(t.pNxtTable[i], 1, int64_t(t.acceptSize) - 1))
            return false;

    const int32_t jam = static_cast<int32_t>(t.acceptSize) - 1;
    if (static_cast<uint32_t>(t.pBaseTable[jam]) != t.jamBase)
        return false;
    for (uint32_t c = 0; c < t.metaSize; ++c)
        if (t.pChkTable[t.jamBase + c] != jam)
            return false;

    std::unique_ptr<unsigned char[]> mark(new (std::nothrow) unsigned char[t.totalStates + 1]());
    if (!mark)
        return false;
    // The chains must be checked first: the second walk calls dfaNextState, whose loop ends only
    // if the default chains do.
    return defaultChainsEnd(t, mark.get()) && endOfRangeRunsEnd(t, mark.get());
}

int32_t DFA_FreeTables(DfaTables* tables)
{
    if (!tables)
        return 1;
    // Cleared pointers make a second call harmless, and dfaTablesAreSound then refuses the record
    // although its counts are still set.
    for (int32_t** p : {&tables->pAcceptTable, &tables->pBaseTable, &tables->pChkTable,
                        &tables->pMetaTable, &tables->pDefTable, &tables->pNxtTable}) {
        std::free(*p);
        *p = nullptr;
    }
    std::free(tables->ruleInfo);
    tables->ruleInfo = nullptr;
    return 1;
}
