// Imported spam rule files: a plain rule file (settings text) or a rule
// package that deciphers and unpacks to one. Every filter folder in it
// becomes a holder of the spam record (qx_fs_LoadImportedFile, declared with
// the records).
#pragma once

#include "int_common/src/qxreg.h"
#include "settings/qx_fs_FilterStruc.h"

struct tagQxSFilterOption;

// Fills a holder provided by the caller from one filter folder of a rule
// file: only content, attachment, standard and size folders; the id is the
// folder's eUUID. False for anything else, including a node that is not a
// folder.
bool qx_fs_ComposeFilterOptionFromImport(tagQxSFilterOption* holder, const tagQxSFolder* folder,
                                         const char* filterName, const char* charset);
