// Stand-in of the virus-scan engine library. Counted handles, the
// information text, the pattern folder and pattern file, the setters (logged
// and recorded per handle), file resources, and unpacking of archives through
// libarchive with the process-file and post-extract callbacks. The other
// resource calls answer -1. Built as three variants: full, without the five
// optional entry points (ZQSTUB_NO_OPTIONAL) and without a required one
// (ZQSTUB_BROKEN).
//
// A member is written to a new file made by mkstemps in the handle's
// temporary folder; its stored name is only handed to the callback as text,
// never turned into a path.
//
// Besides the engine's entry points it exports a small inspection and fault
// API for tests (zqstub_*); the product never calls it.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/zqapi/zqapi.h"

#define ZQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

#if defined(ZQSTUB_BROKEN)
constexpr const char* kVariant = "broken";
#elif defined(ZQSTUB_NO_OPTIONAL)
constexpr const char* kVariant = "noopt";
#else
constexpr const char* kVariant = "full";
#endif

// Our pattern file inside the pattern folder, and the text it starts with.
constexpr const char* kPatternFile = "zqstub.ptn";
constexpr const char* kPatternMagic = "ZQSTUB-PATTERN";

// Status of the process-file record when an archive is damaged.
constexpr int32_t kDamagedArchive = -82;

struct Handle {
    int64_t context = 0;
    std::string patternFolder;
    bool patternLoaded = false;
    std::string tempPath;
    std::map<std::string, int> values;  // setter -> last value
    ZQ_PROCESSFILE_CB processFile = nullptr;
    ZQ_PREEXTRACT_CB preExtract = nullptr;
    ZQ_POSTEXTRACT_CB postExtract = nullptr;
    ZQ_OLEEMBED_CB oleEmbed = nullptr;
};

struct State {
    std::mutex lock;
    std::map<int64_t, Handle> handles;
    int64_t nextHandle = 1;
    std::map<int64_t, std::string> resources;  // inner handle -> file path
    int64_t nextResource = 1;
    std::set<std::string> keptFiles;  // members left on disk by Keep 1
    std::string log;
    std::map<std::string, int> forced;  // entry point -> result to give
};

State& state()
{
    static State s;
    return s;
}

// Logs one call and gives the result, or the forced one. Caller holds the lock.
int Answer(State& s, const char* entry, const std::string& args, int result)
{
    if (auto f = s.forced.find(entry); f != s.forced.end())
        result = f->second;
    s.log += entry;
    s.log += "(" + args + ") = " + std::to_string(result) + "\n";
    return result;
}

std::string Text(const char* text)
{
    return text ? text : "(null)";
}

#if !defined(ZQSTUB_NO_OPTIONAL)
bool IsFolder(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasPatternFile(const std::string& folder)
{
    std::string path = folder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    path += kPatternFile;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char head[32] = {};
    size_t n = std::fread(head, 1, std::strlen(kPatternMagic), file);
    std::fclose(file);
    return n == std::strlen(kPatternMagic) && std::memcmp(head, kPatternMagic, n) == 0;
}
#endif

int Setter(const char* entry, int64_t handle, int value)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto h = s.handles.find(handle);
    int result = Answer(s, entry, std::to_string(handle) + "," + std::to_string(value), h != s.handles.end() ? 0 : -1);
    if (result == 0 && h != s.handles.end())
        h->second.values[entry] = value;
    return result;
}

template <class Fn>
int SetCallback(const char* entry, int64_t handle, Fn callback, Fn Handle::*slot)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto h = s.handles.find(handle);
    int result = Answer(s, entry, std::to_string(handle) + "," + (callback ? "set" : "null"),
                        h != s.handles.end() ? 0 : -1);
    if (result == 0 && h != s.handles.end())
        h->second.*slot = callback;
    return result;
}

int64_t OpenFileResource(State& s, const std::string& path)
{
    int64_t inner = s.nextResource++;
    s.resources[inner] = path;
    return inner;
}

// "<folder>/zq-XXXXXX.tmp" made by mkstemps (0600); -1 when it cannot be made.
int NewMemberFile(const std::string& folder, std::string& path)
{
    path = folder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    path += "zq-XXXXXX.tmp";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemps(name.data(), 4);
    path.assign(name.data());
    return fd;
}

bool WriteAll(int fd, const void* data, size_t size, int64_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

enum class Copied { Ok, Damaged, WriteFailed };

// The member's data into fd, which the caller closes. A sparse tail is
// written as the hole it is, so the file gets the stored size.
Copied CopyMember(archive* a, archive_entry* entry, int fd)
{
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return Copied::Damaged;
        if (size > 0 && !WriteAll(fd, block, size, offset))
            return Copied::WriteFailed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        return Copied::WriteFailed;
    if (archive_entry_size_is_set(entry) && st.st_size < archive_entry_size(entry) &&
        ftruncate(fd, archive_entry_size(entry)) != 0)
        return Copied::WriteFailed;
    return Copied::Ok;
}

// Null when the file does not open as an archive; notArchive then tells a
// file that no format claims (no container: no members) from a damaged one.
archive* OpenArchive(const std::string& path, bool& notArchive)
{
    notArchive = false;
    archive* a = archive_read_new();
    if (!a)
        return nullptr;
    // The formats a mail attachment is unpacked from, and only the filters
    // that need no outside program.
    archive_read_support_format_zip(a);
    archive_read_support_format_tar(a);
    archive_read_support_format_gnutar(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_cpio(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_support_format_cab(a);
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    if (archive_read_open_filename(a, path.c_str(), 65536) == ARCHIVE_OK)
        return a;
    // libarchive's "Unrecognized archive format" comes with EILSEQ.
    notArchive = archive_errno(a) == EILSEQ;
    archive_read_free(a);
    return nullptr;
}

int NotYet(const char* entry)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return Answer(s, entry, "", -1);
}

}  // namespace

#define ZQ_SETTER(name) \
    ZQ_EXPORT int name(int64_t handle, int value) { return Setter(#name, handle, value); }
// Resource and processing calls: not served yet.
#define ZQ_NOT_YET(name, ...) \
    ZQ_EXPORT int name(__VA_ARGS__) { return NotYet(#name); }
#define ZQ_CALLBACK_SETTER(name, type, slot) \
    ZQ_EXPORT int name(int64_t handle, type callback) { return SetCallback(#name, handle, callback, &Handle::slot); }

ZQ_EXPORT int ZQInit(void*, int, int64_t context, int64_t* handle)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    int result = Answer(s, "ZQInit", std::to_string(context), handle ? 0 : -1);
    if (result == 0) {
        *handle = s.nextHandle++;
        s.handles[*handle].context = context;
        s.log += "  handle " + std::to_string(*handle) + "\n";
    }
    return result;
}

ZQ_EXPORT int ZQQuit(int64_t handle)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return Answer(s, "ZQQuit", std::to_string(handle), s.handles.erase(handle) ? 0 : -1);
}

ZQ_EXPORT int ZQGetZQCInfo(ZQCINFO* info)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    bool known = info && s.handles.count(info->hEngine);
    int result = Answer(s, "ZQGetZQCInfo", info ? std::to_string(info->hEngine) : "(null)", known ? 0 : -1);
    if (result == 0 && info)
        std::snprintf(info->szInfo, sizeof info->szInfo, "ZQAPI stand-in 1.0 (%s)", kVariant);
    return result;
}

ZQ_EXPORT int ZQSetTempPath(int64_t handle, const char* folder)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto h = s.handles.find(handle);
    int result = Answer(s, "ZQSetTempPath", std::to_string(handle) + "," + Text(folder),
                        h != s.handles.end() && folder ? 0 : -1);
    if (result == 0 && h != s.handles.end())
        h->second.tempPath = folder;
    return result;
}

#if !defined(ZQSTUB_NO_OPTIONAL)
ZQ_EXPORT int ZQSetPatternPath(int64_t handle, const char* folder)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto h = s.handles.find(handle);
    bool ok = h != s.handles.end() && folder && IsFolder(folder);
    if (ok)
        h->second.patternFolder = folder;
    return Answer(s, "ZQSetPatternPath", std::to_string(handle) + "," + Text(folder), ok ? 0 : -1);
}

ZQ_EXPORT int ZQReadVirusPattern(int64_t handle, int64_t loaded, int, int)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto h = s.handles.find(handle);
    bool ok = false;
    if (h != s.handles.end()) {
        if (loaded == 0) {
            ok = !h->second.patternFolder.empty() && HasPatternFile(h->second.patternFolder);
        } else {
            // Lends the loaded handle's pattern.
            auto from = s.handles.find(loaded);
            ok = from != s.handles.end() && from->second.patternLoaded;
        }
    }
    int result = Answer(s, "ZQReadVirusPattern", std::to_string(handle) + "," + std::to_string(loaded), ok ? 0 : -1);
    if (result == 0 && h != s.handles.end())
        h->second.patternLoaded = true;
    return result;
}

ZQ_SETTER(ZQSetOleEmbedScanLayer)

ZQ_NOT_YET(ZQScanResource, int64_t, RESOURCE*, void*)

ZQ_CALLBACK_SETTER(ZQSetOleEmbedCallBackFunc, ZQ_OLEEMBED_CB, oleEmbed)
#endif

ZQ_SETTER(ZQSetDecompressLayer)

ZQ_SETTER(ZQSetProcessAllFileFlag)

ZQ_SETTER(ZQSetProcessAllFileInArcFlag)

ZQ_SETTER(ZQSetSmartDecompressFlag)

ZQ_SETTER(ZQSetKeepDecompressFileFlag)

ZQ_SETTER(ZQSetMemoryDecompressSize)

ZQ_SETTER(ZQSetExtractFileSizeLimit)

#if !defined(ZQSTUB_BROKEN)
ZQ_SETTER(ZQSetCountFileFlag)
#endif

ZQ_SETTER(ZQSetExtractArchiveFlag)

ZQ_EXPORT int ZQSetCharacterEnvType(int type)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return Answer(s, "ZQSetCharacterEnvType", std::to_string(type), type >= 0 && type <= 2 ? 0 : -1);
}

// Files only; memory blocks are not served yet.
ZQ_EXPORT int ZQOpenResource(const void* source, uint16_t kind, int, int, uint32_t, int64_t* inner)
{
    const char* path = kind == ZQ_RESOURCE_FILE ? static_cast<const char*>(source) : nullptr;
    struct stat st;
    bool ok = path && inner && stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, R_OK) == 0;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    int result = Answer(s, "ZQOpenResource", Text(path) + "," + std::to_string(kind), ok ? 0 : -1);
    if (result == 0 && ok) {
        *inner = OpenFileResource(s, path);
        s.log += "  resource " + std::to_string(*inner) + "\n";
    }
    return result;
}

ZQ_EXPORT int ZQCloseResource(int64_t inner)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return Answer(s, "ZQCloseResource", std::to_string(inner), s.resources.erase(inner) ? 0 : -1);
}

ZQ_NOT_YET(ZQResourceSize, int64_t)

ZQ_NOT_YET(ZQLseekResource, int64_t, int, int)

ZQ_NOT_YET(ZQReadResource, int64_t, void*, uint16_t, uint16_t*)

ZQ_NOT_YET(ZQDataTypeFD, int64_t, int64_t)

ZQ_NOT_YET(ZQResourceDataType, int64_t, const char*, int, int, int, ZQDATATYPE*)

namespace {

// What one processing call needs of its handle, copied so that the callbacks
// run without the state lock (they may call the engine again).
struct Job {
    int64_t handle = 0;
    std::string tempPath;
    bool keep = false;
    ZQ_PROCESSFILE_CB processFile = nullptr;
    ZQ_POSTEXTRACT_CB postExtract = nullptr;
    std::string path;
};

int Stage(const Job& job, int stage, int32_t status)
{
    if (!job.processFile)
        return 0;
    ZQPFCB block{};
    block.pfcb_status = status;
    int result = 0;
    return job.processFile(job.handle, &block, stage, &result);
}

// Hands one unpacked member to the post-extract callback and, unless the
// handle keeps members, removes it by the path we made (whatever the
// callback did to the record's texts).
int HandOver(const Job& job, const std::string& file, const char* storedName, void* parameter)
{
    State& s = state();
    int64_t inner;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        inner = OpenFileResource(s, file);
        if (job.keep)
            s.keptFiles.insert(file);
    }
    int result = 0;
    if (job.postExtract) {
        std::vector<char> first(file.begin(), file.end());
        first.push_back('\0');
        std::string name = storedName ? storedName : "";
        std::vector<char> second(name.begin(), name.end());
        second.push_back('\0');
        RESOURCE member{first.data(), second.data(), inner, ZQ_RESOURCE_FILE};
        result = job.postExtract(job.handle, &member, parameter);
    }
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.resources.erase(inner);
    }
    if (!job.keep)
        unlink(file.c_str());
    return result;
}

// The regular members in archive order. 0 at the end of the archive,
// kDamagedArchive when it cannot be read on, -1 when a member cannot be
// written, or the callback's negative answer.
int Unpack(const Job& job, archive* a, void* parameter)
{
    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF)
            return 0;
        if (r < ARCHIVE_WARN)
            return kDamagedArchive;
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) ||
            archive_entry_symlink(entry))
            continue;
        std::string file;
        int fd = NewMemberFile(job.tempPath, file);
        if (fd < 0)
            return -1;
        Copied copied = CopyMember(a, entry, fd);
        if (close(fd) != 0 && copied == Copied::Ok)
            copied = Copied::WriteFailed;
        if (copied != Copied::Ok) {
            unlink(file.c_str());
            return copied == Copied::Damaged ? kDamagedArchive : -1;
        }
        int result = HandOver(job, file, archive_entry_pathname(entry), parameter);
        if (result < 0)
            return result;
    }
}

// Stage 0 before the file is opened, 1 once it is open as an archive (or
// found to be none), 2 after its members; a damaged archive reports
// kDamagedArchive in the stage that finds it. A negative callback answer
// stops at once.
int Process(const Job& job, void* parameter)
{
    int result = Stage(job, 0, 0);
    if (result < 0)
        return result;
    bool notArchive = false;
    archive* a = OpenArchive(job.path, notArchive);
    if (!a && !notArchive) {
        Stage(job, 1, kDamagedArchive);
        return kDamagedArchive;
    }
    result = Stage(job, 1, 0);
    if (result >= 0) {
        int unpacked = a ? Unpack(job, a, parameter) : 0;
        if (unpacked == 0 || unpacked == kDamagedArchive || unpacked == -1) {
            result = Stage(job, 2, unpacked);
            if (result >= 0)
                result = unpacked;
        } else {
            result = unpacked;
        }
    }
    if (a)
        archive_read_free(a);
    return result;
}

}  // namespace

ZQ_EXPORT int ZQProcessFile(int64_t handle, RESOURCE* resource, int, void* parameter)
{
    State& s = state();
    Job job;
    std::string args = std::to_string(handle) + "," + (resource ? std::to_string(resource->hInner) : "(null)");
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto h = s.handles.find(handle);
        auto r = resource ? s.resources.find(resource->hInner) : s.resources.end();
        if (s.forced.count("ZQProcessFile") || h == s.handles.end() || r == s.resources.end() ||
            h->second.tempPath.empty())
            return Answer(s, "ZQProcessFile", args, -1);
        job.handle = handle;
        job.tempPath = h->second.tempPath;
        auto keep = h->second.values.find("ZQSetKeepDecompressFileFlag");
        job.keep = keep != h->second.values.end() && keep->second != 0;
        job.processFile = h->second.processFile;
        job.postExtract = h->second.postExtract;
        job.path = r->second;
    }
    int result = Process(job, parameter);
    std::lock_guard<std::mutex> guard(s.lock);
    return Answer(s, "ZQProcessFile", args, result);
}

ZQ_CALLBACK_SETTER(ZQSetPreExtractArchFunc, ZQ_PREEXTRACT_CB, preExtract)

ZQ_CALLBACK_SETTER(ZQSetPostExtractArchFunc, ZQ_POSTEXTRACT_CB, postExtract)

ZQ_CALLBACK_SETTER(ZQSetProcessFileCallBackFunc, ZQ_PROCESSFILE_CB, processFile)

// Inspection and faults, for tests.

ZQ_EXPORT int zqstub_LiveHandles()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.handles.size());
}

// Open file resources, members unpacked with Keep 1 among them.
ZQ_EXPORT int zqstub_LiveResources()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.resources.size());
}

// Members unpacked with Keep 1 that are still on disk.
ZQ_EXPORT int zqstub_LiveFiles()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto f = s.keptFiles.begin(); f != s.keptFiles.end();) {
        struct stat st;
        f = lstat(f->c_str(), &st) == 0 ? std::next(f) : s.keptFiles.erase(f);
    }
    return static_cast<int>(s.keptFiles.size());
}

// One line per call: "Entry(args) = result", and "  handle N" after a
// successful ZQInit.
ZQ_EXPORT void zqstub_GetLog(std::string* out)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    *out = s.log;
}

ZQ_EXPORT void zqstub_ClearLog()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log.clear();
}

// Makes the entry point answer result from now on; a null entry clears all.
ZQ_EXPORT void zqstub_ForceResult(const char* entry, int result)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!entry)
        s.forced.clear();
    else
        s.forced[entry] = result;
}
