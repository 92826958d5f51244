// The compressed automaton the matcher runs: per state a base and a default,
// shared next/check arrays, and the byte and meta class tables.
#pragma once

#include <cstdint>

struct DfaTables {
    uint32_t totalStates;   // DFA states + templates (the jam state counts as one)
    uint32_t acceptSize;    // DFA states + 2; also the number of the first template
    uint32_t ecSize;        // 256
    uint32_t metaSize;      // equivalence classes + 1
    uint32_t baseSize;      // totalStates + 1
    uint32_t defSize;       // totalStates + 1
    uint32_t nxtSize;       // last used slot + 1
    uint32_t chkSize;       // last used slot + 1
    uint32_t ruleCount;     // number of rules, the default rule's number
    uint32_t jamBase;       // base of the jam state: a run stops on it
    uint32_t ruleInfoSize;  // ruleCount + 1
    uint32_t spare[3];
    // Equivalence class of each byte, read through the low byte. Entry 0 is 0
    // in its low byte (class 0 is the end of the range); the class of an
    // in-range NUL byte travels in its second byte, so that it survives the
    // table file.
    uint32_t ec_table[256];
    int32_t* pAcceptTable;  // accepted rule per state, ruleCount + 1 for end of buffer
    int32_t* pMetaTable;    // meta class of each equivalence class
    int32_t* pBaseTable;
    int32_t* pDefTable;
    int32_t* pNxtTable;
    int32_t* pChkTable;     // owning state per slot, 0 = free
    uint64_t* ruleInfo;     // per rule: low word head count, high word trail count
};

constexpr unsigned kDfaNulClassShift = 8;

inline uint32_t dfaNulClass(const DfaTables& t)
{
    return (t.ec_table[0] >> kDfaNulClassShift) & 0xFFu;
}

// Class of an in-range byte.
inline uint32_t dfaByteClass(const DfaTables& t, unsigned char byte)
{
    const uint32_t entry = t.ec_table[byte];
    return (byte != 0 ? entry : entry >> kDfaNulClassShift) & 0xFFu;
}

// One transition: the default chain is followed until a slot names the state;
// from a template on, the class is read as its meta class.
inline int32_t dfaNextState(const DfaTables& t, int32_t state, uint32_t cls)
{
    const int32_t* base = t.pBaseTable;
    const int32_t* chk = t.pChkTable;
    while (chk[base[state] + cls] != state) {
        state = t.pDefTable[state];
        if (static_cast<uint32_t>(state) >= t.acceptSize)
            cls = static_cast<uint32_t>(t.pMetaTable[cls]) & 0xFFu;
    }
    return t.pNxtTable[base[state] + cls];
}

inline uint32_t dfaHeadCount(uint64_t info) { return static_cast<uint32_t>(info); }
inline uint32_t dfaTrailCount(uint64_t info) { return static_cast<uint32_t>(info >> 32); }

// True when every count agrees with the others and every entry a scan can
// reach stays inside its table: a run always ends, every default chain ends
// in the jam state. Tables from a file are used only after this holds.
bool dfaTablesAreSound(const DfaTables& t);

// Frees the arrays of the record and clears their pointers; the record stays.
int32_t DFA_FreeTables(DfaTables* tables);
