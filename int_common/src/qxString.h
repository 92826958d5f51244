// Byte string with a 512-byte inline buffer; heap blocks grow in multiples of
// 511 bytes. Always NUL-terminated at data[length]; operations defined by
// length keep embedded NUL bytes. Allocation failure throws CQxError code 5.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

class cString {
public:
    cString();
    cString(const char* text);
    cString(const cString& other);
    cString(cString&& other);
    cString(std::string s);
    ~cString();

    cString& operator=(const char* text);
    cString& operator=(const cString& other);
    cString& operator=(cString&& other);
    cString& Assign(const char* text);
    cString& Assign(const char* bytes, int32_t n);
    cString& Assign(const cString& other, int32_t start, int32_t count);

    cString& operator+=(const cString& other);
    cString& operator+=(const char* text);
    cString& operator+=(char c);
    cString operator+(const char* text) const;

    int32_t Find(const cString& other, int32_t start = 0) const;
    int32_t Find(const char* text, int32_t start = 0) const;
    int32_t Find(char c, int32_t start = 0) const;
    int32_t FindOneOf(const char* set, int32_t start = 0) const;
    int32_t ReverseFind(char c, int32_t limit = -1) const;
    int32_t ReverseFindOneOf(const char* set, int32_t start = -1) const;

    cString& Delete(int32_t pos, int32_t count);
    cString& Replace(int32_t pos, int32_t count, const cString& with);
    cString Mid(int32_t pos, int32_t count) const;
    cString& MakeLower();
    cString& MakeUpper();
    cString& Trim(const char* set, bool fromRight);
    cString& TrimLeft(const char* extra = nullptr);
    cString& TrimRight(const char* extra = nullptr);
    void GetBuffer(int32_t size, char fill);
    int32_t ToLong() const;
    int32_t Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int32_t FormatV(const char* format, va_list args);

    // First-guess output length of a printf format with its arguments.
    static int64_t EstimateFormatLength(const char* format, va_list args);

    char buf[512];
    int32_t isHeap;
    char* data;
    int32_t length;
    int32_t capacity;

private:
    void setBytes(const char* p, int64_t n);
    void appendBytes(const char* p, int64_t n);
    // A block of the smallest multiple of 511 above n; throws code 5.
    static char* allocBlock(int64_t n, int32_t& blockSize);
    void adopt(char* block, int32_t blockSize);
};

cString operator+(const char* text, const cString& s);

// Replaces every occurrence of search in text; the search resumes after
// each inserted replacement, so a replacement is never expanded again. An
// empty search replaces nothing.
void ReplaceAllInString(cString& text, const cString& search, const cString& replacement);

// Order of maps keyed by text: the bytes as C strings (strcmp).
struct cStringLess {
    bool operator()(const cString& a, const cString& b) const { return std::strcmp(a.data, b.data) < 0; }
};
