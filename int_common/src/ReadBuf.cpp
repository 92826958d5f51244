/*
 * Reads lines and blocks from memory or a file, and writes bounded lines into a caller's block.
 * The memory side moves one cursor, cur, between begin and end, and the writer advances the same
 * cursor; the file side uses the position of the FILE held by its f_read_text_file instead. Reads
 * empty their output string first, and bytes read straight into it need reserveBytes before and
 * setLength after.
 */
#include "int_common/src/ReadBuf.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

#include "int_common/src/QxError.h"
#include "int_common/src/win32/win32_FileHandler.h"

namespace {

// Room for n bytes in out, emptied; false when the string cannot hold them.
bool reserveBytes(cString& out, uint64_t n)
{
    out.Assign("");
    if (n > INT32_MAX)
        return false;
    // GetBuffer can fail by throwing; turned into false, the failure makes Read return 0.
    try {
        out.GetBuffer(static_cast<int32_t>(n), '\0');
    } catch (const CQxError&) {
        return false;
    }
    return true;
}

// A string holds less than 2 GiB: a longer run is out of string memory.
void assignBytes(cString& out, const char* p, size_t n)
{
    if (n > INT32_MAX)
        QX_THROW(5);
    out.Assign(p, static_cast<int32_t>(n));
}

void setLength(cString& out, size_t n)
{
    out.length = static_cast<int32_t>(n);
    out.data[n] = '\0';
}

}  // namespace

CMemReadBuffer::CMemReadBuffer(const char* data, uint32_t length) : begin(data), end(data + length), cur(data)
{
}

bool CMemReadBuffer::ReadLine(cString& out)
{
    out.Assign("");
    if (cur >= end)
        return false;
    size_t rest = static_cast<size_t>(end - cur);
    const char* lf = static_cast<const char*>(std::memchr(cur, '\n', rest));
    size_t n = lf ? static_cast<size_t>(lf - cur) : rest;
    assignBytes(out, cur, n);
    // Moved only after the copy, so a throw from assignBytes leaves the line unread. "ab\ncd"
    // gives "ab", then "cd"; a final LF adds no empty line.
    cur = lf ? lf + 1 : end;
    return true;
}

void CMemReadBuffer::Seek(int64_t offset, uint32_t whence)
{
    // In integers: a pointer outside the block is already undefined.
    int64_t size = end - begin;
    int64_t pos = whence == 0 ? 0 : whence == 1 ? size : cur - begin;
    // The limits are tested before adding, so no offset can overflow: with size 10 and pos 4, an
    // offset of 100 exceeds 6 and lands on 10, and -9 is below -4 and lands on 0.
    if (offset < -pos)
        pos = 0;
    else if (offset > size - pos)
        pos = size;
    else
        pos += offset;
    cur = begin + pos;
}

uint64_t CMemReadBuffer::Size()
{
    return static_cast<uint64_t>(end - begin);
}

uint32_t CMemReadBuffer::Read(cString& out, uint32_t count)
{
    out.Assign("");
    if (cur >= end)
        return 0;
    uint64_t rest = static_cast<uint64_t>(end - cur);
    uint32_t n = rest < count ? static_cast<uint32_t>(rest) : count;
    assignBytes(out, cur, n);
    cur += n;
    return n;
}

bool CMemReadBuffer::Eof()
{
    return cur >= end;
}

f_read_text_file::f_read_text_file(const char* path) : line{}, fp(nullptr)
{
    if (!path)
        throw std::runtime_error("Open file error.");
    fp = CFileHandler::Open(path, "rb");
    if (!fp)
        throw std::runtime_error("Open file error.");
    // A folder opens here, unlike on other systems, and reads as nothing.
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A constructor that throws runs no destructor, so the handle has to be closed here.
        CFileHandler::Close(fp);
        fp = nullptr;
        throw std::runtime_error("Open file error.");
    }
}

f_read_text_file::~f_read_text_file()
{
    if (fp)
        CFileHandler::Close(fp);
}

bool f_read_text_file::ReadLine(cString& out)
{
    out.Assign("");
    if (!fp)
        return false;
    // A line of 1500 bytes takes two turns, 1023 and then 477; a full piece without LF is what
    // asks for another.
    for (bool first = true;; first = false) {
        int64_t start = CFileHandler::Tell(fp);
        if (!CFileHandler::Gets(line, sizeof line, fp))
            return !first;
        size_t n = std::strlen(line);
        out += line;
        // A NUL cut the piece short: the bytes after it are read again.
        if (start >= 0) {
            int64_t stop = CFileHandler::Tell(fp);
            if (stop > start + static_cast<int64_t>(n)) {
                // For "ab\0cd\n" at 0, n is 2 and stop is 6, so reading resumes at 3 with "cd". If
                // the NUL was the last byte taken, the position is already right.
                if (n + 1 < static_cast<size_t>(stop - start))
                    CFileHandler::Seek(fp, start + static_cast<int64_t>(n) + 1, SEEK_SET);
                return true;
            }
        }
        if (n == 0 || n < sizeof line - 1 || line[n - 1] == '\n')
            return true;
    }
}

CFileReadBuffer::CFileReadBuffer(const char* path) : CMemReadBuffer(nullptr, 0), text(path)
{
}

bool CFileReadBuffer::ReadLine(cString& out)
{
    // A blank line is trimmed to empty as well, so only the returned flag tells it from the end.
    bool got = text.ReadLine(out);
    out.TrimRight(" \t\r\n");
    return got;
}

void CFileReadBuffer::Seek(int64_t offset, uint32_t whence)
{
    // 1 means the end here but is SEEK_CUR in stdio, so whence cannot be passed through.
    if (whence == 0)
        CFileHandler::Seek(text.fp, offset, SEEK_SET);
    else if (whence == 1)
        CFileHandler::Seek(text.fp, offset, SEEK_END);
}

uint64_t CFileReadBuffer::Size()
{
    struct stat st;
    if (fstat(fileno(text.fp), &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

uint32_t CFileReadBuffer::Read(cString& out, uint32_t count)
{
    if (!reserveBytes(out, count))
        return 0;
    size_t n = CFileHandler::Read(out.data, 1, count, text.fp);
    // A short read leaves the string at the bytes received, not at count.
    setLength(out, n);
    return static_cast<uint32_t>(n);
}

uint32_t CFileReadBuffer::ReadBinary(cString& out, uint32_t count)
{
    return Read(out, count);
}

bool CFileReadBuffer::Eof()
{
    return CFileHandler::Eof(text.fp) != 0;
}

CMemWriteBuffer::CMemWriteBuffer(char* buffer, uint32_t capacity) : CMemReadBuffer(buffer, capacity)
{
}

bool CMemWriteBuffer::WriteLine(const cString& text, bool addCRLF)
{
    // Summed in 64 bits so the added 2 cannot overflow. With 10 bytes left, 7 characters plus CR
    // LF fit and 8 do not.
    int64_t n = static_cast<int64_t>(text.length) + (addCRLF ? 2 : 0);
    if (n >= end - cur)
        return false;
    char* p = const_cast<char*>(cur);
    size_t len = static_cast<size_t>(text.length);
    size_t copied = strnlen(text.data, len);
    std::memcpy(p, text.data, copied);
    std::memset(p + copied, 0, len - copied);
    p += len;
    if (addCRLF) {
        *p++ = '\r';
        *p++ = '\n';
    }
    cur = p;
    return true;
}
