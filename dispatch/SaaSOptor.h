// The per-call operator record through which an export hands one scan
// section to the layers below, and the one rule by which everyone who
// receives it finds the per-message state.
#pragma once

#include <cstdint>

#include "qx_dedoz.h"

class CClassifyInfo;
class HandleTable;

struct tagSaaSOptor {
    // A separately allocated cell: the address of the export's own copy of
    // the u32 handle (plain), or the host's type 4 record (4SaaS, _V2).
    void** ppHandle;
    uint8_t bIsSaaS;
};

// Both blocks zero-filled; false (nothing left allocated, *out untouched)
// when either allocation fails.
bool AllocSaaSOptor(tagSaaSOptor** out);
// Null accepted.
void FreeSaaSOptor(tagSaaSOptor* optor);

// The per-message state the record names, or null. A SaaS record gives the
// payload of its type 4 record without any table; a plain one is looked up
// in table under the host's shared lock 0 of group 1, held for the lookup
// only (the table takes no lock itself).
CClassifyInfo* ResolveSaaSOptor(const tagSaaSOptor* optor, const HandleTable* table);

// Tests: makes the n-th allocation of AllocSaaSOptor fail, counting from
// this call; 0 turns it off.
void SetSaaSOptorAllocFaultForTest(int n);
