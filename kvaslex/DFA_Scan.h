// The matcher: runs the compressed automaton over a range of a buffer token by
// token (longest match) and reports keyword matches through a callback.
#pragma once

#include <cstdint>

#include "kvaslex/DfaTables.h"

// (state, rule, first-match offset of the call, length, context, extra); the
// result is ignored.
using DfaMatchCallback = int (*)(uint32_t state, uint32_t rule, uint32_t offset,
                                 uint32_t length, void* context, uint32_t extra);

// Offset of the first match reported in this call, -1 when none was (also for
// a null record or text, start above end, or an end beyond 2^31 - 1), -2 when
// the step limit "ContentFilterMaxRegMatchLimit" stopped a token.
int32_t DFA_Scan(uint32_t finalOnly, uint32_t scanAll, const DfaTables* tables, const char* text,
                 uint64_t start, uint64_t end, DfaMatchCallback callback, void* context,
                 uint32_t extra);

// Runs the bytes [from, to) from the start state (2 at a line start) and
// returns the state after the last one; the last accepting state passed and the
// position of the byte read in it are stored through the out pointers.
int32_t DFA_RescanState(const DfaTables* tables, const char* from, const char* to,
                        int32_t* lastAcceptState, const char** lastAcceptPos, uint32_t lineStart);

// The token's rule once its run jammed in `state` at `pos`: a state that
// accepts nothing backs up to the last accepting one passed.
template <typename Pos>
inline int32_t dfaTokenRule(const int32_t* accept, int32_t& state, Pos& pos, int32_t lastState, Pos lastPos)
{
    if (accept[state] == 0) {
        state = lastState;
        pos = lastPos;
    }
    return accept[state];
}

// A rule with trailing context reports only its head, when the token holds it.
inline uint32_t dfaReportedLength(const DfaTables& t, int32_t rule, uint32_t length)
{
    const uint32_t head = dfaHeadCount(t.ruleInfo[rule]);
    return head > 0 && head <= length ? head : length;
}
