/*
 * Gives an embedded section deep-copy behaviour, so each object frees a block of its own. Copy
 * construction and assignment both go through copyFrom, which hands the bytes to SetContent.
 */
#include "rules/FilterEmbeddedAttachment.h"

#include <cstdlib>
#include <cstring>

#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"

CFilterEmbeddedAttachment::CFilterEmbeddedAttachment(const CFilterEmbeddedAttachment& other)
{
    QX_LOG(QX_LOG_DETAIL, "CFilterEmbeddedAttachment()> Clone object ... ");
    copyFrom(other);
}

CFilterEmbeddedAttachment& CFilterEmbeddedAttachment::operator=(const CFilterEmbeddedAttachment& other)
{
    QX_LOG(QX_LOG_DETAIL, "CFilterEmbeddedAttachment operator= > Clone object ... ");
    // Without this test, self-assignment would free the source block before reading it.
    if (this != &other) {
        std::free(content);
        // SetContent frees content again, so a stale pointer would be freed twice.
        content = nullptr;
        copyFrom(other);
    }
    return *this;
}

CFilterEmbeddedAttachment::~CFilterEmbeddedAttachment()
{
    QX_LOG(QX_LOG_DETAIL, "~CFilterEmbeddedAttachment> Delete content, with fileName = <%s>, fileSize = <%d> ... ",
           fileName.data, static_cast<int>(fileSize));
    std::free(content);
}

void CFilterEmbeddedAttachment::SetContent(const void* data, uint32_t size)
{
    if (!data)
        size = 0;
    auto* block = static_cast<uint8_t*>(std::calloc(size_t(size) + 1, 1));
    if (!block)
        QX_THROW(5);
    if (size)
        std::memcpy(block, data, size);
    // The old block goes last, so data may point into it, and a failed allocation leaves the old
    // content in place.
    std::free(content);
    content = block;
}

void CFilterEmbeddedAttachment::copyFrom(const CFilterEmbeddedAttachment& other)
{
    fileName = other.fileName;
    fileSize = other.fileSize;
    headers = other.headers;
    // The other's size may be set without content; only its block is read.
    SetContent(other.content, other.content ? other.fileSize : 0);
}
