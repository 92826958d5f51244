// A MIME section found inside a text, scanned as an attachment of its own.
#pragma once

#include <cstdint>
#include <map>

#include "int_common/src/qxString.h"
#include "rules/qx_ResultEval.h"

// Lower-cased header name to the raw header value text of one section.
using QxEmbeddedHeaderMap = std::map<cString, cString, cStringLess>;

// Owns its content: a malloc block of fileSize + 1 bytes whose last byte is
// always zero, or null until content is set.
class CFilterEmbeddedAttachment {
public:
    CFilterEmbeddedAttachment() = default;
    // A copy always holds a block, one zero byte for a part without content.
    CFilterEmbeddedAttachment(const CFilterEmbeddedAttachment& other);
    CFilterEmbeddedAttachment& operator=(const CFilterEmbeddedAttachment& other);
    ~CFilterEmbeddedAttachment();

    // Replaces the content by a copy of size bytes of data (none for null
    // data). Throws CQxError 5 when the block cannot be had. The file size
    // is the caller's to set.
    void SetContent(const void* data, uint32_t size);
    const uint8_t* GetContent() const { return content; }

    QxHeaderList headers;
    cString fileName;
    uint32_t fileSize = 0;

private:
    void copyFrom(const CFilterEmbeddedAttachment& other);

    uint8_t* content = nullptr;
};
