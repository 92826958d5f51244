/*
 * Passes stream calls on to the C runtime and manages temporary files in one process-wide folder.
 * GetUniqueTempFile, MakeTempFileName and BackupToTempFile all read that folder through
 * s_tempPath, so SetTempPath affects only names made after it. Writes can be diverted through an
 * atomically held function pointer, which is looked up on each call.
 */
#include "int_common/src/win32/win32_FileHandler.h"

#include <atomic>

#include <cstdio>
#include <sys/types.h>

#include "int_common/src/qxLog.h"
#include "int_common/src/TempFileNames.h"
#include "platform/qx_file.h"

namespace {
constexpr int kTempFileAttempts = 10;
}

FILE* CFileHandler::Open(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}

FILE* CFileHandler::OpenFile(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}

int CFileHandler::Close(FILE* file)
{
    return std::fclose(file);
}

size_t CFileHandler::Read(void* buffer, size_t itemSize, size_t itemCount, FILE* file)
{
    return std::fread(buffer, itemSize, itemCount, file);
}

namespace {
std::atomic<CFileHandler::WriteFunction> g_writeFunction{nullptr};
}

size_t CFileHandler::Write(const void* buffer, size_t itemSize, size_t itemCount, FILE* file)
{
    if (WriteFunction write = g_writeFunction.load(std::memory_order_acquire))
        return write(buffer, itemSize, itemCount, file);
    return std::fwrite(buffer, itemSize, itemCount, file);
}

void CFileHandler::SetWriteFunctionForTest(WriteFunction write)
{
    g_writeFunction.store(write, std::memory_order_release);
}

char* CFileHandler::Gets(char* buffer, int32_t size, FILE* file)
{
    return std::fgets(buffer, size, file);
}

int CFileHandler::Puts(const char* text, FILE* file)
{
    return std::fputs(text, file);
}

int CFileHandler::Seek(FILE* file, int64_t offset, int32_t origin)
{
    return fseeko(file, static_cast<off_t>(offset), origin);
}

int64_t CFileHandler::Tell(FILE* file)
{
    return static_cast<int64_t>(ftello(file));
}

int CFileHandler::Eof(FILE* file)
{
    return std::feof(file);
}

bool CFileHandler::IsDirectory(const char* path)
{
    uint32_t attributes = qx_GetFileAttributes(path);
    // The failure value is ruled out first, so that its bits are not read as attributes.
    return attributes != QX_INVALID_FILE_ATTRIBUTES && (attributes & QX_FILE_ATTRIBUTE_DIRECTORY) != 0;
}

cString& CFileHandler::s_tempPath()
{
    static cString path("./temp");
    return path;
}

void CFileHandler::SetTempPath(const char* path)
{
    // A missing folder is only logged; the path is stored all the same, and null is stored as an
    // empty path.
    if (!qx_FileExists(path))
        QX_LOG(QX_LOG_ERROR, "CFileHandler::SetTempPath(); the directory %s does not exist!",
               path ? path : "");
    s_tempPath() = path ? path : "";
}

int64_t CFileHandler::GetTextFileSize(const char* path)
{
    // Text and binary mode are the same here.
    FILE* file = Open(path, "r");
    if (!file)
        return 0;
    // Measured by seeking to the end. A file that cannot be opened or measured gives 0, just like
    // an empty one.
    int64_t size = 0;
    if (Seek(file, 0, SEEK_END) == 0)
        size = Tell(file);
    Close(file);
    return size < 0 ? 0 : size;
}

cString CFileHandler::GetUniqueTempFile(const char* prefix)
{
    cString name;
    for (int attempt = 0; attempt < kTempFileAttempts; ++attempt) {
        if (qx_CreateTempFileName(s_tempPath().data, prefix, name))
            return name;
    }
    return cString();
}

cString CFileHandler::MakeTempFileName(const char* prefix, uint32_t a, uint32_t b, uint32_t n)
{
    // An empty folder stays empty: the name is then relative to the current
    // folder, never to the root.
    cString folder = qx_FolderPrefix(s_tempPath().data);
    const char* pre = prefix ? prefix : "";
    cString name;
    // The random part moves with n. For prefix "ab", a = 1, b = 2 and n = 3 the name ends in
    // "ab-0001-0002-", the random part and ".tmp-0003"; with n = 0 the random part comes last
    // before ".tmp", without zero padding.
    if (n == 0)
        name.Format("%s%s-%04x-%04x-%x.tmp", folder.data, pre, a, b, qx_TempNameRandom());
    else
        name.Format("%s%s-%04x-%04x-%04x.tmp-%04x", folder.data, pre, a, b, qx_TempNameRandom(), n);
    return name;
}

cString CFileHandler::BackupToTempFile(const char* path)
{
    // The name comes with an empty file already created, which the copy then overwrites. A failed
    // copy therefore has to remove it.
    cString name = GetUniqueTempFile("bak");
    if (name.length == 0)
        return name;
    if (!qx_CopyFile(path, name.data)) {
        std::remove(name.data);
        return cString();
    }
    return name;
}
