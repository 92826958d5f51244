// Growable NUL-terminated text buffer used by all pattern code.
#pragma once

#include <cstddef>
#include <cstdint>

struct QxTextBuf {
    uint8_t ownsRecord;  // 1 when QxTextBuf_New allocated the record itself
    char* data;          // always NUL-terminated, capacity + 1 bytes
    uint32_t capacity;   // text bytes the data holds before it must grow
    uint32_t length;     // text bytes held
};

constexpr uint32_t QX_TEXTBUF_INITIAL = 512;

// Uses the caller's record (or allocates one) with an empty text of the
// initial capacity; NULL when memory runs out.
QxTextBuf* QxTextBuf_New(QxTextBuf* record);
// False for a NULL buffer or source, a source whose first byte is NUL, or
// when the buffer cannot grow (it is then unchanged).
bool QxTextBuf_Append(QxTextBuf* buf, const char* source, uint32_t n);
bool QxTextBuf_Clear(QxTextBuf* buf);
// Makes room for a text of `length` bytes.
bool QxTextBuf_Reserve(QxTextBuf* buf, uint32_t length);
// Frees the data, and the record when the buffer owns it. NULL is accepted.
void QxTextBuf_Free(QxTextBuf* buf);

// Allocation of the pattern code (buffers, node patterns, rewrites, manager
// and lexer records). Tests can make it fail.
void* qx_Pattern_Malloc(size_t bytes);
void* qx_Pattern_Realloc(void* block, size_t bytes);
using QxPatternAllocFault = bool (*)(size_t bytes);
void qx_Pattern_SetAllocFault(QxPatternAllocFault fault);
