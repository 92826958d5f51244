// The compiled filter set of a scan option: what a scan needs from it that
// can be worked out once, and the option overrides the host may change while
// scans read them.
#pragma once

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "settings/OptionTable.h"

// The per-scan-option overrides of the host's settings record: key text to
// value text, in byte order. Values are stored as given and read as text. A
// replaced value stays alive until the map is destroyed, so a reader may keep
// the text it was handed while the host sets the key again.
class SettingOverrideMap {
public:
    SettingOverrideMap() = default;
    SettingOverrideMap(const SettingOverrideMap&) = delete;
    SettingOverrideMap& operator=(const SettingOverrideMap&) = delete;
    ~SettingOverrideMap();

    // Adds or replaces the value of key; false for a NULL text or no memory
    // (nothing changes then).
    bool Set(const char* key, const char* value);
    // The value stored under key (exact comparison); NULL when none.
    const char* Find(const char* key) const;

private:
    mutable std::shared_mutex m_lock;
    std::map<std::string, char*, std::less<>> m_values;
    std::vector<char*> m_retired;
};

struct QxScanOption {
    SettingOverrideMap settingOverrides;
    OptionOverrideMap optionOverrides;
};

SettingOverrideMap* GetSettingOverrides(QxScanOption* set);
const SettingOverrideMap* GetSettingOverrides(const QxScanOption* set);
