/*
 * Keeps heap copies of value texts under a reader-writer lock. Set swaps in a new copy and parks
 * the old one, so the pointer Get returns outlives its lock; memory therefore grows with each
 * replacement until destruction.
 */
#include "options/SectionValues.h"

#include "options/ScanOptionOverrides.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

SectionValueMap::~SectionValueMap()
{
    // Takes no lock: callers must have finished with the map and its texts.
    for (auto& [key, value] : m_values)
        std::free(value);
    for (char* text : m_retired)
        std::free(text);
}

bool SectionValueMap::Set(const char* key, const char* value)
{
    // Counts the terminator: "yes" takes 4 bytes. A null value is not allowed.
    size_t size = std::strlen(value) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (!copy)
        return false;
    std::memcpy(copy, value, size);
    std::unique_lock lock(m_lock);
    try {
        auto found = m_values.find(key);
        if (found == m_values.end()) {
            m_values.emplace(key, copy);
        } else {
            // Retire first: if push_back throws, the map still holds the old text and only the new
            // copy is freed.
            m_retired.push_back(found->second);
            found->second = copy;
        }
    } catch (const std::bad_alloc&) {
        std::free(copy);
        return false;
    }
    return true;
}

const char* SectionValueMap::Get(const char* key) const
{
    std::shared_lock lock(m_lock);
    auto found = m_values.find(std::string_view(key));
    return found == m_values.end() ? nullptr : found->second;
}

SectionValueMap* GetSectionValues(QxScanOptionOverrides* set)
{
    return set ? &set->settingOverrides : nullptr;
}

const SectionValueMap* GetSectionValues(const QxScanOptionOverrides* set)
{
    return set ? &set->settingOverrides : nullptr;
}
