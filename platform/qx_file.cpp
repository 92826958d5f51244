/*
 * Wraps POSIX file calls so that failures come back as return values, and a null path fails like
 * an unreadable one. The functions work independently of each other; the one piece of shared state
 * is the atomic pointer that can replace the random source. Queries by path use stat and so
 * describe a link's target, while the folder listing uses lstat and describes the link itself.
 */
#include "platform/qx_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<QxRandomFn> g_randomOverride{nullptr};

uint32_t kernelRandom()
{
    uint32_t v = 0;
    for (;;) {
        ssize_t got = getrandom(&v, sizeof v, 0);
        if (got == static_cast<ssize_t>(sizeof v))
            return v;
        // A signal that interrupts the call is no failure, so the read is repeated. Any other
        // shortfall leaves the loop for std::random_device.
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    std::random_device rd;
    return static_cast<uint32_t>(rd());
}

bool writeAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        // write may take fewer bytes than offered: if 4096 of 65536 are taken, p moves on by 4096
        // and the loop offers the remaining 61440.
        ssize_t put = ::write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

uint32_t qx_GetFileAttributes(const char* path)
{
    struct stat st;
    if (!path || ::stat(path, &st) != 0)
        return QX_INVALID_FILE_ATTRIBUTES;
    return S_ISDIR(st.st_mode) ? QX_FILE_ATTRIBUTE_DIRECTORY : QX_FILE_ATTRIBUTE_NORMAL;
}

bool qx_FileExists(const char* path)
{
    return path && ::access(path, F_OK) == 0;
}

int qx_OpenNewFile(const char* path)
{
    if (!path) {
        // Sets errno here because no system call runs to do it, and callers are promised a reason
        // with -1.
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool qx_CopyFile(const char* src, const char* dst)
{
    if (!src || !dst)
        return false;
    int in = ::open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // Opened after the source, so a source that cannot be opened leaves dst untouched. Mode 0600
    // applies just when the file is created here; an existing file keeps its mode.
    int out = ::open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char block[65536];
    for (;;) {
        ssize_t got = ::read(in, block, sizeof block);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (!writeAll(out, block, static_cast<size_t>(got))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // Some file systems report a failed write as late as close, so its result counts too. After a
    // failure dst stays behind with whatever was written.
    if (::close(out) != 0)
        ok = false;
    return ok;
}

uint32_t qx_TempNameRandom()
{
    QxRandomFn fn = g_randomOverride.load(std::memory_order_acquire);
    return fn ? fn() : kernelRandom();
}

void qx_SetTempNameRandomForTest(QxRandomFn fn)
{
    g_randomOverride.store(fn, std::memory_order_release);
}

int64_t qx_GetFileSize(const char* path)
{
    struct stat st;
    if (!path || ::stat(path, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool qx_GetFileIdentity(const char* path, QxFileIdentity& out)
{
    struct stat st;
    if (!path || ::stat(path, &st) != 0)
        return false;
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
    out.size = static_cast<int64_t>(st.st_size);
    out.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool qx_ReadFolder(const char* folder, std::vector<QxFolderEntry>& out)
{
    out.clear();
    DIR* dir = folder ? ::opendir(folder) : nullptr;
    if (!dir)
        return false;
    const std::string base = std::string(folder) + "/";
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing it before each call tells the two apart; after an error, out keeps the entries
        // read so far.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st;
        QxEntryKind kind = QX_ENTRY_OTHER;
        // An entry that lstat cannot read, such as one deleted meanwhile, is still listed, as
        // QX_ENTRY_OTHER.
        if (::lstat((base + entry->d_name).c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                kind = QX_ENTRY_FOLDER;
            else if (S_ISREG(st.st_mode))
                kind = QX_ENTRY_FILE;
        }
        out.push_back({entry->d_name, kind});
    }
    ::closedir(dir);
    return ok;
}

bool qx_RemoveFolder(const char* path)
{
    return path && ::rmdir(path) == 0;
}
