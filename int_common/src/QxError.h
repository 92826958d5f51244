// The one exception the library carries from a failure to its entry point,
// and the result-code form the host sees.
#pragma once

#include <cstdint>

constexpr int32_t QX_RESULT_OK = 0x01D10000;

// 0x81D10000 | low 16 bits of the code.
constexpr int32_t qx_ResultCode(uint32_t code)
{
    return static_cast<int32_t>(0x81D10000u | (code & 0xFFFFu));
}

// Copies the file name of a source path, from its last '/' or '\' on (the
// separator kept), cut to 63 characters; empty for NULL.
void qx_CopySourceFileName(char (&out)[64], const char* path);

class CQxError {
public:
    CQxError(uint32_t code, const char* sourcePath, int32_t line);
    CQxError(const CQxError& other);
    CQxError& operator=(const CQxError& other);
    virtual ~CQxError();

    int32_t GetErrorCode() const { return qx_ResultCode(code); }
    const char* GetFile() const { return file; }
    int32_t GetLine() const { return line; }

    uint32_t code;
    char file[64];
    int32_t line;
};

#define QX_THROW(code) throw CQxError((code), __FILE__, __LINE__)
