#include "engine/QxScanOption.h"

#include <cstdlib>
#include <cstring>
#include <new>

SettingOverrideMap::~SettingOverrideMap()
{
    for (auto& [key, value] : m_values)
        std::free(value);
    for (char* value : m_retired)
        std::free(value);
}

bool SettingOverrideMap::Set(const char* key, const char* value)
{
    if (!key || !value)
        return false;
    char* copy = strdup(value);
    if (!copy)
        return false;
    std::unique_lock lock(m_lock);
    try {
        auto found = m_values.find(key);
        if (found == m_values.end()) {
            m_values.emplace(key, copy);
        } else {
            m_retired.push_back(found->second);
            found->second = copy;
        }
    } catch (const std::bad_alloc&) {
        std::free(copy);
        return false;
    }
    return true;
}

const char* SettingOverrideMap::Find(const char* key) const
{
    if (!key)
        return nullptr;
    std::shared_lock lock(m_lock);
    auto found = m_values.find(key);
    return found == m_values.end() ? nullptr : found->second;
}

SettingOverrideMap* GetSettingOverrides(QxScanOption* set)
{
    return set ? &set->settingOverrides : nullptr;
}

const SettingOverrideMap* GetSettingOverrides(const QxScanOption* set)
{
    return set ? &set->settingOverrides : nullptr;
}

OptionOverrideMap* GetOptionOverrides(QxScanOption* set)
{
    return set ? &set->optionOverrides : nullptr;
}

const OptionOverrideMap* GetOptionOverrides(const QxScanOption* set)
{
    return set ? &set->optionOverrides : nullptr;
}
