// Base64 attachments written into the text of a body or an attachment: the
// section header table, the file-attribute size limit of a message, and the
// hand-over of each section found to attachment processing.
#pragma once

#include <cstdint>

#include "dispatch/FilterDispatcher.h"
#include "int_common/src/qxString.h"

// Lower-cases the name in place (ASCII A-Z) and tells whether it is a
// standard message or MIME header; every other name ("x-" ones too) makes
// its section non-standard.
bool IsRivazidiMimeHeader(cString& name);

// The file-attribute size limit in bytes of an option value in MB: kept in
// (0, 10240 MB], else 2048 MB.
int64_t FaSizeLimitOfMegabytes(int megabytes);
// The limit of "DLP_MaxFAScanSize" read with the message's overrides.
int64_t MessageFaSizeLimit(const CClassifyInfo& info);

// Attachment processing of each part found, through a seam for tests; NULL
// restores the default, CFilterDispatcher::ProcessAttachmentMedia.
using QxAttachmentMediaFn = int (*)(const CFilterDispatcher& dispatcher, CClassifyInfo* info, signed char isBody,
                                    uint32_t scanParts, const QxHeaderList* headers, const CMediaBase& media,
                                    const cString& fileName, const cString& charset);
void SetAttachmentMediaProcessor(QxAttachmentMediaFn fn);

// The embedded pass of a body's text, as the body road calls it.
int ScanEmbeddedBase64OfBody(const CFilterDispatcher& dispatcher, CClassifyInfo* info, const QxHeaderList& headers,
                             const CMediaBase& media, const char* text, uint64_t size, const cString& charset);
