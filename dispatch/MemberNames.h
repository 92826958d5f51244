// Members judged by their names: the members of a
// password-protected archive and the objects embedded in an office
// document, scanned as the header field "content-disposition/filename" and
// handed to the DLP file-attribute scan; and the unpacking of an archive
// found inside an embedded object. Called from the decomposition callbacks,
// inside their exception boundary.
#pragma once

#include <cstdint>

#include "dispatch/EntityRecord.h"
#include "int_common/src/qxString.h"
#include "platform/zqapi/zqapi.h"

class CClassifyInfo;

// The field name a member name is presented under.
inline constexpr const char kQxMemberNameField[] = "content-disposition/filename";

// Once per separator set: the match lists reset, the short name scanned as
// the exported field (when the scan option exports it) as single-byte text,
// then one evaluation with flags 4 over the pair (field, short name).
void ScanMemberNameField(CClassifyInfo* info, const cString& shortName);

// The name of a member of a password-protected archive: the file-attribute
// scan (class 1, type 0, size 0, the name as given) when a policy exists,
// then the name-field scan of its short name under the nested entity name.
void ScanFileNameInCompress(const cString& fileName, const tagSFileEntityInfo* entity);
// An embedded object's name (only one with a "\"): the name-field scan of
// its short name, then the file-attribute scan of its content. 0 when it ran
// to its end, -1 when it stopped early.
int ScanFileNameInOLE(int64_t context, ZQ_OEI* object, const cString& objectName, const tagSFileEntityInfo* entity);
// An archive inside an embedded object, unpacked through the decomposition
// callbacks on the same record: 1 when nothing was done (no resource, or the
// object lies deeper than "Zqapi_EmbedScanLayer"), else 0.
int extractCompressFileInOLE(int64_t context, ZQ_OEI* object, tagSFileEntityInfo* entity);
