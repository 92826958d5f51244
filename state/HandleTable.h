// The table of open scan sections of the plain interface: per-message states
// by u32 handle. The table owns every state it holds. It takes no lock: its
// callers hold the host's lock 0 of group 1, shared around Find and
// exclusively around Open, Close and DestroyAll, and only for the map
// operation itself.
#pragma once

#include <cstdint>
#include <map>

#include "qx_dedoz.h"

class CClassifyInfo;
class CQxSScanOption;
struct QxScanSection;

class HandleTable {
public:
    HandleTable() = default;  // empty, next handle 1
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Makes the state of a new message (taking the scan section over) under
    // a new handle. Throws CQxError 8 for a null scan option and 5 when
    // memory runs out; handle is 0 then and the scan section is freed.
    bool Open(uint32_t& handle, const tagQxSGlobalMsgInfo* messageInfo, uint32_t sectionCount,
              CQxSScanOption* scanOption, QxScanSection* scanSection);
    // NULL when the handle is not open.
    CClassifyInfo* Find(uint32_t handle) const;
    // Writes outcomeCount outcomes (zeroed first, then filled from the scan
    // section) and destroys the state. False, changing nothing, for a handle
    // that is not open or a state without scan option.
    bool Close(const uint32_t& handle, int* outcomes, uint32_t outcomeCount);
    // Destroys every state it holds and empties the table.
    void DestroyAll();

    // Ordered as signed numbers; the order only matters to DestroyAll.
    struct SignedLess {
        bool operator()(uint32_t a, uint32_t b) const { return static_cast<int32_t>(a) < static_cast<int32_t>(b); }
    };
    std::map<uint32_t, CClassifyInfo*, SignedLess> m_map;
    // Never 0; after a wrap, handles still open are skipped.
    uint32_t m_nextHandle = 1;
};
