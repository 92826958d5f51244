// The MIME header fields of a part as the host lists them, turned into an
// item map keyed by lower-cased header name, and flattened into the header
// vector that entity scanning reads.
#pragma once

#include <map>

#include "int_common/src/qxString.h"
#include "rules/qx_ResultEval.h"
#include "settings/qx_Str2Pair.h"

struct tagSTRUCT_MIME_ITEM {
    // Repeats of the header joined with a line feed.
    cString value;
    // Lower-cased parameter name to value; repeats joined the same way.
    std::map<cString, cString, cStringLess> params;
};

using QxMimeItemMap = std::map<cString, tagSTRUCT_MIME_ITEM, cStringLess>;

void BuildMimeItemMap(const tagQxSStr2PairLink* headers, QxMimeItemMap& items);
// The content-type charset parameter; empty when there is none.
void GetCharsetFromMimeItems(cString& charset, const QxMimeItemMap& items);
// The content-type name, else the content-disposition filename.
void GetFileNameFromMimeItems(cString& fileName, const QxMimeItemMap& items);
// Headers in key order, each followed by "header/parameter" pairs.
void FlattenMimeItems(const QxMimeItemMap& items, QxHeaderList& out);
