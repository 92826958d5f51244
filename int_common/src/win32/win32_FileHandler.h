// The library's file access and temporary-file naming. The stream wrappers
// pass the C runtime's results on unchanged and never log or throw.
#pragma once

#include <cstdint>
#include <cstdio>

#include "int_common/src/qxString.h"

class CFileHandler {
public:
    static FILE* Open(const char* path, const char* mode);
    static FILE* OpenFile(const char* path, const char* mode);
    // The close's result: 0, or EOF when it failed.
    static int Close(FILE* file);
    static size_t Read(void* buffer, size_t itemSize, size_t itemCount, FILE* file);
    // The count of whole items written.
    static size_t Write(const void* buffer, size_t itemSize, size_t itemCount, FILE* file);
    // Tests: every Write goes through write instead; null restores fwrite.
    using WriteFunction = size_t (*)(const void* buffer, size_t itemSize, size_t itemCount, FILE* file);
    static void SetWriteFunctionForTest(WriteFunction write);
    static char* Gets(char* buffer, int32_t size, FILE* file);
    static int Puts(const char* text, FILE* file);
    // Offsets are 64-bit so that files above 2 GiB are measured and reached.
    static int Seek(FILE* file, int64_t offset, int32_t origin);
    static int64_t Tell(FILE* file);
    static int Eof(FILE* file);

    static bool IsDirectory(const char* path);
    static void SetTempPath(const char* path);
    static int64_t GetTextFileSize(const char* path);
    // Creates an empty, private file in the temporary folder; "" when 10
    // attempts fail.
    static cString GetUniqueTempFile(const char* prefix);
    // Only forms a name; whoever creates the file uses qx_OpenNewFile.
    static cString MakeTempFileName(const char* prefix, uint32_t a, uint32_t b, uint32_t n);
    // A copy of the file under a new temporary name; "" when no name was
    // made or the copy failed (no file is left behind then).
    static cString BackupToTempFile(const char* path);

    // The process-wide temporary folder, "./temp" until SetTempPath. Made on
    // first use, so no static-initialisation order matters.
    static cString& s_tempPath();
};
