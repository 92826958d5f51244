// UTF-8 path helpers: conversions between UTF-8, the OEM code page (CP437)
// and UTF-16, and file-system calls on UTF-8 paths. A path is checked by
// conversion and then handed to the system as it is.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <sys/stat.h>

// Set by every helper: errno after a wrapped call (also a successful one),
// 104 path not convertible, 12 no memory, 100 directory not opened, 101 entry
// not read, 102 directory not closed, 2 no (more) entries.
int utf8_last_error();

// The result is malloc'd and belongs to the caller; *out is null first.
// 0, -1 conversion failure (invalid UTF-8, lone surrogate), -4 no memory.
int convert_utf8_to_wchar(const char* text, char16_t** out);
int convert_oem_to_wchar(const char* text, char16_t** out);
int convert_wchar_to_utf8(const char16_t* text, char** out);

int utf8_access(const char* path, int mode);
int utf8_stat(const char* path, struct stat* out);
int utf8_unlink(const char* path);
int utf8_mkdir(const char* path);
int utf8_rmdir(const char* path);
int utf8_rmdir_ex(const char* path, uint32_t mode);  // mode is not read
// Into the buffer when it is longer than the text; without a buffer the
// result is malloc'd for the caller.
char* utf8_getcwd(char* buffer, uint32_t size);

// One directory entry, its name in UTF-16.
struct Utf8FindData {
    unsigned char type;  // DT_* of the entry
    char16_t name[256];
};

struct Utf8Dir {
    DIR* handle;
    Utf8FindData data;
    char16_t* name;  // data.name
    uint32_t handedOut;
};

// "." and ".." are listed as well; the first entry is read at open.
Utf8Dir* utf8_opendir(const char* path);
Utf8FindData* utf8_readdir(Utf8Dir* dir);
int utf8_closedir(Utf8Dir* dir);
