/*
 * Measures a file when its medium is built, and on a holder's destruction disposes of owned
 * content before the medium itself.
 */
#include "int_common/src/Media.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "int_common/src/win32/win32_FileHandler.h"

CMemoryMedia::CMemoryMedia(const void* data, uint64_t size) : data(data), size(size)
{
}

// Paths are their UTF-8 bytes here, so UTF-8 and other paths open alike.
CFileMedia::CFileMedia(const char* path) : path(path ? path : "")
{
    FILE* fp = CFileHandler::Open(this->path.data, "rb");
    if (!fp)
        return;
    // A directory, an empty file or a failed fstat leaves size at its initial 0.
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_size > 0)
        size = static_cast<int64_t>(st.st_size);
    CFileHandler::Close(fp);
}

CMediaHolder::~CMediaHolder()
{
    if (!media)
        return;
    if (owns) {
        if (media->GetType() == QX_MEDIA_MEMORY)
            std::free(const_cast<void*>(media->GetData()));
        else if (media->GetType() == QX_MEDIA_FILE)
            std::remove(static_cast<const char*>(media->GetData()));
    }
    // This comes last because the path to remove is stored inside the medium.
    delete media;
}
