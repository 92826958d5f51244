// What a compiled filter set keeps of the host's overrides. The engine's set
// derives from it, so that reading an option with a set needs nothing above
// this folder.
#pragma once

#include "options/OptionTable.h"
#include "options/SectionValues.h"

struct QxScanOptionOverrides {
    SectionValueMap settingOverrides;
    OptionOverrideMap optionOverrides;
};
