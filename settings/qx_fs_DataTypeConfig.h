// Which attachments an attachment filter applies to: the host's true file
// types or extension lists turned into a data-type configuration, and back.
#pragma once

#include <cstdint>

#include "settings/qx_fs_FilterStruc.h"

struct SFileTypeName;

// The configuration must start zero-filled. On failure what this call built
// is freed; the rest goes with the record.
bool qx_fs_BuildDataTypeConfigByType(tagQxSDataTypeConfig& config, uint16_t PartOption, const int* fileTypes,
                                     int FileTypeNo);
bool qx_fs_BuildDataTypeConfigByExt(tagQxSDataTypeConfig& config, uint16_t PartOption, const char* FileExt,
                                    uint16_t PartOption_inOLE, const char* FileExt_inOLE);
// Both entries must start zero-filled; false frees what was built.
bool qx_fs_BuildExtensionTypeEntries(tagQxSNameEntry& names, tagQxSTypeEntry& ids, const char* extensionList);
// The file-name table rows that the pieces of the list name, in piece order:
// a new array (NULL when none match) of count rows. False for no memory.
bool qx_fs_ParseExtensionList(const char* extensionList, const SFileTypeName*** rows, int32_t* count);

// The type numbers of every file-type row carrying one of the configuration's
// names: a new array of the returned count, NULL with 0 when there are none.
// No memory also gives NULL and 0; failed, when given, tells it apart.
uint32_t qx_fs_ExtractFileTypes(const tagQxSDataTypeConfig* config, uint16_t* PartOption, int** fileTypes,
                                bool* failed = nullptr);
// The two name lists TAB-joined (NULL when empty). False for a NULL
// configuration or no memory (nothing is returned then).
bool qx_fs_ExtractFileExtensions(const tagQxSDataTypeConfig* config, uint16_t* PartOption, char** FileExt,
                                 uint16_t* PartOption_inOLE, char** FileExt_inOLE);
// The items joined by separator, NULL items after the first skipped. NULL for
// no items, a NULL first item, separator 0 or no memory.
char* qx_fs_JoinTexts(char** items, uint32_t count, char separator);
