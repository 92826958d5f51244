/*
 * Converts text between UTF-8, CP437 and UTF-16, and runs file-system calls and directory listings
 * on UTF-8 paths. A path is decoded only to prove that it is valid; the system then gets the
 * original bytes, or for a listing the folder rebuilt from them. Failures show in the return
 * value, with the detail in one process-wide last-error value. A listing runs from utf8_opendir,
 * which already reads the first entry, through repeated utf8_readdir calls to utf8_closedir, and
 * keeps a single entry buffer inside the directory object.
 */
#include "qev/src/qevUtf8Path.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <unistd.h>

#include "qev/src/qevLog.h"

#define QEV_LOG_UTILITY(format, ...) \
    QEV_LOG_LINE(QEV_LOG_ERROR, "Error [qev_utility]", format __VA_OPT__(, ) __VA_ARGS__)

namespace {

// These codes share one variable with errno values; 12 and 2 equal ENOMEM and ENOENT on Linux.
constexpr int kNotConvertible = 104;
constexpr int kNoMemory = 12;
constexpr int kDirNotOpened = 100;
constexpr int kEntryNotRead = 101;
constexpr int kDirNotClosed = 102;
constexpr int kNoMoreEntries = 2;

// One value for the whole process, not one per thread: a call on another thread can replace it
// before it is read. Relaxed order is enough, since no other data is published through it.
std::atomic<int> g_lastError{0};

void SetLastError(int value)
{
    g_lastError.store(value, std::memory_order_relaxed);
}

// Decodes UTF-8 into UTF-16 units; false on a malformed, overlong or
// surrogate sequence. `out` has room for one unit per byte.
bool Utf8ToUtf16(const unsigned char* s, size_t n, char16_t* out)
{
    size_t i = 0, w = 0;
    // Each round decodes one character: the lead byte gives the count of continuation bytes and
    // the smallest value that needs that length. E2 82 AC starts with c = 2, becomes 0x82 and then
    // 0x20AC.
    while (i < n) {
        uint32_t c = s[i];
        size_t extra;
        uint32_t min;
        if (c < 0x80) {
            extra = 0;
            min = 0;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            c &= 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            c &= 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            c &= 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        // Catches a sequence cut off by the end of the text before its bytes are read. As i < n,
        // the subtraction cannot wrap.
        if (n - i - 1 < extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, so no hidden
        // terminator gets through. ED A0 80 decodes to the surrogate 0xD800 and fails too.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        // U+1F600 leaves 0xF600 after the subtraction, which splits into D83D and DE00. Four bytes
        // give two units, so the output never outgrows the input.
        if (c >= 0x10000) {
            c -= 0x10000;
            out[w++] = static_cast<char16_t>(0xD800 + (c >> 10));
            out[w++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out[w++] = static_cast<char16_t>(c);
        }
        i += extra + 1;
    }
    // w can equal n, so the buffer needs n + 1 units with this terminator.
    out[w] = 0;
    return true;
}

// The path's validity as UTF-8, without keeping the converted form.
bool Convertible(const char* path)
{
    // Every failure here is reported as 104, a null path and a lack of memory included.
    char16_t* wide = nullptr;
    if (convert_utf8_to_wchar(path, &wide) != 0) {
        SetLastError(kNotConvertible);
        return false;
    }
    std::free(wide);
    return true;
}

// Runs one system call on a checked path. errno is not cleared first, so after a success the last
// error may be a leftover from earlier; only the return value tells success from failure.
template <class Call>
int Wrapped(const char* path, Call call)
{
    if (!Convertible(path))
        return -1;
    const int result = call(path);
    SetLastError(errno);
    return result;
}

}  // namespace

int utf8_last_error()
{
    return g_lastError.load(std::memory_order_relaxed);
}

namespace {

// Resets *out and allocates one zeroed unit per byte and the terminator:
// 0, -1 without text, -4 without memory.
int StartWide(const char* text, char16_t** out, char16_t** wide, size_t* n)
{
    // *out is cleared before the text is looked at, so a caller that passed a valid out finds null
    // after any failure. The size handed back counts the terminator; the converters use n - 1 as
    // the text length.
    if (!out)
        return -1;
    *out = nullptr;
    if (!text)
        return -1;
    *n = std::strlen(text) + 1;
    *wide = static_cast<char16_t*>(std::calloc(*n, sizeof(char16_t)));
    if (!*wide) {
        QEV_LOG_UTILITY("no mem for wsStr_tmp");
        return -4;
    }
    return 0;
}

}  // namespace

// The result reaches *out only after the whole text has been decoded; a partial conversion is
// freed here.
int convert_utf8_to_wchar(const char* text, char16_t** out)
{
    char16_t* wide = nullptr;
    size_t n = 0;
    if (const int result = StartWide(text, out, &wide, &n))
        return result;
    if (!Utf8ToUtf16(reinterpret_cast<const unsigned char*>(text), n - 1, wide)) {
        QEV_LOG_UTILITY("MultiByteToWideChar on file %s", text);
        std::free(wide);
        return -1;
    }
    *out = wide;
    return 0;
}

int convert_oem_to_wchar(const char* text, char16_t** out)
{
    char16_t* wide = nullptr;
    size_t n = 0;
    if (const int result = StartWide(text, out, &wide, &n))
        return result;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The byte order is named so that the units match char16_t in memory. Plain "UTF-16" can make
    // iconv write a byte order mark first, which would take a unit the buffer does not have.
    iconv_t cd = iconv_open("UTF-16LE", "CP437");
#else
    iconv_t cd = iconv_open("UTF-16BE", "CP437");
#endif
    bool ok = cd != reinterpret_cast<iconv_t>(-1);
    if (ok) {
        // Every CP437 byte is one BMP character: n units suffice.
        char* in = const_cast<char*>(text);
        size_t inLeft = n - 1;
        char* to = reinterpret_cast<char*>(wide);
        // The last unit is held back from iconv and stays zero from calloc, which terminates the
        // result.
        size_t outLeft = (n - 1) * sizeof(char16_t);
        ok = iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
        iconv_close(cd);
    }
    if (!ok) {
        QEV_LOG_UTILITY("MultiByteToWideChar on file %s", text);
        std::free(wide);
        return -1;
    }
    *out = wide;
    return 0;
}

int convert_wchar_to_utf8(const char16_t* text, char** out)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!text)
        return -1;
    size_t n = 0;
    while (text[n])
        ++n;
    // A single unit gives at most three bytes. The extra byte is the terminator, already zero from
    // calloc.
    auto* utf8 = static_cast<char*>(std::calloc(3 * n + 1, 1));
    if (!utf8) {
        QEV_LOG_UTILITY("no mem for str_utf8_tmp");
        return -4;
    }
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = text[i];
        // A high surrogate counts only together with a low one right after it: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600. Either half alone fails the whole conversion.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            QEV_LOG_UTILITY("WideCharToMultiByte fail");
            std::free(utf8);
            return -1;
        }
        if (c < 0x80) {
            utf8[w++] = static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9: its upper bits give 3, its low six bits 0x29.
            utf8[w++] = static_cast<char>(0xC0 | (c >> 6));
            utf8[w++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8[w++] = static_cast<char>(0xE0 | (c >> 12));
            utf8[w++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8[w++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // A pair takes two units and gives four bytes: within 3n.
            utf8[w++] = static_cast<char>(0xF0 | (c >> 18));
            utf8[w++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8[w++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8[w++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    *out = utf8;
    return 0;
}

int utf8_access(const char* path, int mode)
{
    return Wrapped(path, [mode](const char* p) { return ::access(p, mode); });
}

int utf8_stat(const char* path, struct stat* out)
{
    return Wrapped(path, [out](const char* p) { return ::stat(p, out); });
}

int utf8_unlink(const char* path)
{
    return Wrapped(path, [](const char* p) { return ::unlink(p); });
}

// The process umask still takes bits away from 0777.
int utf8_mkdir(const char* path)
{
    return Wrapped(path, [](const char* p) { return ::mkdir(p, 0777); });
}

int utf8_rmdir(const char* path)
{
    return Wrapped(path, [](const char* p) { return ::rmdir(p); });
}

int utf8_rmdir_ex(const char* path, uint32_t)
{
    return utf8_rmdir(path);
}

char* utf8_getcwd(char* buffer, uint32_t size)
{
    // With a null buffer and size 0 glibc allocates a string as long as needed, which must be
    // released with free.
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) {
        // Other getcwd failures leave the last error as it was.
        if (errno == ENOMEM)
            SetLastError(kNoMemory);
        return nullptr;
    }
    if (!Convertible(cwd)) {
        std::free(cwd);
        return nullptr;
    }
    if (!buffer)
        return cwd;
    const size_t length = std::strlen(cwd);
    // Strictly greater, to leave room for the terminator: a folder of 10 bytes needs a size of 11.
    // A smaller buffer is reported as 104, the code of an unconvertible path.
    if (size > length) {
        std::memcpy(buffer, cwd, length + 1);
        std::free(cwd);
        return buffer;
    }
    std::free(cwd);
    SetLastError(kNotConvertible);
    return nullptr;
}

namespace {

// The next entry into dir->data: 0, or the last-error value to report.
int ReadEntry(Utf8Dir* dir)
{
    // readdir returns null both at the end and on an error; only an errno that was zero beforehand
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir->handle);
    if (!entry)
        return errno == 0 ? kNoMoreEntries : kEntryNotRead;
    // A name is at most 255 bytes, so at most 255 units.
    char16_t wide[256];
    // Decoding into a local array first leaves the previous entry in dir->data intact when a name
    // is not valid UTF-8.
    if (!Utf8ToUtf16(reinterpret_cast<const unsigned char*>(entry->d_name), std::strlen(entry->d_name), wide))
        return kNotConvertible;
    std::memcpy(dir->data.name, wide, sizeof wide);
    dir->data.type = entry->d_type;
    return 0;
}

}  // namespace

Utf8Dir* utf8_opendir(const char* path)
{
    if (!path) {
        SetLastError(kDirNotOpened);
        return nullptr;
    }
    auto* dir = static_cast<Utf8Dir*>(std::calloc(1, sizeof(Utf8Dir)));
    if (!dir) {
        SetLastError(kNoMemory);
        return nullptr;
    }
    const size_t length = std::strlen(path);
    auto* pattern = static_cast<char*>(std::malloc(length + 10));
    if (!pattern) {
        std::free(dir);
        SetLastError(kNoMemory);
        return nullptr;
    }
    std::memcpy(pattern, path, length);
    const bool separated = length > 0 && path[length - 1] == '/';
    std::strcpy(pattern + length, separated ? "*" : "/*");
    char16_t* wide = nullptr;
    if (convert_utf8_to_wchar(pattern, &wide) != 0) {
        std::free(pattern);
        std::free(dir);
        SetLastError(kDirNotOpened);
        return nullptr;
    }
    std::free(wide);
    // The folder of the pattern: everything before its "*".
    pattern[std::strlen(pattern) - 1] = '\0';
    dir->handle = ::opendir(pattern);
    std::free(pattern);
    int result = dir->handle ? ReadEntry(dir) : kDirNotOpened;
    if (result != 0) {
        if (dir->handle)
            ::closedir(dir->handle);
        std::free(dir);
        // Any failure to read the first entry is reported as 100, except a folder without entries,
        // which keeps 2.
        SetLastError(result == kNoMoreEntries ? kNoMoreEntries : kDirNotOpened);
        return nullptr;
    }
    // This points into the same allocation, so a Utf8Dir must not be copied by value: the copy's
    // name would still refer to the original.
    dir->name = dir->data.name;
    dir->handedOut = 0;
    return dir;
}

Utf8FindData* utf8_readdir(Utf8Dir* dir)
{
    if (!dir)
        return nullptr;
    // The first call hands out the entry read at open. Later calls overwrite dir->data, so a
    // returned pointer shows its entry only until the next call. After a name that failed with
    // 104, a further call goes on with the following entry.
    if (dir->handedOut > 0) {
        const int result = ReadEntry(dir);
        if (result != 0) {
            SetLastError(result);
            return nullptr;
        }
    }
    ++dir->handedOut;
    return &dir->data;
}

int utf8_closedir(Utf8Dir* dir)
{
    if (!dir)
        return -1;
    // The object is freed even when closing fails, so neither dir nor an entry obtained from it
    // may be used afterwards.
    const int result = ::closedir(dir->handle);
    std::free(dir);
    if (result != 0) {
        SetLastError(kDirNotClosed);
        return -1;
    }
    return 0;
}
