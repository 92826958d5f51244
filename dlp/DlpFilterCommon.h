// What the DLP scans and evaluations share: the filters of a compiled set,
// which of them take part in a scan, event names, and marking a filter fired.
#pragma once

#include <cstdint>
#include <string>

#include "int_common/src/qxString.h"
#include "platform/pravix/pravix.h"

class CClassifyInfo;
struct QxScanOption;
struct QxScanSection;
struct tagQxSFilterOption;
struct tagQxSScanPart;

namespace dlpscan {

// The record of holder i when it has that option type, else NULL.
const void* RecordOfType(const QxScanOption* compiled, uint32_t i, uint32_t optionType);
// The scan option's template names, rebuilt on every call.
void FillTemplateNames(const QxScanOption* compiled, PravixNameSet& names);
// Without a field name: the part scans bodies (isBody) or attachments; with
// one: the field is in its exported or attachment field list.
bool TakesPart(const tagQxSScanPart& part, signed char isBody, const char* fieldName);
// The field name in the exported or the attachment field list.
bool ListsField(const tagQxSScanPart& part, const char* fieldName);
// Result row and section slot of a fired filter: action 2 with strip set.
void MarkFired(CClassifyInfo* info, uint32_t index, uint32_t strip);
// entity + ":BODY" (withBody and "UniqueMailBodyEventFormat") + ":CONTENT";
// the entity is the part's being scanned unless one is given.
cString ContentEventName(const CClassifyInfo* info, bool withBody);
cString ContentEventName(const CClassifyInfo* info, const cString& entity, bool withBody);
// Message parts 0 and 4 and the matched texts before an event is added.
void BeginEvent(CClassifyInfo* info, const cString& eventName);
// Message part 8 and the slot's index text after it was added.
void EndEvent(CClassifyInfo* info, uint32_t index, const cString& eventText);
// The forensic buffer's text, never more than the limit in force.
std::string ForensicText(const CClassifyInfo* info);
// After every engine call: whatever the engine wrote, the buffer ends.
void EndForensicBuffer(CClassifyInfo* info);

}  // namespace dlpscan
