/*
 * Builds and copies the library's exception. The file name is kept inline in a fixed array, so
 * copying the object allocates nothing and does not depend on the path it was built from.
 */
#include "int_common/src/QxError.h"

#include <cstring>

void qx_CopySourceFileName(char (&out)[64], const char* path)
{
    out[0] = '\0';
    if (!path)
        return;
    const char* from = path;
    // For "a/b.cpp" from ends on the last separator, giving "/b.cpp".
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            from = p;
    std::size_t n = std::strlen(from);
    if (n > sizeof out - 1)
        n = sizeof out - 1;
    std::memcpy(out, from, n);
    out[n] = '\0';
}

CQxError::CQxError(uint32_t code_, const char* sourcePath, int32_t line_) : code(code_), line(line_)
{
    qx_CopySourceFileName(file, sourcePath);
}

CQxError::CQxError(const CQxError& other) : code(other.code), line(other.line)
{
    std::memcpy(file, other.file, sizeof file);
}

CQxError& CQxError::operator=(const CQxError& other)
{
    code = other.code;
    line = other.line;
    std::memcpy(file, other.file, sizeof file);
    return *this;
}

CQxError::~CQxError() = default;
