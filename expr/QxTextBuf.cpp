/*
 * Keeps a growing text that is NUL-terminated after each successful change, and sends its memory
 * requests through one seam so that they can be made to fail. Append asks Reserve for room before
 * it copies, and a refused request leaves the text as it was. After Free, a caller's own record
 * can be set up again with New.
 */
#include "expr/QxTextBuf.h"

#include <cstdlib>
#include <cstring>

#include "int_common/src/QxAllocSeam.h"

namespace {
QxAllocSeam g_seam;
}

void* qx_Pattern_Malloc(size_t bytes)
{
    return g_seam.Malloc(bytes);
}

void* qx_Pattern_Realloc(void* block, size_t bytes)
{
    return g_seam.Realloc(block, bytes);
}

void qx_Pattern_SetAllocFault(QxPatternAllocFault fault)
{
    g_seam.SetFault(fault);
}

QxTextBuf* QxTextBuf_New(QxTextBuf* record)
{
    QxTextBuf* buf = record;
    if (!buf) {
        buf = static_cast<QxTextBuf*>(qx_Pattern_Malloc(sizeof(QxTextBuf)));
        if (!buf)
            return nullptr;
    }
    buf->ownsRecord = record ? 0 : 1;
    buf->data = static_cast<char*>(qx_Pattern_Malloc(QX_TEXTBUF_INITIAL + 1));
    if (!buf->data) {
        if (!record)
            std::free(buf);
        return nullptr;
    }
    buf->data[0] = '\0';
    buf->capacity = QX_TEXTBUF_INITIAL;
    buf->length = 0;
    return buf;
}

bool QxTextBuf_Reserve(QxTextBuf* buf, uint32_t length)
{
    if (!buf)
        return false;
    if (length <= buf->capacity)
        return true;
    // The extra byte holds the NUL, which capacity leaves out. The old pointer is replaced only on
    // success, since a failed realloc keeps the old block alive.
    auto* grown = static_cast<char*>(qx_Pattern_Realloc(buf->data, size_t{length} + 1));
    if (!grown)
        return false;
    buf->data = grown;
    buf->capacity = length;
    return true;
}

bool QxTextBuf_Append(QxTextBuf* buf, const char* source, uint32_t n)
{
    if (!buf || !source || source[0] == '\0')
        return false;
    // Added in 64 bits so that the sum cannot wrap. Growth is exact: 500 bytes held plus 100 make
    // 600, past 512, so 601 bytes are requested and capacity becomes 600.
    uint64_t need = uint64_t{buf->length} + n;
    if (need > UINT32_MAX - 1)
        return false;
    if (need >= buf->capacity && !QxTextBuf_Reserve(buf, static_cast<uint32_t>(need)))
        return false;
    std::memcpy(buf->data + buf->length, source, n);
    buf->length += n;
    buf->data[buf->length] = '\0';
    return true;
}

bool QxTextBuf_Clear(QxTextBuf* buf)
{
    if (!buf || !buf->data)
        return false;
    buf->length = 0;
    buf->data[0] = '\0';
    return true;
}

void QxTextBuf_Free(QxTextBuf* buf)
{
    if (!buf)
        return;
    std::free(buf->data);
    buf->data = nullptr;
    buf->length = buf->capacity = 0;
    if (buf->ownsRecord)
        std::free(buf);
}
