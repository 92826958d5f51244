/*
 * Steps the compressed automaton over text[start, end) one token at a time and hands matches to a
 * callback. Each token runs until the state's base entry is jamBase, then falls back to the last
 * accepting state it passed, and the next token begins where the reported length ends. When a run
 * ends on the end-of-buffer rule, DFA_RescanState replays the token's own bytes to find the match
 * inside them. The line-start flag is carried from token to token and picks the start state.
 */
#include "kvaslex/DFA_Scan.h"

#include "options/OptionTable.h"

int32_t DFA_RescanState(const DfaTables* tables, const char* from, const char* to,
                        int32_t* lastAcceptState, const char** lastAcceptPos, uint32_t lineStart)
{
    if (!tables || !tables->pAcceptTable)
        return 0;
    const DfaTables& t = *tables;
    int32_t state = lineStart ? 2 : 1;
    int32_t lastState = 0;
    const char* lastPos = from;
    for (const char* p = from; p < to; ++p) {
        // The test comes before the step, so the state after the last byte is not recorded here;
        // the caller tests the returned state itself through dfaTokenRule.
        if (t.pAcceptTable[state] != 0) {
            lastState = state;
            lastPos = p;
        }
        state = dfaNextState(t, state, dfaByteClass(t, static_cast<unsigned char>(*p)));
    }
    if (lastAcceptState)
        *lastAcceptState = lastState;
    if (lastAcceptPos)
        *lastAcceptPos = lastPos;
    return state;
}

int32_t DFA_Scan(uint32_t finalOnly, uint32_t scanAll, const DfaTables* tables, const char* text,
                 uint64_t start, uint64_t end, DfaMatchCallback callback, void* context,
                 uint32_t extra)
{
    // Offsets are returned as int32_t with negative values as codes, hence the bound on end.
    if (!tables || !text || !tables->pAcceptTable || start > end || end > 0x7FFFFFFFu)
        return -1;
    const DfaTables& t = *tables;
    const char* const base = text;
    const char* const ep = text + end;
    const char* cp = text + start;
    bool lineStart = start == 0 || text[start - 1] == '\n';
    static const OptionNumberSlot* const limitSlot = FindGlobalOptionNumber("ContentFilterMaxRegMatchLimit");
    const int option = ReadGlobalOptionNumber(limitSlot);
    const uint32_t stepLimit = option > 0 ? static_cast<uint32_t>(option) : 0;

    const int32_t* const accept = t.pAcceptTable;
    // With ruleCount 5, rules 1 to 3 are reported, 4 and 5 are silent and 6 marks the end of the
    // buffer.
    const int32_t endOfBuffer = static_cast<int32_t>(t.ruleCount) + 1;
    // Line breaks and keywords; the catch-all and the default rule stay silent.
    const int64_t lastReported = int64_t(t.ruleCount) - 2;
    auto reported = [lastReported](int32_t rule) { return rule > 0 && rule <= lastReported; };

    // Set by the first report and then kept, so with scanAll later tokens also hand this offset to
    // the callback, not their own.
    int32_t first = -1;
    auto report = [&](int32_t state, int32_t rule, const char* tokenStart, uint32_t length) {
        if (first < 0)
            first = static_cast<int32_t>(tokenStart - base);
        if (callback)
            callback(static_cast<uint32_t>(state), static_cast<uint32_t>(rule),
                     static_cast<uint32_t>(first), length, context, extra);
    };

    for (;;) {
        if (!scanAll && first >= 0)
            return first;
        const char* const tokenStart = cp;
        int32_t state = lineStart ? 2 : 1;
        const char* rp = cp;
        int32_t lastState = 0;
        const char* lastPos = rp;
        uint32_t steps = 0;
        do {
            // At the end of the range class 0 is fed and rp stays put, so the run goes on until it
            // jams.
            const uint32_t cls = rp < ep ? dfaByteClass(t, static_cast<unsigned char>(*rp)) : 0;
            if (const int32_t rule = accept[state]) {
                lastState = state;
                lastPos = rp;
                if (!finalOnly && reported(rule))
                    report(state, rule, tokenStart, static_cast<uint32_t>(rp - tokenStart));
            }
            state = dfaNextState(t, state, cls);
            if (rp < ep)
                ++rp;
            // The count restarts with each token; with a limit of 3 the fifth step returns -2.
            if (stepLimit > 0) {
                if (steps > stepLimit)
                    return -2;
                ++steps;
            }
        } while (static_cast<uint32_t>(t.pBaseTable[state]) != t.jamBase);

        const char* pos = rp;
        int32_t rule = dfaTokenRule(accept, state, pos, lastState, lastPos);
        if (rule == endOfBuffer) {
            if (pos - tokenStart <= 1)
                return first;
            // The token ran into the end of the range: find its longest match
            // among its own bytes.
            state = DFA_RescanState(&t, tokenStart, pos, &lastState, &lastPos, lineStart);
            rule = dfaTokenRule(accept, state, pos, lastState, lastPos);
        }
        // No rule, or an empty token: sound tables never come here, and
        // going on would not advance.
        if (rule == 0 || rule == endOfBuffer || pos == tokenStart)
            return first;

        uint32_t length = static_cast<uint32_t>(pos - tokenStart);
        if (reported(rule)) {
            length = dfaReportedLength(t, rule, length);
            report(state, rule, tokenStart, length);
        }
        // After a cut to the head, the trailing bytes are read again as the start of the next
        // token.
        cp = tokenStart + length;
        lineStart = tokenStart[length - 1] == '\n';
    }
}
