/*
 * Saves an automaton record and a nine-word UTC time stamp as little-endian 32-bit words and loads
 * them back. Writers fill a ReplacingFile, whose commit renames the finished temporary over the
 * target, so a failed write leaves the former file in place. Readers open through
 * DFA_OpenCacheFile, which checks type and size, and the table reader then takes its fields
 * through FieldReader in the order they were written. The write call and the clock can be
 * replaced; null selects the system's own.
 */
#include "kvaslex/DFA_TableFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Loaded at each flush, so a function set while a file is being written takes over from a later
// flush on.
std::atomic<DfaWriteFunction> g_write{nullptr};
std::atomic<DfaClockFunction> g_clock{nullptr};

// Shifting bytes out makes the file the same on hosts of either byte order: 0x01020304 is stored
// as 04 03 02 01.
void put32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t get32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes a temporary file beside the target and renames it over the target
// only when every byte and the close succeeded; otherwise removes it.
class ReplacingFile {
public:
    explicit ReplacingFile(const char* path) : target(path), temp(std::string(path) + ".tmpXXXXXX")
    {
        // Allocated before the file is created: on failure fd stays -1, no temporary appears, and
        // commit returns false.
        buffer.reset(new (std::nothrow) unsigned char[kBufferSize]);
        if (!buffer)
            return;
        // mkstemp fills in the X characters of temp and creates the file for its owner alone;
        // fchmod then lets others read it, whatever the umask.
        fd = mkstemp(temp.data());
        if (fd >= 0)
            fchmod(fd, 0644);
    }
    ~ReplacingFile()
    {
        // An open descriptor here means that commit did not get as far as closing it, so the
        // temporary is dropped.
        if (fd >= 0) {
            close(fd);
            unlink(temp.c_str());
        }
    }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool ok() const { return fd >= 0 && !failed; }

    void u32(uint32_t v)
    {
        if (!ok())
            return;
        // The buffer holds 16384 words, so the next one flushes first. flush resets used even
        // after an error, which keeps the store below within bounds.
        if (used + 4 > kBufferSize)
            flush();
        put32(buffer.get() + used, v);
        used += 4;
    }
    void i32s(const int32_t* values, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
            u32(static_cast<uint32_t>(values[i]));
    }

    bool commit()
    {
        flush();
        if (fd < 0)
            return false;
        // Closing comes before the rename because close can still report a write error. Setting fd
        // to -1 keeps the destructor from closing it again or unlinking the name.
        const int closed = close(fd);
        fd = -1;
        if (failed || closed != 0 || rename(temp.c_str(), target) != 0) {
            unlink(temp.c_str());
            return false;
        }
        return true;
    }

private:
    static constexpr size_t kBufferSize = 64 * 1024;

    void flush()
    {
        DfaWriteFunction writeFn = g_write.load(std::memory_order_relaxed);
        if (!writeFn)
            writeFn = ::write;
        size_t done = 0;
        while (ok() && done < used) {
            // A short write goes on from done. A result of 0 counts as failure, as retrying it
            // might never end.
            const ssize_t n = writeFn(fd, buffer.get() + done, used - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                failed = true;
        }
        used = 0;
    }

    // The caller's string, not a copy, so it must stay valid until commit has returned.
    const char* target;
    std::string temp;
    std::unique_ptr<unsigned char[]> buffer;
    size_t used = 0;
    int fd = -1;
    bool failed = false;
};

// Reads little-endian fields and never more than the file holds, so a count
// read from the file cannot make an allocation larger than the file.
class FieldReader {
public:
    FieldReader(FILE* f, uint64_t size) : file(f), left(size) {}

    bool u32(uint32_t& v)
    {
        unsigned char b[4];
        if (left < 4 || std::fread(b, 1, 4, file) != 4)
            return false;
        left -= 4;
        v = get32(b);
        return true;
    }
    // A counted array of 32-bit words.
    template <typename T>
    bool words(uint32_t& count, T*& out, unsigned perEntry = 1)
    {
        // The product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32
        // bits and pass. An empty array is refused as well.
        if (!u32(count) || count == 0 || uint64_t(count) * 4 * perEntry > left)
            return false;
        out = static_cast<T*>(std::malloc(size_t(count) * sizeof(T)));
        if (!out)
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t low = 0, high = 0;
            // The array stays allocated on this path; it already hangs on the record, and
            // DFA_ReadTableFile frees it there.
            if (!u32(low) || (perEntry == 2 && !u32(high)))
                return false;
            // For two-word entries the first word becomes the low half and the second the high
            // half.
            out[i] = static_cast<T>(perEntry == 2 ? (uint64_t(high) << 32 | low) : low);
        }
        return true;
    }
    bool atEnd() const { return left == 0; }

private:
    FILE* file;
    uint64_t left;
};

// The fixed fields and the class table.
constexpr uint64_t kTableFileMinSize = 44 + 4 * 256;
// Nine words of four bytes.
constexpr uint64_t kMetaFileSize = 36;

bool readTables(const char* path, DfaTables& t)
{
    uint64_t size = 0;
    // The minimum is eleven single words, 44 bytes, plus 1024 for the class table, so 1068 bytes
    // before any counted array.
    FILE* f = DFA_OpenCacheFile(path, kTableFileMinSize, UINT64_MAX, &size);
    if (!f)
        return false;
    FieldReader in(f, size);
    // The order must match DFA_WriteTableFile. The chain stops at the first failure, leaving the
    // later pointers null from the record's initialisation.
    bool ok = in.u32(t.totalStates) && in.words(t.acceptSize, t.pAcceptTable) &&
              in.u32(t.ecSize) && t.ecSize == 256;
    for (uint32_t i = 0; ok && i < 256; ++i)
        ok = in.u32(t.ec_table[i]);
    // Bytes left over after jamBase also make the file invalid.
    ok = ok && in.words(t.metaSize, t.pMetaTable) && t.metaSize <= 256 &&
         in.words(t.baseSize, t.pBaseTable) && in.words(t.defSize, t.pDefTable) &&
         in.words(t.nxtSize, t.pNxtTable) && in.words(t.chkSize, t.pChkTable) &&
         in.words(t.ruleInfoSize, t.ruleInfo, 2) && in.u32(t.ruleCount) &&
         in.u32(t.jamBase) && in.atEnd();
    std::fclose(f);
    return ok && dfaTablesAreSound(t);
}

}  // namespace

int32_t DFA_WriteTableFile(const char* path, const DfaTables* tables)
{
    // Checked before the temporary is created, so an incomplete record leaves the target
    // untouched.
    if (!path || !tables || !tables->pAcceptTable || !tables->pMetaTable ||
        !tables->pBaseTable || !tables->pDefTable || !tables->pNxtTable ||
        !tables->pChkTable || !tables->ruleInfo)
        return 0;
    const DfaTables& t = *tables;
    ReplacingFile out(path);
    out.u32(t.totalStates);
    out.u32(t.acceptSize);
    out.i32s(t.pAcceptTable, t.acceptSize);
    out.u32(t.ecSize);
    for (uint32_t v : t.ec_table)
        out.u32(v);
    out.u32(t.metaSize);
    out.i32s(t.pMetaTable, t.metaSize);
    out.u32(t.baseSize);
    out.i32s(t.pBaseTable, t.baseSize);
    out.u32(t.defSize);
    out.i32s(t.pDefTable, t.defSize);
    out.u32(t.nxtSize);
    out.i32s(t.pNxtTable, t.nxtSize);
    out.u32(t.chkSize);
    out.i32s(t.pChkTable, t.chkSize);
    out.u32(t.ruleInfoSize);
    for (uint32_t i = 0; i < t.ruleInfoSize; ++i) {
        out.u32(dfaHeadCount(t.ruleInfo[i]));
        out.u32(dfaTrailCount(t.ruleInfo[i]));
    }
    out.u32(t.ruleCount);
    out.u32(t.jamBase);
    // Write errors are not tested field by field; the first one makes later words drop out and
    // shows here.
    return out.commit() ? 1 : 0;
}

int32_t DFA_ReadTableFile(const char* path, DfaTables* tables)
{
    if (!path || !tables)
        return 0;
    // Filled locally so that a failure leaves the caller's record as it was. On success the arrays
    // pass to the caller, and what *tables held before is overwritten, not freed.
    DfaTables t{};
    if (!readTables(path, t)) {
        DFA_FreeTables(&t);
        return 0;
    }
    *tables = t;
    return 1;
}

int32_t DFA_WriteMetaFile(const char* path)
{
    if (!path)
        return 0;
    DfaClockFunction clockFn = g_clock.load(std::memory_order_relaxed);
    const time_t now = clockFn ? clockFn() : time(nullptr);
    struct tm utc;
    if (now == time_t(-1) || !gmtime_r(&now, &utc))
        return 0;
    // The fields are stored raw, so January is month 0 and the year counts from 1900.
    const int32_t fields[9] = {utc.tm_sec,  utc.tm_min,  utc.tm_hour,
                               utc.tm_mday, utc.tm_mon,  utc.tm_year,
                               utc.tm_wday, utc.tm_yday, 0};
    ReplacingFile out(path);
    out.i32s(fields, 9);
    return out.commit() ? 1 : 0;
}

int32_t DFA_ReadMetaFile(const char* path, int32_t out[9])
{
    if (!path || !out)
        return 0;
    FILE* f = DFA_OpenCacheFile(path, kMetaFileSize, kMetaFileSize, nullptr);
    if (!f)
        return 0;
    unsigned char b[kMetaFileSize];
    const size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    // After a short read the whole words that did arrive are still stored, so out may be partly
    // changed although the result is 0.
    for (size_t i = 0; i < n / 4; ++i)
        out[i] = static_cast<int32_t>(get32(b + 4 * i));
    return n == sizeof b ? 1 : 0;
}

FILE* DFA_OpenCacheFile(const char* path, uint64_t minSize, uint64_t maxSize, uint64_t* size)
{
    if (!path)
        return nullptr;
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer, and O_NOFOLLOW refuses a
    // symbolic link as the last path component.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // The checks use the open descriptor, not the path, so they apply to the very file that is
    // read even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < minSize ||
        static_cast<uint64_t>(st.st_size) > maxSize) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "rb");
    // Once fdopen succeeds, fclose also closes the descriptor; until then it must be closed here.
    if (!f) {
        close(fd);
        return nullptr;
    }
    if (size)
        *size = static_cast<uint64_t>(st.st_size);
    return f;
}

// Holds nothing, so callers get no exclusion from it; each writer has its own temporary, and the
// last rename wins.
int32_t DFA_LockCache(const char*, void** handle)
{
    if (handle)
        *handle = nullptr;
    return 1;
}

int32_t DFA_UnlockCache(void*) { return 1; }

void DFA_SetFileWriteFunction(DfaWriteFunction fn) { g_write.store(fn); }
void DFA_SetClockFunction(DfaClockFunction fn) { g_clock.store(fn); }
