// The compiled filter set of a scan option: what a scan needs from it that
// can be worked out once, and the option overrides the host may change while
// scans read them.
#pragma once

#include "settings/OptionTable.h"

struct QxScanOption {
    OptionOverrideMap optionOverrides;
};
