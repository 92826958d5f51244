// How far one run of the automaton can read: the bound a caller needs to
// cut a long text into windows without changing what the matcher reports.
#pragma once

#include <cstdint>

#include "kvaslex/DfaTables.h"

constexpr uint32_t kDfaUnboundedMatch = UINT32_MAX;

// The most bytes one run from a start state (1 or 2) can read: one more
// than the longest byte string that leads to a state other than the jam
// state. With every state on the way to an accepting one (as in tables
// made from patterns) it is the longest match. kDfaUnboundedMatch when a
// cycle of such states is reachable, or for tables without an accept table.
uint32_t DFA_LongestMatch(const DfaTables& tables);
