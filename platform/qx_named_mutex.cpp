/*
 * Builds a lock file path from a digest, opens that file and uses flock on its descriptor as the
 * mutex. Create comes first, then paired lock and unlock calls, then close, which also frees the
 * object. A null mutex is accepted throughout and does nothing, so callers need no separate path
 * when creation failed.
 */
#include "platform/qx_named_mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <unistd.h>


struct QxNamedMutex {
    int fd;
};

std::string qx_NamedMutexPathOfDigest(const uint8_t (&digest)[16])
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = dir && *dir ? dir : P_tmpdir;
    if (path.back() != '/')
        path += '/';
    path += "qxini-";
    static const char hex[] = "0123456789abcdef";
    for (uint8_t b : digest) {
        // High half first: the byte 0xA7 adds "a7", and 16 bytes give 32 digits.
        path += hex[b >> 4];
        path += hex[b & 15];
    }
    return path;
}

QxNamedMutex* qx_CreateNamedMutexOfDigest(const uint8_t (&digest)[16])
{
    std::string path = qx_NamedMutexPathOfDigest(digest);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    auto* mutex = new (std::nothrow) QxNamedMutex{fd};
    if (!mutex)
        close(fd);
    return mutex;
}

void qx_LockNamedMutex(QxNamedMutex* mutex)
{
    if (!mutex)
        return;
    // A signal can end the wait early, so it starts again.
    while (flock(mutex->fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void qx_UnlockNamedMutex(QxNamedMutex* mutex)
{
    if (mutex)
        flock(mutex->fd, LOCK_UN);
}

void qx_CloseNamedMutex(QxNamedMutex* mutex)
{
    if (!mutex)
        return;
    close(mutex->fd);
    delete mutex;
}
