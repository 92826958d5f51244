// File services the file handler needs: attributes, existence, exclusive
// creation of unique temporary names, and a checked byte copy. Paths are
// used as their UTF-8 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t QX_FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t QX_FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t QX_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// QX_FILE_ATTRIBUTE_DIRECTORY for a folder, QX_FILE_ATTRIBUTE_NORMAL for
// anything else that exists, QX_INVALID_FILE_ATTRIBUTES when it cannot be read.
uint32_t qx_GetFileAttributes(const char* path);
bool qx_FileExists(const char* path);

// Creates a new file owned by us alone (O_CREAT | O_EXCL | O_NOFOLLOW, mode
// 0600): an existing file or link at the path is never opened or replaced.
// Returns the open descriptor, or -1 with errno set.
int qx_OpenNewFile(const char* path);

// Copies the bytes of src over dst (dst is truncated; a link at dst is not
// followed). False when any read, write or close fails.
bool qx_CopyFile(const char* src, const char* dst);

// Random numbers for temporary names: from the kernel, never from the C
// generator that start-up seeds with the time.
uint32_t qx_TempNameRandom();
// Tests replace the source (nullptr restores the kernel one).
using QxRandomFn = uint32_t (*)();
void qx_SetTempNameRandomForTest(QxRandomFn fn);

// The size of whatever is at the path (64-bit stat), -1 when it cannot be
// read.
int64_t qx_GetFileSize(const char* path);

// What tells one file's content from another's at the same path: device,
// inode, size and modification time (ns since the epoch).
struct QxFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;
};
// False when the path cannot be read.
bool qx_GetFileIdentity(const char* path, QxFileIdentity& out);

// One entry of a folder, its kind taken without following a link: a link
// (to a folder or not) is QX_ENTRY_OTHER.
enum QxEntryKind : uint8_t {
    QX_ENTRY_FILE = 0,
    QX_ENTRY_FOLDER = 1,
    QX_ENTRY_OTHER = 2,
};
struct QxFolderEntry {
    std::string name;
    QxEntryKind kind;
};
// The entries of a folder, without "." and "..". False when it cannot be
// opened or read.
bool qx_ReadFolder(const char* folder, std::vector<QxFolderEntry>& out);
// Removes an empty folder.
bool qx_RemoveFolder(const char* path);
