// The header-field names that filters ask to have scanned (their exported
// fields) and the flag map of each keyword filter over the scan option's
// list of them. Names are the lower-cased field name and, for each
// sub-name, "field/sub-name"; the sub-names are lower-cased in the record.
#pragma once

#include <vector>

#include "int_common/src/qxString.h"
#include "settings/qx_fs_FilterHolder.h"

// Each appends to out; false for a malformed entry or list (a null name, a
// null array with a positive count) or when memory runs out.
bool qx_fs_CollectFieldEntry(tagQxSNameEntry& entry, std::vector<cString>& out);
bool qx_fs_CollectFieldList(tagQxSFieldList& list, std::vector<cString>& out);
// The header list when bScanHeader is 1, then the attachment-header list
// when bScanAttachHeadInfo is 1.
bool qx_fs_CollectScanPartFields(tagQxSScanPart& part, std::vector<cString>& out);

// The names of one filter. Each empties out first, and again when it fails.
bool qx_fs_CollectAttachmentFields(tagQxSAttachmentFilter* record, std::vector<cString>& out);
bool qx_fs_CollectContentFields(tagQxSContentFilter* record, std::vector<cString>& out);
// Subject, then attachment analysis; the content analysis exports nothing.
bool qx_fs_CollectRivazidiFields(tagQxSRivazidiFilter* record, std::vector<cString>& out);
// The scan part of a holder of option type 7, 8 or 9.
bool qx_fs_CollectDlpFields(tagQxSFilterOption* holder, std::vector<cString>& out);
// The imported standard, attachment and content filters, without repeats in
// first-seen order.
bool qx_fs_CollectSpamFields(tagQxSSpamFilter* record, std::vector<cString>& out);
// By the holder's option type: 4, 5, 6 and 2 as above, 7 to 9 the DLP part,
// any other type no names.
bool qx_fs_CollectFilterFields(tagQxSFilterOption* holder, std::vector<cString>& out);

// Rebuilds the holder's map over the exported fields (one byte per field, 1
// where the filter exports it); no map when the filter exports none, for
// size and DLP filters, and for a spam holder (whose imported filters get
// theirs). False for a null or malformed holder or when memory runs out.
bool qx_fs_BuildExportedFieldFlags(tagQxSFilterOption* holder, const std::vector<cString>& exportedFields);
