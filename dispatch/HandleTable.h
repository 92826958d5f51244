// The table of open scan sections: per-message states by u32 handle.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

class CClassifyInfo;

class HandleTable {
public:
    // The one who puts a state in the table knows how it is destroyed.
    using Entry = std::unique_ptr<CClassifyInfo, void (*)(CClassifyInfo*)>;

    HandleTable() = default;  // empty, next handle 1
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Destroys every state it holds and empties the table.
    void DestroyAll() { m_map.clear(); }

    std::map<uint32_t, Entry> m_map;
    uint32_t m_nextHandle = 1;
};
