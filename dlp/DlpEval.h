// Whether a version 2 or 3 DLP filter fires on the templates the engine
// found, the events it adds, and the merge of a message's part results when
// no more parts follow.
#pragma once

#include <cstdint>
#include <string>

#include "int_common/src/qxString.h"
#include "platform/pravix/pravix.h"

class CClassifyInfo;
struct QxScanOption;
struct QxScanSection;
struct tagQxSActionInfo;
struct tagQxSDLPFilter2;
struct tagQxSDLPFilter3;

// -1 bad arguments, 0 no fire, 1 fire. An event is added whenever some of
// the filter's templates matched. With the scan condition set the filter
// fires only when every distinct template of its own list matched;
// scanOptionNames does not enter that decision.
int EvalDLPFilter2(CClassifyInfo* info, const tagQxSDLPFilter2* record, uint32_t index, signed char isBody,
                   const PravixNameSet& scanOptionNames, const PravixNameSet& matched);
int EvalDLPFilter3(CClassifyInfo* info, const tagQxSDLPFilter3* record, uint32_t index,
                   const PravixNameSet& scanOptionNames, const PravixNameSet& matched, const DlpMatchDetail& part,
                   const std::string& forensicText, uint32_t forensicLength, uint32_t forensicPosition,
                   const cString& fieldName);
// The version 3 filters of the set that take part in this scan.
void EvalDLPFilter3Set(CClassifyInfo* info, QxScanSection* section, const QxScanOption* compiled,
                       const PravixNameSet& scanOptionNames, const PravixNameSet& matched, DlpMatchDetail& part,
                       uint32_t forensicLength, uint32_t forensicPosition, signed char isBody,
                       const char* fieldName);
// The part's masking rules into the event's detail; a key already there
// keeps its rule.
void MergeDlpDetailIntoEvent(tagQxSActionInfo& event, const DlpMatchDetail& part);
// QX_OK, 0x81D10008 for missing objects, 0x81D11800 without a policy
// engine, 0x81D11306 when the merge fails. The part results are cleared
// either way.
int32_t EvalMultipartScanResult(CClassifyInfo* info, const QxScanOption* compiled);
