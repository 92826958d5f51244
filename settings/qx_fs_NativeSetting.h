// Filter records as folders of the settings tree: one folder per filter,
// one value or sub-folder per field, named by the field. Writers fill a
// folder from a record; the folder overloads of the record builders read a
// folder back into a new record.
#pragma once

#include <cstdint>

#include "int_common/src/Uuid.h"
#include "int_common/src/qxString.h"
#include "int_common/src/qxreg.h"
#include "settings/qx_fs_FilterStruc.h"

struct tagQxSFilterOption;

// A new settings-tree root, NULL when out of memory; freed (NULL accepted)
// with qx_FreeSettingRoot.
tagQxSRoot* qx_AllocSettingRoot();
void qx_FreeSettingRoot(tagQxSRoot* root);

// "%02x" of each byte of the id, comma-separated: 47 characters.
cString qx_fs_GuidToHexText(const tagQxUuidStruc* id);

// ---- Writers. Each fills the folder it is given (the caller made it); false
// for a null record or when the tree refuses an add ----

bool qx_fs_WriteSizeFilterStruc(tagQxSFolder* folder, const tagQxSSizeFilter* record);
bool qx_fs_WriteSpamFilterStruc(tagQxSFolder* folder, const tagQxSSpamFilter* record);
bool qx_fs_WriteRivazidiFilterStruc(tagQxSFolder* folder, const tagQxSRivazidiFilter* record);
bool qx_fs_WriteAttachmentFilterStruc(tagQxSFolder* folder, const tagQxSAttachmentFilter* record);
bool qx_fs_WriteContentFilterStruc(tagQxSFolder* folder, const tagQxSContentFilter* record);

bool qx_fs_WriteBasicInfo(tagQxSFolder* folder, const tagQxSBasicInfo* info);
bool qx_fs_WriteSizeThreshold(tagQxSFolder* folder, const tagQxSSizeThreshold* threshold);
bool qx_fs_WriteLexAnalysis(tagQxSFolder* folder, const tagQxSLexAnalysis* analysis);
bool qx_fs_WriteExpressionList(tagQxSFolder* folder, const tagQxSExpressionList* list);
bool qx_fs_WriteExpression(tagQxSFolder* folder, const tagQxSExpression* expression);
bool qx_fs_WriteScanPart(tagQxSFolder* folder, const tagQxSScanPart* part);
bool qx_fs_WriteFieldList(tagQxSFolder* folder, const tagQxSFieldList* list);
bool qx_fs_WriteSynonymList(tagQxSFolder* folder, const QxSynonymList* list);
bool qx_fs_WriteNameEntry(tagQxSFolder* folder, const tagQxSNameEntry* entry);
bool qx_fs_WriteSynonymEntry(tagQxSFolder* folder, const tagQxSSynonymEntry* entry);
bool qx_fs_WriteDataTypeConfig(tagQxSFolder* folder, const tagQxSDataTypeConfig* config);

// ---- Readers: a new record owned by the caller, or NULL for a null folder,
// no memory or a failing part; nothing half-built stays behind. Neither the
// stored kind nor the signature is checked: the record gets the reader's
// kind ----

tagQxSSizeFilter* qx_fs_ComposeSizeFilterStruc(const tagQxSFolder* folder);
// A CQxError of the import (missing file 0x18, unusable package 0x1309) is
// logged and leaves this function after the record is released.
tagQxSSpamFilter* qx_fs_ComposeSpamFilterStruc(const tagQxSFolder* folder);
tagQxSRivazidiFilter* qx_fs_ComposeRivazidiFilterStruc(const tagQxSFolder* folder);
tagQxSAttachmentFilter* qx_fs_ComposeAttachmentFilterStruc(const tagQxSFolder* folder);
tagQxSContentFilter* qx_fs_ComposeContentFilterStruc(const tagQxSFolder* folder);

// Sub-readers fill zero-filled parts; on failure the part is freed and zero.
bool qx_fs_ReadBasicInfo(tagQxSBasicInfo& info, const tagQxSFolder* folder);
bool qx_fs_ReadSizeThreshold(tagQxSSizeThreshold& threshold, const tagQxSFolder* folder);
// required: a missing wtrSeparator fails.
bool qx_fs_ReadLexAnalysis(tagQxSLexAnalysis& analysis, const tagQxSFolder* folder, bool required);
bool qx_fs_ReadExpressionList(tagQxSExpressionList& list, const tagQxSFolder* folder);
bool qx_fs_ReadExpression(tagQxSExpression& expression, const tagQxSFolder* folder);
bool qx_fs_ReadScanPart(tagQxSScanPart& part, const tagQxSFolder* folder);
bool qx_fs_ReadFieldList(tagQxSFieldList& list, const tagQxSFolder* folder);
bool qx_fs_ReadNameEntry(tagQxSNameEntry& entry, const tagQxSFolder* folder);
bool qx_fs_ReadSynonymList(QxSynonymList& list, const tagQxSFolder* folder);
bool qx_fs_ReadSynonymEntry(tagQxSSynonymEntry& entry, const tagQxSFolder* folder);
bool qx_fs_ReadDataTypeConfig(tagQxSDataTypeConfig& config, const tagQxSFolder* folder);
bool qx_fs_ReadFileTypeIdEntry(tagQxSTypeEntry& entry, const tagQxSFolder* folder);

// ---- Holders from folders ----

// The record kind stored in a filter folder (the first number value of its
// fBasicInfo); 0 when none.
uint32_t qx_fs_GetFolderFilterType(const tagQxSFolder* folder);

// Fills a holder provided by the caller from a filter folder; false leaves
// it without record, name or charset (the caller frees its block). A
// CQxError of a spam filter's import leaves after the holder is emptied.
bool qx_fs_ComposeFilterOptionFromFolder(tagQxSFilterOption* holder, const tagQxSFolder* folder,
                                         const char* filterName, const char* charset, const tagQxUuidStruc* id);
// The common step of folder and import composition: a null id takes the
// record's eUUID; importedKinds accepts only content, attachment, standard
// and size folders.
bool qx_fs_FillFilterOptionFromFolder(tagQxSFilterOption* holder, const tagQxSFolder* folder,
                                      const char* filterName, const char* charset, const tagQxUuidStruc* id,
                                      bool importedKinds);

// The settings tree of the holders, one folder each ("<kind>_<nnnnn>"); NULL
// when a holder is null or of no known kind, or on any failure. The caller
// frees it with qx_FreeSettingRoot.
tagQxSRoot* qx_fs_MakeSettingRoot(tagQxSFilterOption* const* holders, uint32_t count);
