// File services the file handler needs: attributes, existence, exclusive
// creation of unique temporary names, and a checked byte copy. Paths are
// used as their UTF-8 bytes.
#pragma once

#include <cstdint>

class cString;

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

// The folder as the start of a path inside it: a '/' is added unless the
// folder is empty (the current folder) or already ends in '/' or '\'.
cString qx_FolderPrefix(const char* folder);

// One try at "<folder>/<up to 3 prefix characters><hex>.tmp", created empty
// through qx_OpenNewFile. False (errno set) when the file could not be made;
// out then holds the name that was tried.
bool qx_CreateTempFileName(const char* folder, const char* prefix, cString& out);

// A new file of our own in the target's folder, "<folder>.<tag>-<hex>.tmp",
// created exclusively (an existing entry is never opened) with mode 0666
// before the umask; up to 10 names are tried. Writers fill it and rename it
// over the target. Returns the descriptor, or -1 with errno set.
int qx_OpenSiblingTempFile(const char* target, const char* tag, cString& name);

// Copies the bytes of src over dst (dst is truncated; a link at dst is not
// followed). False when any read, write or close fails.
bool qx_CopyFile(const char* src, const char* dst);

// Random numbers for temporary names: from the kernel, never from the C
// generator that start-up seeds with the time.
uint32_t qx_TempNameRandom();
// Tests replace the source (nullptr restores the kernel one).
using QxRandomFn = uint32_t (*)();
void qx_SetTempNameRandomForTest(QxRandomFn fn);
