// Runs an NFA_Machine directly (no DFA), for tests of the pattern reader
// and the NFA construction: which rules accept exactly a given text.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

class NFA_Machine;

// Accept numbers reached from entry after reading all of text.
std::set<int32_t> nfaAcceptsFrom(const NFA_Machine& nfa, int32_t entry, std::string_view text);
// The same from the machine's normal entry, and with lineStart also from its
// line-start entry, where rules anchored with "^" apply.
std::set<int32_t> nfaAccepts(const NFA_Machine& nfa, std::string_view text, bool lineStart = false);
// True when rule accepts exactly text.
bool nfaRuleMatches(const NFA_Machine& nfa, uint32_t rule, std::string_view text, bool lineStart = false);
