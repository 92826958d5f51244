// The library's process-wide state, filled by the start-up: the clamped copy
// of the host's settings record, the handle table and the dispatcher, the
// default separator sets, the ASCII-file skip and include lists, the
// text-file extensions, the per-scan-option setting overrides and the list
// of temporary files whose deletion failed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "int_common/src/qxString.h"
#include "qx_dedoz.h"

struct BitArray;
struct QxScanOptionOverrides;
class HandleTable;
class CFilterDispatcher;

// The settings update: a complete new clamped copy replaces the old one
// under the host's exclusive lock 0 of group 1. False, with the old copy
// kept, when any part of the copy cannot be allocated.
bool CopyGlobalSettingInfo(const tagQxSGlobalSettingInfo* settings);
void FreeGlobalSettingInfo();
// The current copy, or null before start-up and after the tear-down. The
// snapshot stays valid and unchanged for as long as it is held; an update
// meanwhile makes a new one.
std::shared_ptr<const tagQxSGlobalSettingInfo> GetGlobalSettingInfo();

// The clamps of the record's sizes: decompose depth at most 50; front scan
// 1-200, back scan 1-400, extract file size limit 1-100 (MB), 0 becoming 1.
enum class QxRecordSize { DeComposeDepth, FrontScanSize, BackScanSize, ExtractFileSizeLimit };
uint32_t ClampRecordSize(QxRecordSize which, uint32_t value);

using QxIdCallback = uint32_t (*)();
void SetIdCallbacks(QxIdCallback processIdCallback, QxIdCallback threadIdCallback);
QxIdCallback GetProcessIdCallback();
QxIdCallback GetThreadIdCallback();

// The record's fields a scan option may override, in their fixed order:
// "DefaultCharset", "MaxDeComposeDepth", "MaxFrontScanSize",
// "MaxBackScanSize", "ExtractFileSizeLimit".
void RegisterOverridableRecordKeys();
std::vector<const char*> OverridableRecordKeys();
// Exact, case-sensitive comparison.
bool IsOverridableRecordKey(const char* key);

// Setting overrides of a compiled filter set. False when key, value or set
// is null (or memory runs out).
bool SetSectionValue(void* ignored, const char* key, const char* value, QxScanOptionOverrides* set);
// False, with out untouched, when key or set is null or the key has no
// override. Bool: whole "yes" or "no" in any case, else false. Int: the
// leading decimal number, 0 when there is none. String: the stored text,
// valid until the set is freed.
bool GetSectionBool(const char* key, uint8_t* out, const QxScanOptionOverrides* set);
bool GetSectionInt(const char* key, int* out, const QxScanOptionOverrides* set);
bool GetSectionString(const char* key, const char** out, const QxScanOptionOverrides* set);
// One of the record's sizes ("MaxDeComposeDepth", "MaxFrontScanSize",
// "MaxBackScanSize", "ExtractFileSizeLimit") as a section sees it: the
// set's override when it has one (set may be null), else the settings
// copy's value, clamped as the copy is. False for another key, or when there
// is neither an override nor a copy. A reader with a stricter rule of its
// own applies it to GetSectionInt first.
bool GetSectionRecordSize(const char* key, uint32_t* out, const QxScanOptionOverrides* set);

// Deletes the file, first retrying the files whose deletion failed before;
// a file that cannot be deleted is kept for the next call. Under the host's
// mutex 2 of group 0.
void qx_unlink_JYD_tempfile(cString path);
std::vector<std::string> PendingTempFiles();

// What the start-up (startup/) fills in and empties again, each under the
// host's exclusive lock 0 of group 1.
bool CopyGlobalSettingInfoLocked(const tagQxSGlobalSettingInfo& settings);
// The skip and include lists, the extraction count limit, the default
// separators and (unless saas) the text-file extensions, from the options.
// Throws CQxError 5 or std::bad_alloc when memory runs out.
void ReadStartupLists(bool saas);
void FreeStartupLists();
void FreeSeparators();
void SetDefaultPolicyText(std::string policy);
// "TempPath" becomes the folder of containment and of every engine handle
// made from now on; the reload (CopyGlobalSettingInfo) does it too.
void ApplyTempPath();
// The allocation fault seam below, for the start-up's own objects.
bool GlobalVarAllocAllowed();
// Each returns the object it replaces.
HandleTable* ExchangeHandleTable(HandleTable* table);
CFilterDispatcher* ExchangeFilterDispatcher(CFilterDispatcher* dispatcher);

// Readers of the start-up's objects. Each is valid between a start-up and
// the tear-down, which hold the host's exclusive lock 0 of group 1.
HandleTable* GetHandleTable();
CFilterDispatcher* GetFilterDispatcher();
const BitArray* GetDefaultSeparatorSet();
const BitArray* GetExtendedDefaultSeparatorSet();
int32_t GetExtractionCountLimit();
std::string GetDefaultPolicyText();

// The start-up lists, for the text-extraction decision.
bool UseIncludeList();
// The extension equals an entry of the text-file extension list (any case).
bool IsTextFileExtension(const char* extension);
// -1 when the list is disabled or absent; else 1 when the first length
// bytes of extension equal an entry (any case), 0 when none does.
enum class QxAsciiFileList { Skip, Include };
int MatchAsciiFileList(QxAsciiFileList which, const char* extension, size_t length);
// The current entries (empty when absent) and whether the list is enabled.
std::vector<std::string> AsciiFileListEntries(QxAsciiFileList which, bool* enabled);
std::vector<std::string> TextFileExtensions();

// Tests: makes the n-th allocation of the start-up or of a settings copy
// fail, counting from this call (1 is the next one); 0 turns it off.
void SetGlobalVarAllocFaultForTest(int n);
