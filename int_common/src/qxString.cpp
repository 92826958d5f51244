/*
 * Keeps text in the inline buffer while it fits and in a malloc block once it does not; data
 * points at the one in use, and isHeap tells whether it must be freed. Copying goes through
 * setBytes and appending through appendBytes; when these, Replace or GetBuffer need room, they
 * fill a block from allocBlock and hand it to adopt. The new block is filled before adopt frees
 * the old one, so an argument that points into the string itself stays readable. In Delete,
 * Replace, Mid and the substring Assign a negative count means the rest of the text.
 */
#include "int_common/src/qxString.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "int_common/src/QxError.h"

namespace {
constexpr int32_t kInlineCapacity = 511;
constexpr int64_t kStep = 511;

bool inSet(const char* set, char c)
{
    // strchr also matches the terminator of set, so without the first test a NUL byte would count
    // as a member of any set.
    return c != '\0' && std::strchr(set, c) != nullptr;
}
}  // namespace

char* cString::allocBlock(int64_t n, int32_t& blockSize)
{
    // The result lies strictly above n, which leaves room for the NUL: 510 gives 511, while 511
    // gives 1022 / 511 * 511 = 1022.
    int64_t size = (n + kStep) / kStep * kStep;
    if (n < 0 || size > INT32_MAX)
        QX_THROW(5);
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (!block)
        QX_THROW(5);
    blockSize = static_cast<int32_t>(size);
    return block;
}

// Takes ownership of a malloc block and frees the old one, so the caller must already have copied
// what it still needs from data. length is left as it was; the caller sets it afterwards.
void cString::adopt(char* block, int32_t blockSize)
{
    if (isHeap)
        std::free(data);
    data = block;
    capacity = blockSize;
    isHeap = 1;
}

cString::cString() : isHeap(0), data(buf), length(0), capacity(kInlineCapacity)
{
    buf[0] = '\0';
}

cString::cString(const char* text) : cString()
{
    if (text)
        setBytes(text, static_cast<int64_t>(std::strlen(text)));
}

// Copies keep every byte up to length, embedded NULs included.
cString::cString(const cString& other) : cString()
{
    setBytes(other.data, other.length);
}

// A heap block changes owner without copying, and the source becomes empty. Inline text lives
// inside the source object, so its pointer cannot be taken over: the bytes are copied and the
// source keeps them.
cString::cString(cString&& other) : cString()
{
    if (other.isHeap) {
        data = other.data;
        length = other.length;
        capacity = other.capacity;
        isHeap = 1;
        other.data = other.buf;
        other.isHeap = 0;
        other.length = 0;
        other.capacity = kInlineCapacity;
        other.buf[0] = '\0';
    } else {
        setBytes(other.data, other.length);
    }
}

cString::cString(std::string s) : cString()
{
    setBytes(s.c_str(), static_cast<int64_t>(std::strlen(s.c_str())));
}

cString::~cString()
{
    if (isHeap)
        std::free(data);
}

// Needs n of 0 or more. allocBlock throws before anything changes, so a failed growth leaves the
// old text whole. p may point into this string, as when Assign takes a part of the same object;
// hence memmove in place.
void cString::setBytes(const char* p, int64_t n)
{
    if (n + 1 > capacity) {
        int32_t size;
        char* block = allocBlock(n, size);
        std::memcpy(block, p, static_cast<size_t>(n));  // p may lie in the old block
        adopt(block, size);
    } else if (n > 0) {
        std::memmove(data, p, static_cast<size_t>(n));
    }
    length = static_cast<int32_t>(n);
    data[length] = '\0';
}

// Growth keeps what is there: 400 bytes plus 200 make 600, and 601 exceeds 511, so a block of 1022
// is filled and adopted. Appending a string to itself works in both branches, since the source is
// read before its block is freed.
void cString::appendBytes(const char* p, int64_t n)
{
    if (n <= 0)
        return;
    int64_t total = static_cast<int64_t>(length) + n;
    if (total + 1 > capacity) {
        int32_t size;
        char* block = allocBlock(total, size);
        std::memcpy(block, data, static_cast<size_t>(length));
        std::memcpy(block + length, p, static_cast<size_t>(n));  // before the old block goes
        adopt(block, size);
    } else {
        std::memmove(data + length, p, static_cast<size_t>(n));
    }
    length = static_cast<int32_t>(total);
    data[length] = '\0';
}

cString& cString::operator=(const char* text)
{
    // Assigning the string's own data changes nothing. Assign would measure it with strlen and cut
    // it at an embedded NUL.
    if (text == data)
        return *this;
    return Assign(text);
}

cString& cString::operator=(const cString& other)
{
    if (this != &other)
        setBytes(other.data, other.length);
    return *this;
}

cString& cString::operator=(cString&& other)
{
    if (this == &other)
        return *this;
    if (other.isHeap) {
        if (isHeap)
            std::free(data);
        data = other.data;
        length = other.length;
        capacity = other.capacity;
        isHeap = 1;
        other.data = other.buf;
        other.isHeap = 0;
        other.length = 0;
        other.capacity = kInlineCapacity;
        other.buf[0] = '\0';
    } else {
        setBytes(other.data, other.length);
    }
    return *this;
}

cString& cString::Assign(const char* text)
{
    if (!text)
        text = "";
    setBytes(text, static_cast<int64_t>(std::strlen(text)));
    return *this;
}

cString& cString::Assign(const char* bytes, int32_t n)
{
    if (!bytes || n < 0)
        n = 0;
    setBytes(bytes ? bytes : "", n);
    return *this;
}

// start is clamped into the text, and a negative or too large count runs to its end: start 2 and
// count 10 on "abcdef" leave avail 4 and give "cdef".
cString& cString::Assign(const cString& other, int32_t start, int32_t count)
{
    if (start < 0)
        start = 0;
    if (start > other.length)
        start = other.length;
    int64_t avail = other.length - start;
    int64_t n = (count < 0 || count > avail) ? avail : count;
    setBytes(other.data + start, n);
    return *this;
}

cString& cString::operator+=(const cString& other)
{
    appendBytes(other.data, other.length);
    return *this;
}

cString& cString::operator+=(const char* text)
{
    if (text)
        appendBytes(text, static_cast<int64_t>(std::strlen(text)));
    return *this;
}

cString& cString::operator+=(char c)
{
    appendBytes(&c, 1);
    return *this;
}

cString cString::operator+(const char* text) const
{
    cString result(*this);
    result += text;
    return result;
}

cString operator+(const char* text, const cString& s)
{
    cString result(text);
    result += s;
    return result;
}

int32_t cString::Find(const cString& other, int32_t start) const
{
    return Find(other.data, start);
}

// strstr sees C strings, so neither the search nor the text looked for goes past an embedded NUL.
// start may equal length, where only an empty text is found.
int32_t cString::Find(const char* text, int32_t start) const
{
    if (!text || start < 0 || start > length)
        return -1;
    const char* hit = std::strstr(data + start, text);
    return hit ? static_cast<int32_t>(hit - data) : -1;
}

int32_t cString::Find(char c, int32_t start) const
{
    if (start < 0 || start >= length)
        return -1;
    const void* hit = std::memchr(data + start, c, static_cast<size_t>(length - start));
    return hit ? static_cast<int32_t>(static_cast<const char*>(hit) - data) : -1;
}

int32_t cString::FindOneOf(const char* set, int32_t start) const
{
    if (!set || start < 0)
        return -1;
    for (int32_t i = start; i < length; ++i)
        if (inSet(set, data[i]))
            return i;
    return -1;
}

// Only the last occurrence is considered: with '.' in "a.b.c" and limit 2 the scan stops at 3 and
// returns -1, although another one stands at 1. A limit of -1 means no limit.
int32_t cString::ReverseFind(char c, int32_t limit) const
{
    for (int32_t i = length - 1; i >= 0; --i) {
        if (data[i] == c)
            return (limit != -1 && i > limit) ? -1 : i;
    }
    return -1;
}

int32_t cString::ReverseFindOneOf(const char* set, int32_t start) const
{
    if (!set || length == 0)
        return -1;
    if (start < 0 || start >= length)
        start = length - 1;
    for (int32_t i = start; i >= 0; --i)
        if (inSet(set, data[i]))
            return i;
    return -1;
}

cString& cString::Delete(int32_t pos, int32_t count)
{
    if (count == 0 || pos < 0 || pos >= length || length == 0)
        return *this;
    if (count < 0 || count > length - pos)
        count = length - pos;
    std::memmove(data + pos, data + pos + count, static_cast<size_t>(length - pos - count));
    length -= count;
    data[length] = '\0';
    return *this;
}

cString& cString::Replace(int32_t pos, int32_t count, const cString& with)
{
    if (count == 0 || pos < 0 || pos >= length || length == 0)
        return *this;
    if (count < 0 || count > length - pos)
        count = length - pos;
    int64_t total = static_cast<int64_t>(length) - count + with.length;
    int32_t tail = length - pos - count;
    // Replacing with the string itself takes a new block even when there is room, because moving
    // the tail in place could overwrite the bytes of with before they are copied.
    if (total + 1 > capacity || &with == this) {
        int32_t size;
        char* block = allocBlock(total, size);
        std::memcpy(block, data, static_cast<size_t>(pos));
        std::memcpy(block + pos, with.data, static_cast<size_t>(with.length));
        std::memcpy(block + pos + with.length, data + pos + count, static_cast<size_t>(tail));
        adopt(block, size);
    } else {
        // The tail moves first, or a longer replacement would overwrite it. In a text of 10,
        // replacing 3 bytes at 2 by 5 moves the tail of 5 from 5 to 7, for a total of 12.
        std::memmove(data + pos + with.length, data + pos + count, static_cast<size_t>(tail));
        std::memcpy(data + pos, with.data, static_cast<size_t>(with.length));
    }
    length = static_cast<int32_t>(total);
    data[length] = '\0';
    return *this;
}

cString cString::Mid(int32_t pos, int32_t count) const
{
    cString result;
    if (count == 0 || pos < 0 || pos >= length || length == 0)
        return result;
    if (count < 0 || count > length - pos)
        count = length - pos;
    result.setBytes(data + pos, count);
    return result;
}

cString& cString::MakeLower()
{
    for (int32_t i = 0; i < length; ++i)
        if (data[i] >= 'A' && data[i] <= 'Z')
            data[i] = static_cast<char>(data[i] + ('a' - 'A'));
    return *this;
}

cString& cString::MakeUpper()
{
    for (int32_t i = 0; i < length; ++i)
        if (data[i] >= 'a' && data[i] <= 'z')
            data[i] = static_cast<char>(data[i] - ('a' - 'A'));
    return *this;
}

// The right side is trimmed by length, the left side as a C string: there the new length comes
// from strlen and so ends at the first NUL. The rest + 1 bytes moved include the terminator.
cString& cString::Trim(const char* set, bool fromRight)
{
    if (!set)
        return *this;
    if (fromRight) {
        while (length >= 1 && inSet(set, data[length - 1]))
            --length;
        data[length] = '\0';
    } else {
        const char* p = data;
        while (*p && inSet(set, *p))
            ++p;
        size_t rest = std::strlen(p);
        std::memmove(data, p, rest + 1);
        length = static_cast<int32_t>(rest);
    }
    return *this;
}

// White space goes first, then the bytes of extra, once each: with "-" the text " --  x" becomes "
// x", because the blanks behind the dashes are not looked at again.
cString& cString::TrimLeft(const char* extra)
{
    Trim(" \t\n\r", false);
    return Trim(extra, false);
}

cString& cString::TrimRight(const char* extra)
{
    if (length == 0)
        return *this;
    Trim(" \t\n\r", true);
    return Trim(extra, true);
}

// When size bytes already fit, neither the bytes nor length change. On growth the space behind the
// text is set to fill and a NUL goes to size, so 3 letters grown to 600 with blanks give length
// 600, while with a fill of 0 the length stays 3.
void cString::GetBuffer(int32_t size, char fill)
{
    if (size < 0 || static_cast<int64_t>(size) + 1 <= capacity)
        return;
    int32_t blockSize;
    char* block = allocBlock(size, blockSize);
    std::memcpy(block, data, static_cast<size_t>(length));
    std::memset(block + length, fill, static_cast<size_t>(blockSize - length));
    block[size] = '\0';
    adopt(block, blockSize);
    length = static_cast<int32_t>(std::strlen(data));
}

int32_t cString::ToLong() const
{
    long long v = std::strtoll(data, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t cString::Format(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t r = FormatV(format, ap);
    va_end(ap);
    return r;
}

// Returns 0 on success, and 2 for a null format or when vsnprintf reports an error; the string
// then keeps its old text. Each pass over the arguments needs its own va_copy, because reading a
// va_list uses it up.
int32_t cString::FormatV(const char* format, va_list args)
{
    if (!format)
        return 2;
    va_list probe;
    va_copy(probe, args);
    int64_t estimate = EstimateFormatLength(format, probe);
    va_end(probe);

    // Formatted away from data: an argument may point into this string.
    char stack[1024];
    char* out = stack;
    int64_t room = estimate + 1;
    int32_t roomSize = 0;
    if (room > static_cast<int64_t>(sizeof stack))
        out = allocBlock(estimate, roomSize);
    else
        room = sizeof stack;
    if (roomSize)
        room = roomSize;

    va_list first;
    va_copy(first, args);
    int n = std::vsnprintf(out, static_cast<size_t>(room), format, first);
    va_end(first);
    // vsnprintf returns the full length without the NUL, so n equal to room already means that the
    // last byte was cut.
    if (n >= 0 && n >= room) {
        // Longer than the estimate ("%100lld", "%f" of 1e300): grow and format again.
        if (out != stack)
            std::free(out);
        out = allocBlock(n, roomSize);
        va_list second;
        va_copy(second, args);
        n = std::vsnprintf(out, static_cast<size_t>(roomSize), format, second);
        va_end(second);
    }
    if (n >= 0) {
        try {
            setBytes(out, n);
        } catch (...) {
            if (out != stack)
                std::free(out);
            throw;
        }
    }
    if (out != stack)
        std::free(out);
    return n < 0 ? 2 : 0;
}

// Takes each conversion's arguments with the matching type, since a wrong one would misplace those
// after it. The result only picks the first buffer, so a low guess costs a second pass in FormatV.
// "%5d items" counts max(32, 5) for the number and 6 for the text, 38 in all.
int64_t cString::EstimateFormatLength(const char* format, va_list args)
{
    int64_t total = 0;
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            ++total;
            ++p;
            continue;
        }
        ++p;
        if (*p == '%') {
            ++total;
            ++p;
            continue;
        }
        for (;; ++p) {
            if (*p == '#')
                total += 2;
            else if (*p != '-' && *p != '+' && *p != '0' && *p != ' ')
                break;
        }
        int64_t width = 0, precision = 0;
        if (*p == '*') {
            width = va_arg(args, int);
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                width = width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    precision = precision * 10 + (*p++ - '0');
            }
        }
        if (width < 0)
            width = -width;
        if (precision < 0)
            precision = 0;
        enum { None, Short, Long } size = None;
        bool longDouble = false;
        if (*p == 'h') {
            size = Short;
            if (*++p == 'h')
                ++p;
        } else if (*p == 'z' || *p == 'j' || *p == 't') {
            // glibc's 64-bit size prefixes: one 64-bit argument, as 'l'.
            size = Long;
            ++p;
        } else if (*p == 'L') {
            longDouble = true;
            ++p;
        } else if (*p == 'l') {
            size = Long;
            if (*++p == 'l')
                ++p;
        } else if (*p == 'I') {
            size = Long;
            if (*++p == '6')
                ++p;
            if (*p == '4')
                ++p;
        } else if (*p == 'F' || *p == 'N') {
            ++p;
        }
        if (!*p)
            break;
        char conv = *p++;
        int64_t item = 0;
        bool text = false;
        switch (conv) {
        case 'c':
        case 'C':
            va_arg(args, int);
            item = 2;
            text = true;
            break;
        case 's':
        case 'S': {
            // 's' is narrow unless long-prefixed; 'S' is wide unless short-prefixed.
            bool wide = (conv == 's') ? size == Long : size != Short;
            if (wide) {
                const wchar_t* w = va_arg(args, const wchar_t*);
                item = w ? static_cast<int64_t>(std::wcslen(w)) : 6;
            } else {
                const char* s = va_arg(args, const char*);
                item = s ? static_cast<int64_t>(std::strlen(s)) : 6;
            }
            if (item < 1)
                item = 1;
            text = true;
            break;
        }
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            if (size == Long) {
                va_arg(args, long long);
                item = (conv == 'd') ? 64 : std::max<int64_t>(32, width + precision);
            } else {
                va_arg(args, int);
                item = std::max<int64_t>(32, width + precision);
            }
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (longDouble)
                va_arg(args, long double);
            else
                va_arg(args, double);
            item = std::max<int64_t>(128, width + precision);
            break;
        case 'p':
            va_arg(args, void*);
            item = std::max<int64_t>(32, width + precision);
            break;
        case 'n':
            va_arg(args, void*);
            break;
        default:
            break;
        }
        if (text) {
            // Precision cuts the text before width pads it: "%20.5s" with 8 bytes goes from 8 to 5
            // to 20.
            if (precision > 0 && item > precision)
                item = precision;
            if (width > item)
                item = width;
        }
        total += item;
    }
    return total;
}

void ReplaceAllInString(cString& text, const cString& search, const cString& replacement)
{
    // An empty search would match at the very position where the search resumes, and Replace with
    // count 0 changes nothing; with an empty replacement the loop would never end.
    if (search.length <= 0)
        return;
    int32_t at = text.Find(search, 0);
    while (at >= 0) {
        text.Replace(at, search.length, replacement);
        at = text.Find(search, at + replacement.length);
    }
}
