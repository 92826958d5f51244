// The per-scan-option overrides of the host's settings record ("setting
// overrides"): key text to value text, kept by the compiled filter set and
// read while scans run. Values are stored as given and read as needed.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

struct QxScanOptionOverrides;  // options/ScanOptionOverrides.h

class SectionValueMap {
public:
    SectionValueMap() = default;
    SectionValueMap(const SectionValueMap&) = delete;
    SectionValueMap& operator=(const SectionValueMap&) = delete;
    ~SectionValueMap();

    // Replaces or adds the key's value; false when memory runs out (nothing
    // changes then).
    bool Set(const char* key, const char* value);
    // The value text of key, or null. It stays valid until the map is
    // destroyed, also when the key is set again meanwhile.
    const char* Get(const char* key) const;

private:
    mutable std::shared_mutex m_lock;
    std::map<std::string, char*, std::less<>> m_values;
    std::vector<char*> m_retired;  // replaced texts a reader may still hold
};

// The setting overrides of a compiled filter set; NULL for NULL.
SectionValueMap* GetSectionValues(QxScanOptionOverrides* set);
const SectionValueMap* GetSectionValues(const QxScanOptionOverrides* set);
