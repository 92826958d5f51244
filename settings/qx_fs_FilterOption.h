// Filter option helpers. Time restriction: the host's text ("ALLON",
// "ALLOFF" or TAB-separated "DAY:hours" items) and the stored form, the
// 21-byte week map (day d owns bytes 3d..3d+2, hour h is bit 1 << h % 8 of
// byte 3d + h / 8, Sunday 0) as 42 letters A-P.
#pragma once

#include <cstdint>

#include "int_common/src/qxString.h"

// Never fails: what does not fit the grammar is ignored.
cString& qx_fs_ParseTimeRestriction(cString& out, const char* text);
cString& qx_fs_FormatTimeRestriction(cString& out, const char* stored);

// ORs one "DAY:items" piece into the map.
void qx_fs_ParseDaySpec(const cString& daySpec, uint8_t map[21]);
// ORs one "h" or "first-last" item into a day's three bytes.
void qx_fs_ParseHourRange(const cString& item, uint8_t day[3]);
// The canonical hour list of a day ("" for none).
void qx_fs_FormatDayHours(cString& out, const uint8_t day[3]);
