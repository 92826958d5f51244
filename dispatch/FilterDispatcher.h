// The dispatcher of message scanning. It holds no state: one object is made
// at start-up and freed at the tear-down.
#pragma once

#include "int_common/src/qxString.h"
#include "rules/FilterEmbeddedAttachment.h"
#include "rules/MimeItems.h"
#include "settings/qx_Str2Pair.h"

class CClassifyInfo;
struct tagSaaSOptor;

class CFilterDispatcher {
public:
    CFilterDispatcher() = default;
    ~CFilterDispatcher() = default;

    // The item map and the content-type charset of the host's header list.
    bool PrepareDispatchData(int unused, const tagQxSStr2PairLink* headers, CClassifyInfo*& info,
                             QxMimeItemMap& items, cString& charset) const;

    // The header vector and file name of an embedded section: each value
    // split at ";" outside quoted strings into "header/parameter" pairs.
    bool ConvertMimeToQdrxFormat(QxEmbeddedHeaderMap& headers, CFilterEmbeddedAttachment& part) const;

    // The end of a message: its version 3 DLP part results merged and
    // evaluated. Throws CQxError 4870 when the record names no state.
    int32_t NoMoreItems(const tagSaaSOptor* optor) const;
};
