// Line and block readers over a memory block or a file, and a bounded line
// writer into a caller's block. Sizes and positions are 64-bit; block reads
// count in 32 bits.
#pragma once

#include <cstdint>
#include <cstdio>

#include "int_common/src/qxString.h"

class CReadBufBase {
public:
    virtual ~CReadBufBase() = default;
    // False when nothing is left.
    virtual bool ReadLine(cString& out) = 0;
    virtual void Seek(int64_t offset, uint32_t whence) = 0;
    virtual uint64_t Size() = 0;
    virtual uint32_t Read(cString& out, uint32_t count) = 0;
    virtual bool Eof() = 0;
};

// Reader over a block it does not own; the block may hold any bytes.
class CMemReadBuffer : public CReadBufBase {
public:
    CMemReadBuffer(const char* data, uint32_t length);

    // Splits at LF; a CR before it and NUL bytes stay in the line.
    bool ReadLine(cString& out) override;
    // whence 0 from the start, 1 from the end, else from where it is; the
    // result is kept inside the block.
    void Seek(int64_t offset, uint32_t whence) override;
    uint64_t Size() override;
    uint32_t Read(cString& out, uint32_t count) override;
    bool Eof() override;

    const char* begin;
    const char* end;
    const char* cur;
};

// Reads a file opened "rb" line by line in pieces of up to 1023 bytes.
class f_read_text_file {
public:
    // Throws std::runtime_error "Open file error." for a null path or a
    // failed open.
    explicit f_read_text_file(const char* path);
    ~f_read_text_file();
    f_read_text_file(const f_read_text_file&) = delete;
    f_read_text_file& operator=(const f_read_text_file&) = delete;

    // The next line with its line end; a last line without LF comes back
    // with true. A NUL byte ends a line; what follows it starts the next one.
    bool ReadLine(cString& out);

    char line[1024];
    FILE* fp;
};

// Reader over a file; the memory fields of its base stay unused.
class CFileReadBuffer : public CMemReadBuffer {
public:
    // The open failure of f_read_text_file passes to the caller.
    explicit CFileReadBuffer(const char* path);

    // The line without its line end and trailing blanks and TABs.
    bool ReadLine(cString& out) override;
    // whence 0 from the start, 1 from the end; other values do nothing.
    void Seek(int64_t offset, uint32_t whence) override;
    uint64_t Size() override;
    uint32_t Read(cString& out, uint32_t count) override;
    bool Eof() override;
    // The same as Read; used for 16-bit Unicode content.
    virtual uint32_t ReadBinary(cString& out, uint32_t count);

    f_read_text_file text;
};

// Fills a caller's zero-filled block line by line, always keeping one byte
// free for the terminator it never writes.
class CMemWriteBuffer : public CMemReadBuffer {
public:
    CMemWriteBuffer(char* buffer, uint32_t capacity);
    ~CMemWriteBuffer() override = default;

    // False, with nothing written, when the text (and CR LF) does not fit
    // with one byte to spare. Copying stops at a NUL in the text; the rest of
    // its length is zero-filled.
    bool WriteLine(const cString& text, bool addCRLF);
};
