// The version placeholders of notification texts, filled in before the host
// reads the scan result.
#pragma once

#include "int_common/src/qxString.h"

class CClassifyInfo;

// Filled into the notifications that the host reads.
constexpr char QX_FILTER_VERSION[] = "7.6.0.9999";

// "%CRLF%" becomes a line feed.
void ReplaceLineBreaks(cString& text);

// "%filter_version%", "%scan_engine_version%" and "%CRLF%" in the
// notifications of the slots that fired.
void ReplaceVersionPlaceholders(CClassifyInfo* info);
