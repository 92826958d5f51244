// Table files of a compiled automaton, their ".meta" time files, and the
// cache lock calls around their use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/types.h>

#include "kvaslex/DfaTables.h"

// 1 when the file was written whole; 0 for a null argument or when the file
// cannot be made, a write, the close or the final rename fails (no file is
// then left behind, an older one stays as it was).
int32_t DFA_WriteTableFile(const char* path, const DfaTables* tables);

// 1 when the file holds a whole, sound table set, which then replaces the
// record's fields; 0 otherwise, with the record left as it was.
int32_t DFA_ReadTableFile(const char* path, DfaTables* tables);

// Writes the current UTC time as nine little-endian i32 (struct tm order, the
// daylight flag 0). 1 on success, 0 as for the table file.
int32_t DFA_WriteMetaFile(const char* path);

// 1 when the nine fields were read; 0 for a null argument, a file that cannot
// be opened or one that ends before the ninth field.
int32_t DFA_ReadMetaFile(const char* path, int32_t out[9]);

// Opens a cache file for reading. Other users of the cache folder may have
// put anything under the name: it is opened without following a link or
// waiting for a writer, and taken only when it is a regular file of
// minSize to maxSize bytes (NULL otherwise). `size` (may be NULL) gets its
// size.
FILE* DFA_OpenCacheFile(const char* path, uint64_t minSize, uint64_t maxSize, uint64_t* size);

// Held around the use of a cache file. Files are replaced whole by a rename,
// so a reader never sees half a file: these do nothing.
int32_t DFA_LockCache(const char* lockName, void** handle);
int32_t DFA_UnlockCache(void* handle);

// Test seams: the write call and the clock the writers use (null restores
// the system's).
using DfaWriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
using DfaClockFunction = time_t (*)();
void DFA_SetFileWriteFunction(DfaWriteFunction fn);
void DFA_SetClockFunction(DfaClockFunction fn);
