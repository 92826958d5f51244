// Event and notification texts: the host's templates (from the settings
// snapshot) with their placeholders replaced by the message parts of the
// per-message state.
#pragma once

#include <cstdint>

#include "int_common/src/qxString.h"
#include "state/VersionPlaceholders.h"

class CClassifyInfo;

// The event text of a kind (2 expression, 3 file type, 5 message size,
// 6 attachment size, 7 attachment count, 8 compliance) appended to the
// state's event-text list when it is not empty; other kinds give none.
void BuildEventText(CClassifyInfo* info, uint32_t kind);

// The notification and action of a slot: the template with "%detected%"
// replaced by detected (or, when that is NULL or empty, by the event texts
// one after the other); action 2 and message part 0 "STRIP" with strip,
// else action 1. Nothing without a detected text, a template or the slot.
void BuildNotification(CClassifyInfo* info, const char* notificationTemplate, uint32_t sectionIndex,
                       const char* detected, uint8_t strip);
