/*
 * Walks tokens as DFA_Scan does and restarts one byte after each first reported start, all in one
 * loop. While a long run steps, its positions and states gather in path; when it ends, those after
 * its last accepting step are entered in rest, pointing to a record in outcomes. A later run that
 * meets one of these pairs takes the recorded ending instead of stepping on. Both stores hold for
 * one text and one table set, so each scan clears them first.
 */
#include "kvaslex/DFA_ScanShared.h"

#include <algorithm>
#include <cstddef>

namespace {

// A run shares only after this many steps: short runs cost little, and the
// lookups would cost more than they save there.
constexpr uint32_t kShareAfter = 64;
// Kept rests; beyond it those behind the current start are dropped, and all
// if that is not enough (sharing is then lost, not results).
constexpr size_t kRestCeiling = 1u << 20;

// The position sits in the high half, so keepFrom can read it back with a shift, and a state above
// 0 keeps the key nonzero even at position 0. Position 3 with state 5 gives 0x300000005.
uint64_t Key(uint32_t position, int32_t state)
{
    return uint64_t{position} << 32 | static_cast<uint32_t>(state);
}

// The mask must be a power of two minus one. The low product bits depend on the state alone; the
// shift brings in bits that the position changes too.
size_t Slot(uint64_t key, size_t mask)
{
    key *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(key >> 29) & mask;
}

}  // namespace

void DfaSharedScratch::RestTable::clear()
{
    // With 1024 slots, up to 255 used ones are zeroed singly and from 256 on the whole array is
    // filled. Old values may stay, because a zero key keeps them from being read.
    if (used.size() * 4 < keys.size()) {
        for (const uint32_t i : used)
            keys[i] = 0;
    } else {
        std::fill(keys.begin(), keys.end(), 0);
    }
    used.clear();
}

const uint32_t* DfaSharedScratch::RestTable::find(uint64_t key) const
{
    // This also covers a table that was never allocated, where keys.size() - 1 would wrap.
    if (used.empty())
        return nullptr;
    const size_t mask = keys.size() - 1;
    // The probe ends because insert leaves at least half of the slots free.
    for (size_t i = Slot(key, mask);; i = (i + 1) & mask) {
        if (keys[i] == key)
            return &values[i];
        if (keys[i] == 0)
            return nullptr;
    }
}

void DfaSharedScratch::RestTable::insert(uint64_t key, uint32_t value)
{
    // The first insert allocates 1024 slots, and with 512 taken the next call doubles them. The
    // entries must be placed anew because the mask changes; they fill at most a quarter of the new
    // table, so the nested inserts do not grow it again.
    if ((used.size() + 1) * 2 > keys.size()) {
        std::vector<uint64_t> oldKeys(keys.empty() ? 1024 : keys.size() * 2, 0);
        std::vector<uint32_t> oldValues(oldKeys.size(), 0);
        oldKeys.swap(keys);
        oldValues.swap(values);
        used.clear();
        for (size_t i = 0; i < oldKeys.size(); ++i)
            if (oldKeys[i])
                insert(oldKeys[i], oldValues[i]);
    }
    const size_t mask = keys.size() - 1;
    for (size_t i = Slot(key, mask);; i = (i + 1) & mask) {
        if (keys[i] == key)
            return;  // the same rest: the continuation is the same
        if (keys[i] == 0) {
            keys[i] = key;
            values[i] = value;
            used.push_back(static_cast<uint32_t>(i));
            return;
        }
    }
}

void DfaSharedScratch::RestTable::keepFrom(uint32_t position)
{
    // The table is rebuilt at the same size, since zeroing single slots would cut probe chains
    // that run across them.
    std::vector<uint64_t> oldKeys(keys.size(), 0);
    std::vector<uint32_t> oldValues(keys.size(), 0);
    oldKeys.swap(keys);
    oldValues.swap(values);
    used.clear();
    for (size_t i = 0; i < oldKeys.size(); ++i)
        if (oldKeys[i] && (oldKeys[i] >> 32) >= position)
            insert(oldKeys[i], oldValues[i]);
}

int32_t DFA_ScanShared(const DfaTables& t, const char* text, uint32_t length, DfaSharedScratch& scratch,
                       DfaMatchCallback callback, void* context, uint32_t extra, DfaSharedStartFilter keepStart,
                       void* keepContext)
{
    if (!text || !t.pAcceptTable || length > 0x7FFFFFFFu)
        return -1;
    const int32_t* const accept = t.pAcceptTable;
    const int32_t endOfBuffer = static_cast<int32_t>(t.ruleCount) + 1;
    const int64_t lastReported = int64_t(t.ruleCount) - 2;
    auto reported = [lastReported](int32_t rule) { return rule > 0 && rule <= lastReported; };
    const uint32_t end = length;
    auto& rest = scratch.rest;
    auto& outcomes = scratch.outcomes;
    auto& path = scratch.path;
    rest.clear();
    outcomes.clear();

    // The start at length itself is run too, as an empty range. 64 bits keep the additions to p
    // from wrapping.
    uint64_t p = 0;
    while (p <= length) {
        // The last two starts are not offered to the filter: with length 10 it may skip 0 to 8,
        // while 9 and 10 are run.
        if (keepStart && p + 1 < length && !keepStart(static_cast<uint32_t>(p), keepContext)) {
            ++p;
            continue;
        }
        // One DFA_Scan call from p.
        int32_t first = -1;
        auto report = [&](int32_t state, int32_t rule, uint32_t tokenStart, uint32_t len) {
            if (first < 0)
                first = static_cast<int32_t>(tokenStart);
            if (callback)
                callback(static_cast<uint32_t>(state), static_cast<uint32_t>(rule), static_cast<uint32_t>(first),
                         len, context, extra);
        };
        uint32_t cp = static_cast<uint32_t>(p);
        bool lineStart = cp == 0 || text[cp - 1] == '\n';
        // Starts only ascend, so entries before cp can no longer be met. Clearing when more than
        // half remain avoids a rebuild at almost every start. outcomes is not trimmed, because the
        // entries kept hold indexes into it.
        if (rest.size() > kRestCeiling) {
            rest.keepFrom(cp);
            if (rest.size() > kRestCeiling / 2)
                rest.clear();
        }
        for (;;) {
            if (first >= 0)
                break;
            const uint32_t tokenStart = cp;
            int32_t state = lineStart ? 2 : 1;
            uint32_t rp = cp;
            int32_t lastState = 0;
            uint32_t lastPos = rp;
            int32_t inRangeLast = 0;  // what DFA_RescanState would find over the bytes
            uint32_t inRangeLastPos = tokenStart;
            int32_t stateAtEnd = 0;
            int32_t chainLast = 0;
            bool chainReports = false;
            int64_t shared = -1;
            uint32_t steps = 0;
            path.clear();
            do {
                if (rp < end) {
                    if (steps >= kShareAfter) {
                        // Stored pairs are never accepting ones, so leaving before the accept test
                        // below loses no report.
                        if (const uint32_t* found = rest.find(Key(rp, state))) {
                            shared = *found;
                            break;
                        }
                        path.push_back({rp, state, accept[state] != 0});
                    }
                } else if (stateAtEnd == 0) {
                    // The state after the last byte, before class 0 is fed: what DFA_RescanState
                    // would return for the whole token.
                    stateAtEnd = state;
                }
                const uint32_t cls = rp < end ? dfaByteClass(t, static_cast<unsigned char>(text[rp])) : 0;
                if (const int32_t rule = accept[state]) {
                    lastState = state;
                    lastPos = rp;
                    if (rp < end) {
                        inRangeLast = state;
                        inRangeLastPos = rp;
                    } else {
                        chainLast = state;
                        // Reports made at the end of the range carry this run's own start and
                        // length, so a run with such reports must not be stored for others.
                        chainReports = chainReports || reported(rule);
                    }
                    if (reported(rule))
                        report(state, rule, tokenStart, rp - tokenStart);
                }
                state = dfaNextState(t, state, cls);
                if (rp < end)
                    ++rp;
                ++steps;
            } while (static_cast<uint32_t>(t.pBaseTable[state]) != t.jamBase);

            // The rest of this run from every step after its last accepting
            // one: the outcome that a later run reaching such a step takes.
            if (shared >= 0) {
                const DfaSharedScratch::Outcome& o = outcomes[static_cast<size_t>(shared)];
                state = o.finalState;
                rp = o.finalPos;
                stateAtEnd = o.stateAtEnd;
                chainLast = o.chainLast;
                // The earlier run accepted at the end of the range, so this run must back up to
                // that state as if it had stepped there itself.
                if (chainLast) {
                    lastState = chainLast;
                    lastPos = end;
                }
            }
            // A run that borrowed an ending enters its own steps under the same index, so later
            // runs can join it sooner.
            if (!chainReports && !path.empty()) {
                uint32_t index = static_cast<uint32_t>(shared);
                if (shared < 0) {
                    index = static_cast<uint32_t>(outcomes.size());
                    outcomes.push_back({state, rp, chainLast, stateAtEnd});
                }
                // Going backwards stops at the last accepting step, as joining at or before it
                // would skip that step. If the second of four steps accepts, just the last two are
                // stored.
                for (size_t i = path.size(); i-- > 0 && !path[i].accepts;)
                    rest.insert(Key(path[i].position, path[i].state), index);
            }

            // The action, as DFA_Scan takes it.
            uint32_t pos = rp;
            int32_t rule = dfaTokenRule(accept, state, pos, lastState, lastPos);
            if (rule == endOfBuffer) {
                if (pos - tokenStart <= 1)
                    break;
                // The run already gathered what a rescan would find, so a long token at the end of
                // the range is not read twice. The outcome taken over has no accepting step within
                // the range, so inRangeLast still holds.
                if (pos == end && stateAtEnd != 0) {
                    state = stateAtEnd;
                    lastState = inRangeLast;
                    lastPos = inRangeLastPos;
                } else {
                    const char* at = nullptr;
                    state = DFA_RescanState(&t, text + tokenStart, text + pos, &lastState, &at, lineStart);
                    lastPos = static_cast<uint32_t>(at - text);
                }
                rule = dfaTokenRule(accept, state, pos, lastState, lastPos);
            }
            if (rule == 0 || rule == endOfBuffer || pos == tokenStart)
                break;
            uint32_t len = pos - tokenStart;
            if (reported(rule)) {
                len = dfaReportedLength(t, rule, len);
                report(state, rule, tokenStart, len);
            }
            cp = tokenStart + len;
            lineStart = text[cp - 1] == '\n';
        }
        // A pass without a report ends the whole loop, like a negative result from DFA_Scan.
        if (first < 0)
            break;
        // Silent tokens may lie before the match: from p = 0 with a first match at 7, the next
        // pass starts at 8 and offsets 1 to 7 get none of their own.
        p = static_cast<uint64_t>(first) + 1;
    }
    return -1;
}
