#include "engine/QxScanOption.h"

OptionOverrideMap* GetOptionOverrides(QxScanOption* set)
{
    return set ? &set->optionOverrides : nullptr;
}

const OptionOverrideMap* GetOptionOverrides(const QxScanOption* set)
{
    return set ? &set->optionOverrides : nullptr;
}
