/*
 * Builds names from a folder, a short tag and random hex digits, and creates the file at once to
 * claim the name. One function makes a single try and closes the file; the other retries and
 * returns the open descriptor.
 */
#include "int_common/src/TempFileNames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/qx_file.h"

cString qx_FolderPrefix(const char* folder)
{
    cString name(folder);
    if (name.length > 0) {
        char last = name.data[name.length - 1];
        if (last != '/' && last != '\\')
            name += '/';
    }
    return name;
}

bool qx_CreateTempFileName(const char* folder, const char* prefix, cString& out)
{
    cString name = qx_FolderPrefix(folder);
    if (prefix)
        name += cString().Assign(prefix, static_cast<int32_t>(strnlen(prefix, 3)));
    cString tail;
    tail.Format("%x.tmp", qx_TempNameRandom());
    name += tail;
    out = name;
    int fd = qx_OpenNewFile(name.data);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

int qx_OpenSiblingTempFile(const char* target, const char* tag, cString& name)
{
    if (!target) {
        errno = EINVAL;
        return -1;
    }
    cString folder;
    // The slash is kept; a target without one leaves the folder empty, meaning the current
    // directory.
    if (const char* slash = std::strrchr(target, '/'))
        folder.Assign(target, static_cast<int32_t>(slash - target + 1));
    for (int attempt = 0; attempt < 10; ++attempt) {
        name.Format("%s.%s-%08x.tmp", folder.data, tag, qx_TempNameRandom());
        const int fd = open(name.data, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Another random name helps when this one is taken, not after other errors.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}
