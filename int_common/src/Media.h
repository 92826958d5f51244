// Content handed to a scan: a memory block or a file path, with its size and
// kind, and the scoped holder that disposes of content a scan owns.
#pragma once

#include <cstdint>

#include "int_common/src/qxString.h"

enum : uint32_t {
    QX_MEDIA_MEMORY = 1,
    QX_MEDIA_FILE = 2,
};

class CMediaBase {
public:
    virtual ~CMediaBase() = default;
    // The memory block, or the path text of a file.
    virtual const void* GetData() const = 0;
    virtual uint64_t GetSize() const = 0;
    virtual uint32_t GetType() const = 0;
};

// A block neither copied nor freed.
class CMemoryMedia : public CMediaBase {
public:
    CMemoryMedia(const void* data, uint64_t size);
    const void* GetData() const override { return data; }
    uint64_t GetSize() const override { return size; }
    uint32_t GetType() const override { return type; }

    const void* data;
    uint64_t size;
    uint32_t type = QX_MEDIA_MEMORY;
};

// A file, measured once at construction (0 when it cannot be opened).
class CFileMedia : public CMediaBase {
public:
    explicit CFileMedia(const char* path);
    const void* GetData() const override { return path.data; }
    uint64_t GetSize() const override { return static_cast<uint64_t>(size); }
    uint32_t GetType() const override { return type; }

    cString path;
    int64_t size = 0;
    uint32_t type = QX_MEDIA_FILE;
};

// Deletes the medium in every case; when it owns the content it also frees a
// memory block (which must come from malloc) or removes the file.
class CMediaHolder {
public:
    CMediaHolder(CMediaBase* media, bool owns) : media(media), owns(owns) {}
    ~CMediaHolder();
    CMediaHolder(const CMediaHolder&) = delete;
    CMediaHolder& operator=(const CMediaHolder&) = delete;

    CMediaBase* media;
    bool owns;
};
