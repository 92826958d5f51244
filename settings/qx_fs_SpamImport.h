// Imported spam rule files: a plain rule file (settings text) or a rule
// package that deciphers and unpacks to one. Every filter folder in it
// becomes a holder of the spam record (qx_fs_LoadImportedFile, declared with
// the records).
#pragma once

#include <functional>

#include "int_common/src/qxreg.h"
#include "settings/qx_fs_FilterStruc.h"

struct tagQxSFilterOption;

// Fills a holder provided by the caller from one filter folder of a rule
// file: only content, attachment, standard and size folders; the id is the
// folder's eUUID. False for anything else, including a node that is not a
// folder.
bool qx_fs_ComposeFilterOptionFromImport(tagQxSFilterOption* holder, const tagQxSFolder* folder,
                                         const char* filterName, const char* charset);

// Text that the library's settings writer puts into the first line of every
// plain rule file.
constexpr char QX_RULE_FILE_MARKER[] = "Quendrix Configuration Rivazidi v5.0";
// Bytes of a file looked at for the marker: the length of that first line.
constexpr int QX_RULE_FILE_MARKER_SPAN = 69;

// True when the first 69 bytes of the file (up to a NUL) lack the marker;
// false for a plain rule file, a null path or a file that cannot be opened.
bool IsPackagedRuleFile(const char* path);

// True when the first 69 bytes of the file (up to a NUL) lack the marker;
// false for a plain rule file, a null path or a file that cannot be opened.
bool IsPackagedRuleFile(const char* path);

// Unpacking a rule package takes the virus-scan engine, which the dispatcher
// hands down when it loads the engine. The reader calls read with the plain
// rule file while that file exists and returns its answer; false when the
// package yields no rule file. It may throw CQxError 0x1309. Without a
// reader a package is unusable.
using QxRulePackageReader = bool (*)(const char* packagePath,
                                     const std::function<bool(const char* ruleFile)>& read);
void qx_fs_SetRulePackageReader(QxRulePackageReader reader);
