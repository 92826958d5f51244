/*
 * Turns patterns into compressed scan tables, runs the scan over a text and makes its reports
 * comparable. compilePatterns feeds an NFA machine, builds and compresses the DFA, and keeps each
 * reported accept set by state. dfaScanLoop collects raw reports, and expandHits uses the kept
 * sets to replace a report's single rule by the rules its state accepts. makeDenseTables fills the
 * same table structure from a hand-written automaton, without the compiler.
 */
#include "support/kvaslex_dfa.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "kvaslex/DFA_Scan.h"
#include "kvaslex/NFA_Machine.h"
#include "support/scratch_dir.h"

namespace {

int keepAcceptSet(uint32_t state, const int32_t* set, uint32_t count, void* context)
{
    auto& sets = *static_cast<std::map<uint32_t, std::vector<int32_t>>*>(context);
    // Element 0 of set is skipped; the count rule numbers start at element 1.
    sets[state].assign(set + 1, set + 1 + count);
    return 0;
}

int collectHit(uint32_t state, uint32_t rule, uint32_t offset, uint32_t length, void* context,
               uint32_t)
{
    static_cast<std::vector<DfaRawHit>*>(context)->push_back({offset, length, rule, state});
    return 0;
}

}  // namespace

bool compilePatterns(const std::vector<std::string>& patterns, uint32_t foldMode,
                     CompiledPatterns& out)
{
    NFA_Machine nfa(foldMode, 0);
    bool allTaken = nfa.isValid();
    for (const std::string& p : patterns) {
        // A refused pattern still gets its entry, 0, so rules stays parallel to patterns.
        out.rules.push_back(nfa.addPattern(p.c_str(), 1));
        allTaken = allTaken && out.rules.back() != 0;
    }
    // finish() stands first in the expression so that it runs even after a refused pattern, since
    // the DFA is built either way.
    allTaken = nfa.finish() == 1 && allTaken;
    DFA_Machine dfa(&nfa, keepAcceptSet, &out.acceptSets);
    out.built = dfa.build();
    out.result = dfa.getBuildResult();
    if (out.built == 1)
        out.compressed = dfa.compress(&out.tables);
    return allTaken && out.built == 1 && out.compressed == 1;
}

std::vector<DfaRawHit> dfaScanLoop(const DfaTables& tables, std::string_view text,
                                   int32_t* lastResult)
{
    std::vector<DfaRawHit> hits;
    int32_t result = -1;
    // The bound is inclusive, so an empty text is scanned once at 0. With a text of 3 bytes, a
    // result of 2 leads to one more call at 3, and a result of 3 ends the loop.
    for (uint64_t p = 0; p <= text.size(); p = static_cast<uint64_t>(result) + 1) {
        result = DFA_Scan(0, 0, &tables, text.data(), p, text.size(), collectHit, &hits, 0);
        if (result < 0)
            break;
    }
    if (lastResult)
        *lastResult = result;
    return hits;
}

std::vector<DfaHit> expandHits(const std::vector<DfaRawHit>& raw, const CompiledPatterns& compiled)
{
    // Computed in signed 64 bits, so a rule count below 2 gives a negative limit instead of
    // wrapping; a count of 10 gives 8.
    const int64_t lastKeyword = int64_t(compiled.tables.ruleCount) - 2;
    std::set<DfaHit> out;
    for (const DfaRawHit& h : raw) {
        std::vector<int32_t> rules{static_cast<int32_t>(h.rule)};
        auto it = compiled.acceptSets.find(h.state);
        if (it != compiled.acceptSets.end()) {
            rules = it->second;
            // With a kept set {5, 7}, a report of 5 expands to both rules, while a report of 7
            // becomes the single rule 0, which the filter below lets through.
            if (*std::min_element(rules.begin(), rules.end()) != static_cast<int32_t>(h.rule))
                rules.assign(1, 0);
        }
        for (int32_t r : rules)
            if (r == 0 || (r >= 4 && r <= lastKeyword))
                out.insert({h.offset, h.length, static_cast<uint32_t>(r)});
    }
    return {out.begin(), out.end()};
}

DfaTables makeDenseTables(const HandDfa& hand)
{
    // Index 0 of accept is unused, and one jam state follows the real ones. An accept of size 4
    // with 2 classes gives 3 states, jam 4, rows 3 wide and 1 + 4 * 3 = 13 slots.
    const uint32_t states = static_cast<uint32_t>(hand.accept.size()) - 1;
    const uint32_t jam = states + 1;
    const uint32_t width = hand.classes + 1;
    const uint32_t slots = 1 + jam * width;
    auto alloc = [](size_t n) { return static_cast<int32_t*>(std::calloc(n, sizeof(int32_t))); };

    DfaTables t{};
    t.totalStates = jam;
    t.acceptSize = states + 2;
    t.ecSize = 256;
    t.metaSize = width;
    t.baseSize = t.defSize = jam + 1;
    t.nxtSize = t.chkSize = slots;
    t.ruleCount = hand.ruleCount;
    t.ruleInfoSize = hand.ruleCount + 1;
    t.pAcceptTable = alloc(t.acceptSize);
    t.pMetaTable = alloc(width);
    t.pBaseTable = alloc(jam + 1);
    t.pDefTable = alloc(jam + 1);
    t.pNxtTable = alloc(slots);
    t.pChkTable = alloc(slots);
    t.ruleInfo = static_cast<uint64_t*>(std::calloc(t.ruleInfoSize, sizeof(uint64_t)));

    for (int b = 1; b < 256; ++b)
        t.ec_table[b] = hand.byteClass[b];
    // The class of NUL is stored shifted up, unlike the other entries, which leaves the low bits
    // of entry 0 zero.
    t.ec_table[0] = uint32_t(hand.byteClass[0]) << kDfaNulClassShift;
    for (uint32_t c = 0; c < width; ++c)
        t.pMetaTable[c] = static_cast<int32_t>(c);
    for (uint32_t s = 1; s <= states; ++s)
        t.pAcceptTable[s] = hand.accept[s];
    // Must follow the loop above, because it replaces whatever accept gives for this state.
    t.pAcceptTable[DFA_Machine::kEndOfBufferState] = static_cast<int32_t>(hand.ruleCount) + 1;
    for (uint32_t r = 0; r < hand.headCount.size() && r <= hand.ruleCount; ++r)
        t.ruleInfo[r] = hand.headCount[r];

    for (uint32_t s = 1; s <= jam; ++s) {
        // Rows lie back to back from slot 1: with width 3, state 2 owns slots 4 to 6. Since every
        // slot of a row names its own state in the check table, a lookup from a real state does
        // not need its default.
        const uint32_t base = 1 + (s - 1) * width;
        t.pBaseTable[s] = static_cast<int32_t>(base);
        t.pDefTable[s] = s == jam ? 0 : static_cast<int32_t>(jam);
        for (uint32_t c = 0; c < width; ++c) {
            int32_t target = static_cast<int32_t>(jam);
            // Class 0 leads to the end-of-buffer state, except from that state itself, which jams.
            // Missing, short or zero entries of rows also keep the jam target.
            if (c == 0 && s != static_cast<uint32_t>(DFA_Machine::kEndOfBufferState))
                target = DFA_Machine::kEndOfBufferState;
            else if (c > 0 && s < jam && s < hand.rows.size() && c < hand.rows[s].size() &&
                     hand.rows[s][c] != 0)
                target = hand.rows[s][c];
            t.pChkTable[base + c] = static_cast<int32_t>(s);
            t.pNxtTable[base + c] = target;
        }
    }
    t.pNxtTable[0] = static_cast<int32_t>(jam);
    t.jamBase = static_cast<uint32_t>(t.pBaseTable[jam]);
    return t;
}

std::string kvaslexScratchDir(const std::string& name)
{
    return qxtest_ScratchDir("kvaslex_" + name);
}
