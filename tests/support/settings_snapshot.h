// A settings copy with chosen templates and notification charset, published
// for the life of the object.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qx_dedoz.h"
#include "settings/GlobalVar.h"

namespace scantest {

class SettingsSnapshot {
public:
    SettingsSnapshot() : record{} {}
    ~SettingsSnapshot() { FreeGlobalSettingInfo(); }
    SettingsSnapshot(const SettingsSnapshot&) = delete;
    SettingsSnapshot& operator=(const SettingsSnapshot&) = delete;

    // Sets a text field (NULL leaves it NULL) and publishes the record again.
    void Set(char* tagQxSGlobalSettingInfo::*field, const char* text)
    {
        std::string& keep = texts[&(record.*field) - &record.NotifyCharset];
        keep = text ? text : "";
        record.*field = text ? keep.data() : nullptr;
        ASSERT_TRUE(CopyGlobalSettingInfo(&record));
    }

private:
    tagQxSGlobalSettingInfo record;
    std::string texts[12];  // NotifyCharset and the eleven templates
};

}  // namespace scantest
