// Stand-in of the virus-scan engine library. Counted handles (a handle made
// with a context inherits from it), the information text, the pattern folder
// and pattern file, the setters (logged and recorded per handle), file and
// memory resources as inner objects, typing by content, and unpacking of
// archives and compressed streams through libarchive, one layer per call,
// with the process-file, pre-extract and post-extract callbacks. Built as
// three variants: full, without the five optional entry points
// (ZQSTUB_NO_OPTIONAL) and without a required one (ZQSTUB_BROKEN).
//
// A member is written to a new file made by mkstemps in the handle's
// temporary folder; its stored name is only handed to the callback as text,
// never turned into a path.
//
// Besides the engine's entry points it exports a small inspection and fault
// API for tests (zqstub_*); the product never calls it.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/zqapi/zqapi.h"
#include "platform/zqapi/zqapi_documents.h"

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

constexpr int32_t kDamagedArchive = ZQ_DAMAGED_ARCHIVE;
// Name of a member whose container stores none.
constexpr const char* kNoName = "NONAMEFL";
// Bytes looked at to type a resource.
constexpr size_t kTypingHead = 4096;

// A resource: a file by path, the caller's memory, or a member held here.
// The engine's handle for it is the address of head.
struct Inner {
    ZQINNER head{};
    bool memory = false;
    std::string path;
    const unsigned char* data = nullptr;
    uint32_t size = 0;
    std::string owned;  // a member unpacked to memory
    std::string name;   // stored name of a member, for the forced type pair
    uint64_t pos = 0;
};

struct ForcedType {
    int16_t type, subtype;
    int code;  // negative: the typing call fails with it
};

using MemberHook = void (*)(void* argument);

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

int Value(const Handle& h, const char* setter, int fallback)
{
    auto v = h.values.find(setter);
    return v != h.values.end() ? v->second : fallback;
}

struct State {
    std::mutex lock;
    std::map<int64_t, Handle> handles;
    int64_t nextHandle = 1;
    std::map<int64_t, std::unique_ptr<Inner>> resources;  // by the address of head
    std::set<std::string> keptFiles;  // members left on disk by Keep 1
    std::set<std::string> madeFiles;  // every member file made
    std::string log;
    std::map<std::string, int> forced;  // entry point -> result to give
    std::map<std::string, ForcedType> forcedTypes;  // stored name or file name -> pair
    uint32_t shortBy = 0;      // reads end this many bytes early
    int injectedStatus = 0;    // a stage-1 status after the archive opened
    int extraEmbedLayers = 0;  // embedded objects offered beyond the layer
    int memberHookAt = -1;     // member index of the hook
    MemberHook memberHook = nullptr;
    void* memberHookArgument = nullptr;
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

// Caller holds the lock.
int64_t AddInner(State& s, std::unique_ptr<Inner> inner)
{
    int64_t handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(&inner->head));
    s.resources[handle] = std::move(inner);
    return handle;
}

int64_t OpenFileResource(State& s, const std::string& path, const std::string& name)
{
    auto inner = std::make_unique<Inner>();
    inner->path = path;
    inner->name = name;
    return AddInner(s, std::move(inner));
}

// Caller holds the lock; null for an unknown handle.
Inner* FindInner(State& s, int64_t handle)
{
    auto r = s.resources.find(handle);
    return r != s.resources.end() ? r->second.get() : nullptr;
}

// Up to max bytes of a resource from offset; false when the file cannot be read.
bool ReadContent(const Inner& inner, uint64_t offset, size_t max, std::string& out)
{
    out.clear();
    if (inner.memory) {
        const unsigned char* data = inner.owned.empty() ? inner.data : reinterpret_cast<const unsigned char*>(inner.owned.data());
        uint64_t size = inner.owned.empty() ? inner.size : inner.owned.size();
        if (offset < size)
            out.assign(reinterpret_cast<const char*>(data) + offset, std::min<uint64_t>(max, size - offset));
        return true;
    }
    int fd = ::open(inner.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.resize(max);
    size_t got = 0;
    while (got < max) {
        ssize_t n = pread(fd, &out[got], max - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return true;
}

int64_t ContentSize(const Inner& inner)
{
    if (inner.memory)
        return inner.owned.empty() ? inner.size : static_cast<int64_t>(inner.owned.size());
    struct stat st;
    return stat(inner.path.c_str(), &st) == 0 ? st.st_size : -1;
}

// "<folder>/zq-XXXXXX.tmp" made by mkstemps (0600) and counted among the
// made files; -1 when it cannot be made. Takes the state lock.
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
    if (fd >= 0) {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        s.madeFiles.insert(path);
    }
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

// The member's data into fd, which the caller closes, never past limit
// bytes (tooLarge then; negative: no limit). A sparse tail is written as the
// hole it is, so the file gets the stored size.
Copied CopyMember(archive* a, archive_entry* entry, int fd, int64_t limit, bool& tooLarge)
{
    tooLarge = false;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return Copied::Damaged;
        if (limit >= 0 && offset + static_cast<int64_t>(size) > limit) {
            tooLarge = true;
            return Copied::Ok;
        }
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

bool StartsWith(const std::string& head, const char* magic, size_t n, size_t at = 0)
{
    return head.size() >= at + n && std::memcmp(head.data() + at, magic, n) == 0;
}

bool IsGzip(const std::string& head)
{
    return StartsWith(head, "\x1f\x8b", 2);
}

bool IsCompressedStream(const std::string& head)
{
    return IsGzip(head) || StartsWith(head, "BZh", 3) || StartsWith(head, "\xfd" "7zXZ\0", 6);
}

// Opens the resource for libarchive. With raw, only as one compressed
// stream. Null when it does not open; notArchive then tells content that no
// format claims from damaged content.
archive* OpenArchive(const Inner& inner, bool raw, bool& notArchive)
{
    notArchive = false;
    archive* a = archive_read_new();
    if (!a)
        return nullptr;
    // The formats a mail attachment is unpacked from, and only the filters
    // that need no outside program. Never all formats: mtree would take a
    // text for a listing.
    if (raw) {
        archive_read_support_format_raw(a);
    } else {
        archive_read_support_format_zip(a);
        archive_read_support_format_tar(a);
        archive_read_support_format_gnutar(a);
        archive_read_support_format_7zip(a);
        archive_read_support_format_cpio(a);
        archive_read_support_format_ar(a);
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
        archive_read_support_format_cab(a);
    }
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    int opened;
    if (inner.memory) {
        const void* data = inner.owned.empty() ? static_cast<const void*>(inner.data) : inner.owned.data();
        size_t size = inner.owned.empty() ? inner.size : inner.owned.size();
        opened = archive_read_open_memory(a, data, size);
    } else {
        opened = archive_read_open_filename(a, inner.path.c_str(), 65536);
    }
    if (opened == ARCHIVE_OK)
        return a;
    // libarchive's "Unrecognized archive format" comes with EILSEQ.
    notArchive = archive_errno(a) == EILSEQ;
    archive_read_free(a);
    return nullptr;
}

bool HasMember(const Inner& inner, const char* prefix)
{
    bool notArchive;
    archive* a = OpenArchive(inner, false, notArchive);
    if (!a)
        return false;
    bool found = false;
    archive_entry* entry;
    while (!found && archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        found = name && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
    }
    archive_read_free(a);
    return found;
}

bool LooksLikeMime(const std::string& head)
{
    static const char* const fields[] = {"MIME-Version:", "Content-Type:", "Received:", "From:", "Return-Path:",
                                         "Message-ID:", "Subject:"};
    for (const char* f : fields)
        if (strncasecmp(head.c_str(), f, std::strlen(f)) == 0)
            return true;
    return false;
}

bool LooksLikeHtml(const std::string& head)
{
    size_t i = head.find_first_not_of(" \t\r\n");
    if (i == std::string::npos)
        return false;
    for (const char* tag : {"<!doctype html", "<html"})
        if (strncasecmp(head.c_str() + i, tag, std::strlen(tag)) == 0)
            return true;
    return false;
}

bool LooksLikeText(const std::string& head)
{
    if (StartsWith(head, "\xff\xfe", 2) || StartsWith(head, "\xfe\xff", 2))
        return true;
    for (unsigned char c : head)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f')
            return false;
    return true;
}

bool IsPe(const std::string& head)
{
    if (!StartsWith(head, "MZ", 2) || head.size() < 0x40)
        return false;
    uint32_t at;
    std::memcpy(&at, head.data() + 0x3c, 4);
    return StartsWith(head, "PE\0\0", 4, at);
}

ZQTYPEPAIR OleType(const Inner& inner);

// The type pair of a resource's content; false for empty content.
bool Classify(const Inner& inner, ZQTYPEPAIR& pair)
{
    std::string head;
    ReadContent(inner, 0, kTypingHead, head);
    if (head.empty())
        return false;
    if (StartsWith(head, "PK\3\4", 4)) {
        if (HasMember(inner, "[Content_Types].xml")) {
            pair = HasMember(inner, "word/")  ? zqdt::kOfficeXmlWord
                 : HasMember(inner, "xl/")    ? zqdt::kOfficeXmlExcel
                 : HasMember(inner, "ppt/")   ? zqdt::kOfficeXmlPowerPoint
                                              : zqdt::kOfficeXmlUnknown;
        } else {
            pair = HasMember(inner, "META-INF/") ? zqdt::kJar : zqdt::kZip;
        }
    } else if (IsGzip(head)) {
        pair = zqdt::kGzip;
    } else if (StartsWith(head, "BZh", 3)) {
        pair = zqdt::kBzip2;
    } else if (StartsWith(head, "ustar", 5, 257)) {
        pair = zqdt::kTar;
    } else if (StartsWith(head, "7z\xbc\xaf\x27\x1c", 6)) {
        pair = zqdt::k7z;
    } else if (StartsWith(head, "07070", 5) || StartsWith(head, "\xc7\x71", 2) || StartsWith(head, "\x71\xc7", 2)) {
        pair = zqdt::kCpio;
    } else if (StartsWith(head, "!<arch>\n", 8)) {
        pair = zqdt::kAr;
    } else if (StartsWith(head, "MSCF\0\0\0\0", 8)) {
        pair = zqdt::kCab;
    } else if (StartsWith(head, "Rar!\x1a\x07", 6)) {
        pair = zqdt::kRar;
    } else if (StartsWith(head, "\x78\x9f\x3e\x22", 4)) {
        pair = zqdt::kTnef;
    } else if (StartsWith(head, "%PDF-", 5)) {
        pair = zqdt::kPdf;
    } else if (StartsWith(head, "{\\rtf", 5)) {
        pair = zqdt::kRtf;
    } else if (StartsWith(head, "\x89PNG\r\n\x1a\n", 8)) {
        pair = zqdt::kPng;
    } else if (IsPe(head)) {
        pair = zqdt::kPe32;
    } else if (StartsWith(head, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8)) {
        pair = OleType(inner);
    } else if (LooksLikeMime(head)) {
        pair = zqdt::kMime;
    } else if (LooksLikeHtml(head)) {
        pair = zqdt::kHtml;
    } else if (LooksLikeText(head)) {
        pair = zqdt::kText;
    } else {
        pair = zqdt::kUnknown;
    }
    return true;
}

// Typed by the names of its streams; a damaged compound file is no type.
ZQTYPEPAIR OleType(const Inner& inner)
{
    std::string bytes;
    ZQTYPEPAIR pair = zqdt::kUnknown;
    int64_t size = ContentSize(inner);
    if (size > 0 && ReadContent(inner, 0, static_cast<size_t>(size), bytes) && !zqdoc_OleType(bytes, pair))
        pair = zqdt::kUnknown;
    return pair;
}

std::string FileName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 0 and the pair, ZQ_EMPTY_RESOURCE, or a forced code. Caller holds the lock.
int TypeOf(State& s, const Inner& inner, ZQDATATYPE& block)
{
    block = ZQDATATYPE{};
    for (const std::string& key : {inner.name, FileName(inner.path)}) {
        auto f = key.empty() ? s.forcedTypes.end() : s.forcedTypes.find(key);
        if (f == s.forcedTypes.end())
            continue;
        if (f->second.code < 0)
            return f->second.code;
        block.sType = f->second.type;
        block.sSubType = f->second.subtype;
        return 0;
    }
    ZQTYPEPAIR pair{};
    if (!Classify(inner, pair))
        return ZQ_EMPTY_RESOURCE;
    block.sType = pair.sType;
    block.sSubType = pair.sSubType;
    return 0;
}

}  // namespace

#define ZQ_SETTER(name) \
    ZQ_EXPORT int name(int64_t handle, int value) { return Setter(#name, handle, value); }
#define ZQ_CALLBACK_SETTER(name, type, slot) \
    ZQ_EXPORT int name(int64_t handle, type callback) { return SetCallback(#name, handle, callback, &Handle::slot); }

ZQ_EXPORT int ZQInit(void*, int, int64_t context, int64_t* handle)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    int result = Answer(s, "ZQInit", std::to_string(context), handle ? 0 : -1);
    if (result == 0) {
        *handle = s.nextHandle++;
        // A child of the handle a callback got inherits its callbacks,
        // folders, flags, layers and pattern.
        auto parent = context ? s.handles.find(context) : s.handles.end();
        if (parent != s.handles.end())
            s.handles[*handle] = parent->second;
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

// A readable regular file (kind 0) or the caller's memory block (kind 32),
// which must stay valid until the resource is closed.
ZQ_EXPORT int ZQOpenResource(const void* source, uint16_t kind, int, int, uint32_t size, int64_t* inner)
{
    const char* path = kind == ZQ_RESOURCE_FILE ? static_cast<const char*>(source) : nullptr;
    bool ok = inner != nullptr;
    if (kind == ZQ_RESOURCE_FILE) {
        struct stat st;
        ok = ok && path && stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, R_OK) == 0;
    } else {
        ok = ok && kind == ZQ_RESOURCE_MEMORY && (source || size == 0);
    }
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::string what = kind == ZQ_RESOURCE_FILE ? Text(path) : "memory " + std::to_string(size);
    int result = Answer(s, "ZQOpenResource", what + "," + std::to_string(kind), ok ? 0 : -1);
    if (result == 0 && ok) {
        if (kind == ZQ_RESOURCE_FILE) {
            *inner = OpenFileResource(s, path, "");
        } else {
            auto r = std::make_unique<Inner>();
            r->memory = true;
            r->data = static_cast<const unsigned char*>(source);
            r->size = size;
            *inner = AddInner(s, std::move(r));
        }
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

ZQ_EXPORT int ZQResourceSize(int64_t inner)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Inner* r = FindInner(s, inner);
    int64_t size = r ? ContentSize(*r) : -1;
    return Answer(s, "ZQResourceSize", std::to_string(inner), size >= 0 && size <= INT32_MAX ? static_cast<int>(size) : -1);
}

ZQ_EXPORT int ZQLseekResource(int64_t inner, int offset, int origin)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Inner* r = FindInner(s, inner);
    bool ok = r && offset == 0 && origin == 0;
    if (ok)
        r->pos = 0;
    return Answer(s, "ZQLseekResource", std::to_string(inner), ok ? 0 : -1);
}

// 0 with more to come, 1 at the end (done counts either way). The short
// knob ends every resource that many bytes early.
ZQ_EXPORT int ZQReadResource(int64_t inner, void* buffer, uint16_t count, uint16_t* done)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Inner* r = FindInner(s, inner);
    int result = -1;
    std::string chunk;
    if (r && buffer && done) {
        int64_t size = ContentSize(*r);
        int64_t end = size - std::min<int64_t>(s.shortBy, size);
        int64_t want = std::max<int64_t>(0, std::min<int64_t>(count, end - static_cast<int64_t>(r->pos)));
        if (size >= 0 && ReadContent(*r, r->pos, static_cast<size_t>(want), chunk)) {
            std::memcpy(buffer, chunk.data(), chunk.size());
            r->pos += chunk.size();
            *done = static_cast<uint16_t>(chunk.size());
            result = static_cast<int64_t>(r->pos) >= end ? 1 : 0;
        }
    }
    return Answer(s, "ZQReadResource", std::to_string(inner) + "," + std::to_string(count) + "," + std::to_string(chunk.size()), result);
}

ZQ_EXPORT int ZQDataTypeFD(int64_t handle, int64_t inner)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Inner* r = FindInner(s, inner);
    int result = -1;
    if (r && s.handles.count(handle))
        result = TypeOf(s, *r, r->head.dataType);
    return Answer(s, "ZQDataTypeFD", std::to_string(handle) + "," + std::to_string(inner), result);
}

ZQ_EXPORT int ZQResourceDataType(int64_t handle, const char* path, int, int, int, ZQDATATYPE* block)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    int result = -1;
    struct stat st;
    if (block && path && s.handles.count(handle) && stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
        access(path, R_OK) == 0) {
        Inner file;
        file.path = path;
        result = TypeOf(s, file, *block);
    }
    return Answer(s, "ZQResourceDataType", std::to_string(handle) + "," + Text(path), result);
}

namespace {

// What one processing call needs of its handle, copied so that the callbacks
// run without the state lock (they may call the engine again).
struct Job {
    int64_t handle = 0;
    std::string tempPath;
    bool keep = false;
    bool smart = false;
    bool extract = true;
    int64_t memoryLimit = 0;
    int64_t sizeLimit = -1;  // none
    ZQ_PROCESSFILE_CB processFile = nullptr;
    ZQ_PREEXTRACT_CB preExtract = nullptr;
    ZQ_POSTEXTRACT_CB postExtract = nullptr;
    bool scan = false;  // ZQScanResource: messages and embedded objects too
    ZQ_OLEEMBED_CB oleEmbed = nullptr;  // with the pattern loaded only
    int embedLayers = 0;
    Inner source;  // the resource, its memory borrowed from the registry
    std::string first, second;  // the resource's texts
    int injectedStatus = 0;
    int hookAt = -1;
    MemberHook hook = nullptr;
    void* hookArgument = nullptr;
};

// A heap copy of a text for a record the callback may write into.
std::vector<char> Writable(const std::string& text)
{
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    return copy;
}

int Stage(const Job& job, int stage, int32_t status, void* parameter, const char* name = nullptr)
{
    if (!job.processFile)
        return 0;
    ZQPFCB block{};
    block.pfcb_status = status;
    block.pParameter = parameter;
    std::vector<char> text = name ? Writable(name) : std::vector<char>();
    block.pszName = name ? text.data() : nullptr;
    int result = 0;
    return job.processFile(job.handle, &block, stage, &result);
}

// Runs call on a record of one unpacked member or object: a file (removed
// afterwards by the path we made, whatever the callback did to the record's
// texts, unless the handle keeps members) or, when file is empty, the bytes
// held in memory.
template <class Call>
int WithRecord(const Job& job, const std::string& file, std::string bytes, const std::string& storedName, Call call)
{
    State& s = state();
    int64_t inner;
    bool memory = file.empty();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (memory) {
            auto r = std::make_unique<Inner>();
            r->memory = true;
            r->owned = std::move(bytes);
            r->name = storedName;
            inner = AddInner(s, std::move(r));
        } else {
            inner = OpenFileResource(s, file, storedName);
            if (job.keep)
                s.keptFiles.insert(file);
        }
    }
    std::vector<char> first = Writable(file);
    std::vector<char> second = Writable(storedName);
    RESOURCE member{first.data(), second.data(), inner, memory ? ZQ_RESOURCE_MEMORY : ZQ_RESOURCE_FILE};
    int result = call(&member);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.resources.erase(inner);
    }
    if (!memory && !job.keep)
        unlink(file.c_str());
    return result;
}

// Hands one unpacked member to the post-extract callback.
int HandOver(const Job& job, const std::string& file, std::string bytes, const std::string& storedName,
             void* parameter)
{
    return WithRecord(job, file, std::move(bytes), storedName, [&](RESOURCE* member) {
        return job.postExtract ? job.postExtract(job.handle, member, parameter) : 0;
    });
}

enum class Opened { Ok, NotArchive, Damaged, Encrypted };

archive* Open(const Job& job, bool& raw, Opened& how)
{
    std::string head;
    ReadContent(job.source, 0, 16, head);
    bool notArchive = false;
    raw = false;
    archive* a = OpenArchive(job.source, false, notArchive);
    if (!a && notArchive && IsCompressedStream(head)) {
        raw = true;
        a = OpenArchive(job.source, true, notArchive);
    }
    if (a) {
        how = Opened::Ok;
        return a;
    }
    if (notArchive) {
        how = Opened::NotArchive;
    } else {
        // A 7z whose headers are enciphered does not open at all.
        how = StartsWith(head, "7z\xbc\xaf\x27\x1c", 6) && !raw ? Opened::Encrypted : Opened::Damaged;
        if (how == Opened::Encrypted) {
            archive* probe = archive_read_new();
            archive_read_support_format_7zip(probe);
            int r = job.source.memory
                        ? archive_read_open_memory(probe, job.source.data, job.source.size)
                        : archive_read_open_filename(probe, job.source.path.c_str(), 65536);
            if (r == ARCHIVE_OK || archive_read_has_encrypted_entries(probe) != 1)
                how = Opened::Damaged;
            archive_read_free(probe);
        }
    }
    return nullptr;
}

bool Is7z(archive* a)
{
    return archive_format(a) == ARCHIVE_FORMAT_7ZIP;
}

// A 7z names its enciphered members before anything is unpacked.
int ListEncrypted(const Job& job, void* parameter)
{
    bool raw;
    Opened how;
    archive* a = Open(job, raw, how);
    if (!a)
        return 0;
    int result = 0;
    archive_entry* entry;
    int r;
    while (result >= 0 && (r = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_is_encrypted(entry))
            result = Stage(job, 1, ZQ_PSW_ZIP, parameter, archive_entry_pathname(entry));
    }
    // Enciphered headers: one status without a name, and nothing to unpack.
    if (result >= 0 && r < ARCHIVE_WARN && archive_read_has_encrypted_entries(a) == 1) {
        result = Stage(job, 1, ZQ_PSW_ZIP, parameter);
        if (result >= 0)
            result = 1;
    }
    archive_read_free(a);
    return result;
}

// The stored name, or "NONAMEFL" for a stream that stores none (a gzip
// without its FNAME flag, bzip2, xz).
std::string MemberName(const Job& job, archive_entry* entry, bool raw)
{
    if (raw) {
        std::string head;
        ReadContent(job.source, 0, 4, head);
        bool named = IsGzip(head) && head.size() >= 4 && (static_cast<unsigned char>(head[3]) & 0x08);
        if (!named)
            return kNoName;
    }
    const char* name = archive_entry_pathname(entry);
    return name ? name : "";
}

// The member's data into memory, at most limit bytes; Damaged on a bad read.
Copied ReadMember(archive* a, int64_t limit, std::string& bytes, bool& tooLarge)
{
    tooLarge = false;
    char buffer[65536];
    for (;;) {
        la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n == 0)
            return Copied::Ok;
        if (n < 0)
            return Copied::Damaged;
        if (static_cast<int64_t>(bytes.size()) + n > limit) {
            tooLarge = true;
            return Copied::Ok;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// The regular members in archive order. 0 at the end of the archive,
// kDamagedArchive after reporting damage at stage 1, -1 when a member cannot
// be written, or a callback's negative answer.
int Unpack(const Job& job, archive* a, bool raw, void* parameter)
{
    bool skippedEnciphered = false;
    for (int index = 0;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF)
            return 0;
        if (r < ARCHIVE_WARN) {
            // After an enciphered 7z member libarchive cannot go on; that is
            // not damage.
            if (skippedEnciphered && Is7z(a))
                return 0;
            int stopped = Stage(job, 1, kDamagedArchive, parameter);
            return stopped < 0 ? stopped : kDamagedArchive;
        }
        // ar members carry permission bits only.
        const bool ar = (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_AR;
        const unsigned type = archive_entry_filetype(entry);
        if ((type != AE_IFREG && !(ar && type == 0)) || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            continue;
        const std::string name = MemberName(job, entry, raw);
        if (archive_entry_is_encrypted(entry)) {
            skippedEnciphered = true;
            if (!Is7z(a)) {
                int result = Stage(job, 1, ZQ_PSW_ZIP, parameter, name.c_str());
                if (result < 0)
                    return result;
            }
            continue;
        }
        const bool sized = archive_entry_size_is_set(entry);
        const int64_t size = sized ? archive_entry_size(entry) : -1;
        if (job.sizeLimit >= 0 && size > job.sizeLimit)
            continue;
        if (index == job.hookAt && job.hook)
            job.hook(job.hookArgument);
        ++index;
        std::string file;
        std::string bytes;
        Copied copied;
        bool tooLarge = false;
        if (job.smart && sized && size <= job.memoryLimit) {
            copied = ReadMember(a, job.memoryLimit, bytes, tooLarge);
        } else {
            int fd = NewMemberFile(job.tempPath, file);
            if (fd < 0)
                return -1;
            copied = CopyMember(a, entry, fd, job.sizeLimit, tooLarge);
            if (close(fd) != 0 && copied == Copied::Ok)
                copied = Copied::WriteFailed;
            if (copied != Copied::Ok || tooLarge)
                unlink(file.c_str());
        }
        if (copied == Copied::Damaged) {
            int stopped = Stage(job, 1, kDamagedArchive, parameter);
            return stopped < 0 ? stopped : kDamagedArchive;
        }
        if (copied == Copied::WriteFailed)
            return -1;
        if (tooLarge)
            continue;
        int result = HandOver(job, file, std::move(bytes), name, parameter);
        if (result < 0)
            return result;
    }
}

// The leaf parts of a MIME message or the attachments of a TNEF stream;
// false for other content.
bool MessageParts(const Inner& source, std::vector<ZqDocPart>& parts)
{
    ZQTYPEPAIR pair{};
    if (!Classify(source, pair) || (pair.sType != zqdt::kMime.sType && pair.sType != zqdt::kTnef.sType))
        return false;
    std::string bytes;
    int64_t size = ContentSize(source);
    if (size <= 0 || !ReadContent(source, 0, static_cast<size_t>(size), bytes))
        return false;
    return pair.sType == zqdt::kMime.sType ? zqdoc_MimeParts(bytes, parts) : zqdoc_TnefParts(bytes, parts);
}

// A part or object's bytes stay in memory when Smart allows, else go to a
// new member file; -1 when that cannot be made or written.
int Place(const Job& job, const std::string& bytes, std::string& file)
{
    file.clear();
    if (job.smart && static_cast<int64_t>(bytes.size()) <= job.memoryLimit)
        return 0;
    int fd = NewMemberFile(job.tempPath, file);
    if (fd < 0)
        return -1;
    bool written = WriteAll(fd, bytes.data(), bytes.size(), 0);
    if (close(fd) != 0 || !written) {
        unlink(file.c_str());
        return -1;
    }
    return 0;
}

// Message parts, delivered like archive members.
int DeliverParts(const Job& job, std::vector<ZqDocPart>& parts, void* parameter)
{
    for (ZqDocPart& part : parts) {
        if (job.sizeLimit >= 0 && static_cast<int64_t>(part.bytes.size()) > job.sizeLimit)
            continue;
        std::string file;
        if (Place(job, part.bytes, file) < 0)
            return -1;
        int result = HandOver(job, file, file.empty() ? std::move(part.bytes) : std::string(), part.name, parameter);
        if (result < 0)
            return result;
    }
    return 0;
}

// The members of an OOXML package below an "embeddings" folder, named with
// backslashes.
bool OoxmlObjects(const std::string& bytes, std::vector<ZqDocPart>& objects)
{
    Inner package;
    package.memory = true;
    package.data = reinterpret_cast<const unsigned char*>(bytes.data());
    package.size = static_cast<uint32_t>(bytes.size());
    bool notArchive;
    archive* a = OpenArchive(package, false, notArchive);
    if (!a)
        return false;
    archive_entry* entry;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        if (!name || archive_entry_filetype(entry) != AE_IFREG || !std::strstr(name, "/embeddings/"))
            continue;
        ZqDocPart object;
        object.name = name;
        std::replace(object.name.begin(), object.name.end(), '/', '\\');
        bool tooLarge;
        if (ReadMember(a, INT32_MAX, object.bytes, tooLarge) != Copied::Ok || tooLarge)
            break;
        objects.push_back(std::move(object));
    }
    archive_read_free(a);
    return true;
}

bool EmbeddedObjects(const std::string& bytes, ZQTYPEPAIR pair, std::vector<ZqDocPart>& objects)
{
    switch (pair.sType) {
    case zqdt::kOleWord.sType:
    case zqdt::kOleExcel.sType:
    case zqdt::kOlePowerPoint.sType:
        return zqdoc_OleObjects(bytes, objects);
    case zqdt::kOfficeXmlUnknown.sType:
        return OoxmlObjects(bytes, objects);
    case zqdt::kPdf.sType:
        return zqdoc_PdfObjects(bytes, objects);
    default:
        return false;
    }
}

// Hands each object embedded in a document to the OLE-embed callback at
// layer; an answer of 0 descends into the object's own objects, 1 does not,
// a negative one stops.
int ScanEmbedded(const Job& job, const std::string& bytes, ZQTYPEPAIR pair, int layer, void* parameter)
{
    std::vector<ZqDocPart> objects;
    if (layer > job.embedLayers || !EmbeddedObjects(bytes, pair, objects))
        return 0;
    for (ZqDocPart& object : objects) {
        ZQ_OEI oei{};
        oei.nLayer = layer;
        int result;
        if (!object.hasContent) {
            oei.usType = static_cast<uint16_t>(object.pair.sType);
            oei.usSubType = static_cast<uint16_t>(object.pair.sSubType);
            result = job.oleEmbed(job.handle, &oei, parameter);
        } else {
            Inner content;
            content.memory = true;
            content.data = reinterpret_cast<const unsigned char*>(object.bytes.data());
            content.size = static_cast<uint32_t>(object.bytes.size());
            ZQTYPEPAIR objectPair = zqdt::kUnknown;
            Classify(content, objectPair);
            oei.usType = static_cast<uint16_t>(objectPair.sType);
            oei.usSubType = static_cast<uint16_t>(objectPair.sSubType);
            std::string file;
            if (Place(job, object.bytes, file) < 0)
                return -1;
            result = WithRecord(job, file, file.empty() ? object.bytes : std::string(), object.name,
                                [&](RESOURCE* resource) {
                                    oei.pResource = resource;
                                    return job.oleEmbed(job.handle, &oei, parameter);
                                });
            if (result == 0)
                result = ScanEmbedded(job, object.bytes, objectPair, layer + 1, parameter);
        }
        if (result < 0)
            return result;
    }
    return 0;
}

// Stage 0 before the resource is opened, 1 once it is open as an archive
// (or found to be none), with the statuses of enciphered members and of
// damage after it, 2 after the members. Damage stops at once, and so does a
// negative callback answer.
int Process(const Job& job, void* parameter)
{
    int result = Stage(job, 0, 0, parameter);
    if (result < 0)
        return result;
    bool raw = false;
    Opened how;
    archive* a = Open(job, raw, how);
    if (how == Opened::Damaged) {
        result = Stage(job, 1, kDamagedArchive, parameter);
        return result < 0 ? result : kDamagedArchive;
    }
    if (how == Opened::Encrypted) {
        result = Stage(job, 1, ZQ_PSW_ZIP, parameter);
        if (result >= 0)
            result = Stage(job, 2, 0, parameter);
        return result < 0 ? result : 0;
    }
    result = Stage(job, 1, 0, parameter);
    if (result >= 0 && job.injectedStatus != 0)
        result = Stage(job, 1, job.injectedStatus, parameter);
    int unpacked = 0;
    if (result >= 0 && a && job.extract) {
        std::string head;
        ReadContent(job.source, 0, 6, head);
        bool headersEnciphered = false;
        if (!raw && StartsWith(head, "7z\xbc\xaf\x27\x1c", 6)) {
            result = ListEncrypted(job, parameter);
            headersEnciphered = result == 1;
            if (headersEnciphered)
                result = 0;
        }
        if (result >= 0 && !headersEnciphered && job.preExtract) {
            std::vector<char> first = Writable(job.first), second = Writable(job.second);
            result = job.preExtract(job.handle, first.data(), second.data(), parameter);
        }
        if (result >= 0 && !headersEnciphered) {
            unpacked = Unpack(job, a, raw, parameter);
            if (unpacked < 0 && unpacked != -1)
                result = unpacked;
        }
    } else if (result >= 0 && job.scan && job.extract) {
        std::vector<ZqDocPart> parts;
        if (MessageParts(job.source, parts)) {
            if (job.preExtract) {
                std::vector<char> first = Writable(job.first), second = Writable(job.second);
                result = job.preExtract(job.handle, first.data(), second.data(), parameter);
            }
            if (result >= 0) {
                unpacked = DeliverParts(job, parts, parameter);
                if (unpacked < 0 && unpacked != -1)
                    result = unpacked;
            }
        }
    }
    if (result >= 0 && job.scan && job.oleEmbed) {
        std::string bytes;
        int64_t size = ContentSize(job.source);
        ZQTYPEPAIR pair{};
        if (size > 0 && ReadContent(job.source, 0, static_cast<size_t>(size), bytes) && Classify(job.source, pair))
            result = ScanEmbedded(job, bytes, pair, 1, parameter);
    }
    if (a)
        archive_read_free(a);
    if (result < 0)
        return result;
    result = Stage(job, 2, unpacked, parameter);
    return result < 0 ? result : unpacked;
}

// The job of a processing call; false with the log line written when the
// call is refused.
bool MakeJob(State& s, const char* entry, int64_t handle, RESOURCE* resource, const std::string& args, Job& job,
             int& refused)
{
    auto h = s.handles.find(handle);
    Inner* r = resource ? FindInner(s, resource->hInner) : nullptr;
    if (s.forced.count(entry) || h == s.handles.end() || !r || h->second.tempPath.empty()) {
        refused = Answer(s, entry, args, -1);
        return false;
    }
    const Handle& hd = h->second;
    job.handle = handle;
    job.tempPath = hd.tempPath;
    job.keep = Value(hd, "ZQSetKeepDecompressFileFlag", 0) != 0;
    job.smart = Value(hd, "ZQSetSmartDecompressFlag", 0) != 0;
    job.extract = Value(hd, "ZQSetExtractArchiveFlag", 1) != 0;
    job.memoryLimit = Value(hd, "ZQSetMemoryDecompressSize", 0);
    int limit = Value(hd, "ZQSetExtractFileSizeLimit", -1);
    job.sizeLimit = limit > 0 ? limit : -1;
    job.processFile = hd.processFile;
    job.preExtract = hd.preExtract;
    job.postExtract = hd.postExtract;
    job.scan = std::strcmp(entry, "ZQScanResource") == 0;
    job.oleEmbed = hd.patternLoaded ? hd.oleEmbed : nullptr;
    job.embedLayers = Value(hd, "ZQSetOleEmbedScanLayer", 3) + s.extraEmbedLayers;
    job.source.memory = r->memory;
    job.source.path = r->path;
    job.source.name = r->name;
    if (r->memory) {
        job.source.data = r->owned.empty() ? r->data : reinterpret_cast<const unsigned char*>(r->owned.data());
        job.source.size = r->owned.empty() ? r->size : static_cast<uint32_t>(r->owned.size());
    }
    job.first = resource->pszFirst ? resource->pszFirst : "";
    job.second = resource->pszSecond ? resource->pszSecond : "";
    job.injectedStatus = s.injectedStatus;
    job.hookAt = s.memberHookAt;
    job.hook = s.memberHook;
    job.hookArgument = s.memberHookArgument;
    return true;
}

int RunProcessing(const char* entry, int64_t handle, RESOURCE* resource, void* parameter)
{
    State& s = state();
    Job job;
    std::string args = std::to_string(handle) + "," + (resource ? std::to_string(resource->hInner) : "(null)");
    {
        std::lock_guard<std::mutex> guard(s.lock);
        int refused = -1;
        if (!MakeJob(s, entry, handle, resource, args, job, refused))
            return refused;
    }
    int result = Process(job, parameter);
    std::lock_guard<std::mutex> guard(s.lock);
    return Answer(s, entry, args, result);
}

}  // namespace

ZQ_EXPORT int ZQProcessFile(int64_t handle, RESOURCE* resource, int, void* parameter)
{
    return RunProcessing("ZQProcessFile", handle, resource, parameter);
}

#if !defined(ZQSTUB_NO_OPTIONAL)
ZQ_EXPORT int ZQScanResource(int64_t handle, RESOURCE* resource, void* parameter)
{
    return RunProcessing("ZQScanResource", handle, resource, parameter);
}
#endif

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

// Member files made and still on disk, kept or not.
ZQ_EXPORT int zqstub_LiveTempFiles()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto f = s.madeFiles.begin(); f != s.madeFiles.end();) {
        struct stat st;
        f = lstat(f->c_str(), &st) == 0 ? std::next(f) : s.madeFiles.erase(f);
    }
    return static_cast<int>(s.madeFiles.size());
}

// The file this copy of the stand-in was loaded from.
ZQ_EXPORT void zqstub_LibraryPath(std::string* out)
{
    Dl_info info{};
    *out = dladdr(reinterpret_cast<void*>(&zqstub_LiveTempFiles), &info) && info.dli_fname ? info.dli_fname : "";
}

// Every resource read from now on ends bytes early.
ZQ_EXPORT void zqstub_SetShortRead(uint32_t bytes)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.shortBy = bytes;
}

// A stage-1 status reported once the archive is open; 0 clears it.
ZQ_EXPORT void zqstub_InjectStatus(int status)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.injectedStatus = status;
}

// The typing calls answer this pair for a member of that stored name or a
// file of that name, or fail with code when it is negative; a null name
// clears all.
ZQ_EXPORT void zqstub_ForceType(const char* name, int type, int subtype, int code)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!name)
        s.forcedTypes.clear();
    else
        s.forcedTypes[name] = {static_cast<int16_t>(type), static_cast<int16_t>(subtype), code};
}

// Embedded objects are offered down to layers beyond the handle's
// embedded-object layer (0: none beyond it).
ZQ_EXPORT void zqstub_SetExtraEmbedLayers(int layers)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.extraEmbedLayers = layers;
}

// hook(argument) runs, without the lock, before the callback of member
// index (0-based) of each processing call; a null hook clears it.
ZQ_EXPORT void zqstub_SetMemberHook(int index, void (*hook)(void*), void* argument)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.memberHookAt = hook ? index : -1;
    s.memberHook = hook;
    s.memberHookArgument = argument;
}
