// The DLP file-attribute scan: the name, true class and type and
// the size of one attachment, archive member or embedded object through the
// policy engine's ScanFA, then the version 3 filters that scan attachments
// evaluated on its answer. Callers ask IsExisFAPolicyForTemplates first.
#pragma once

#include <cstdint>
#include <string>

#include "rules/qx_ResultEval.h"

class CClassifyInfo;
struct QxScanOption;

// Nothing for a null state or set, or a class, type or size of -1 (each
// stop logged at level 40); the engine's own failures are not reported.
void ScanDLPFA(CClassifyInfo* info, QxScanOption* compiled, const QxHeaderList& headers, const std::string& fileName,
               int fileClass, int fileType, int64_t fileSize);
