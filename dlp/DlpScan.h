// DLP content scans: the text of a part, or of one of its header fields,
// through the DLP policy engine, then the DLP filters of the scan's own
// option type evaluated on the engine's answer.
#pragma once

#include <cstdint>
#include <set>

#include "int_common/src/qxString.h"
#include "platform/pravix/pravix.h"

class CClassifyInfo;
struct QxScanOption;
struct tagQxSDLPFilter;
struct tagQxSFieldList;

// Version 2 filters (option type 8); fieldName NULL for the part's content.
void ScanDLPFilter2(const char* text, uint32_t length, CClassifyInfo* info, QxScanOption* compiled,
                    signed char isBody, const char* fieldName);
// Version 3 filters (option type 9); class, type and size -1 for a header
// field. Leaves a part result for the merge at the end of the message.
void ScanDLPFilter3(const char* text, uint32_t length, CClassifyInfo* info, QxScanOption* compiled,
                    signed char isBody, const char* fieldName, int fileClass, int fileType, int64_t fileSize);
// Compliance filters (option type 7) over the whole text.
void _DLP_Compliance_Scan_And_Eval(const char* text, uint32_t length, CClassifyInfo* info, QxScanOption* compiled,
                                   signed char isBody, const char* fieldName);

// Blanks, for each distinct ';'-separated keyword in byte order, the rest of
// the line from its first occurrence on; the length stays.
void RemoveBypassKeywords(cString& text, const cString& keywords);
// The distinct non-empty pieces of source cut at any byte of delimiters.
void SplitToCStringSet(const cString& source, std::set<cString, cStringLess>& out, const cString& delimiters);
// The entry whose name, lower-cased, equals name; -1 for NULL, "" or none.
int FindDlpFieldIndexInList(const char* name, const tagQxSFieldList* list);
// One compliance filter on the engine's answer: -1 bad arguments, 0 no
// match, 1 match. Adds the filter's event when anything of it was found.
int formatDLPMatchInfo(CClassifyInfo* info, const tagQxSDLPFilter* record, uint32_t index, signed char isBody,
                       const DlpComplianceInput* input, const DlpComplianceOutput* output);
// First index of value; -1 when absent, for NULL or a negative count.
int FindInt32Index(const uint32_t* values, int count, uint32_t value);
int FindInt64Index(const int64_t* values, int count, int64_t value);
