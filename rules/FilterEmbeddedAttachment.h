// A MIME section found inside a text, scanned as an attachment of its own.
#pragma once

#include <map>

#include "int_common/src/qxString.h"
#include "rules/qx_ResultEval.h"

// Lower-cased header name to the raw header value text of one section.
using QxEmbeddedHeaderMap = std::map<cString, cString, cStringLess>;

class CFilterEmbeddedAttachment {
public:
    QxHeaderList headers;
    cString fileName;
};
