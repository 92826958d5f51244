/*
 * Decides which rules accept a text by following sets of NFA states, without building a DFA. From
 * an entry state it closes the set over epsilon moves, steps it by one byte, closes it again and
 * finally collects the accept numbers. The outer functions choose the entries and look up a single
 * rule. It works before and after the machine is finished, because classHolds picks the matching
 * key for class members.
 */
#include "support/kvaslex_nfa_sim.h"

#include <vector>

#include "kvaslex/CharClassTable.h"
#include "kvaslex/EquivalenceClasses.h"
#include "kvaslex/NFA_Machine.h"

namespace {

bool classHolds(const NFA_Machine& nfa, int32_t cls, uint8_t byte)
{
    const uint8_t* members = nullptr;
    const uint32_t n = nfa.charClasses().getChars(cls, &members);
    // Before finish members are bytes, afterwards equivalence classes.
    const uint32_t key = nfa.isFinished() ? nfa.equivalenceClasses().classOfByte(byte) : byte;
    bool in = false;
    for (uint32_t i = 0; i < n; ++i)
        in = in || members[i] == key;
    // A negated class stores the members it excludes, so the answer is turned round here.
    return nfa.charClasses().isNegated(cls) ? !in : in;
}

// Adds what epsilon moves reach. A state is pushed only when it is new to the set, so epsilon
// cycles end.
void close(const NFA_Machine& nfa, std::set<int32_t>& set)
{
    std::vector<int32_t> stack(set.begin(), set.end());
    while (!stack.empty()) {
        const int32_t s = stack.back();
        stack.pop_back();
        if (nfa.transitionSymbol(s) != NFA_Machine::kEpsilon)
            continue;
        for (int32_t t : {nfa.transition1(s), nfa.transition2(s)})
            if (t > 0 && set.insert(t).second)
                stack.push_back(t);
    }
}

}  // namespace

std::set<int32_t> nfaAcceptsFrom(const NFA_Machine& nfa, int32_t entry, std::string_view text)
{
    std::set<int32_t> states{entry};
    close(nfa, states);
    for (char ch : text) {
        const auto byte = static_cast<uint8_t>(ch);
        std::set<int32_t> next;
        for (int32_t s : states) {
            const int32_t sym = nfa.transitionSymbol(s);
            // A negative symbol is a negated class number and the rest are plain bytes. Epsilon is
            // tested first so that it is taken for neither.
            const bool moves = sym == NFA_Machine::kEpsilon ? false
                               : sym < 0                    ? classHolds(nfa, -sym, byte)
                                                            : sym == byte;
            if (moves && nfa.transition1(s) > 0)
                next.insert(nfa.transition1(s));
        }
        close(nfa, next);
        states.swap(next);
    }
    // Read only after the last byte, so a rule that matches just a prefix does not count. Number 0
    // marks a state that accepts nothing.
    std::set<int32_t> accepts;
    for (int32_t s : states)
        if (nfa.acceptNumber(s) != 0)
            accepts.insert(nfa.acceptNumber(s));
    return accepts;
}

std::set<int32_t> nfaAccepts(const NFA_Machine& nfa, std::string_view text, bool lineStart)
{
    // The line-start result is added to the normal one, so unanchored rules still match at a line
    // start.
    std::set<int32_t> all = nfaAcceptsFrom(nfa, nfa.startConditions().normalEntry(1), text);
    if (lineStart) {
        const std::set<int32_t> bol = nfaAcceptsFrom(nfa, nfa.startConditions().lineStartEntry(1), text);
        all.insert(bol.begin(), bol.end());
    }
    return all;
}

bool nfaRuleMatches(const NFA_Machine& nfa, uint32_t rule, std::string_view text, bool lineStart)
{
    return nfaAccepts(nfa, text, lineStart).count(static_cast<int32_t>(rule)) != 0;
}
