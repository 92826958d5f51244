// Stand-in of the virus-scan engine library. What loading needs works:
// counted handles, the information text, the pattern folder and pattern
// file, the setters (logged per handle). Resource and processing calls
// answer -1. Built as three variants: full, without the five optional entry
// points (ZQSTUB_NO_OPTIONAL) and without a required one (ZQSTUB_BROKEN).
//
// Besides the engine's entry points it exports a small inspection and fault
// API for tests (zqstub_*); the product never calls it.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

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

struct Handle {
    int64_t context = 0;
    std::string patternFolder;
    bool patternLoaded = false;
};

struct State {
    std::mutex lock;
    std::map<int64_t, Handle> handles;
    int64_t nextHandle = 1;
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
    int result = s.handles.count(handle) ? 0 : -1;
    return Answer(s, entry, std::to_string(handle) + "," + std::to_string(value), result);
}

template <class Fn>
int SetCallback(const char* entry, int64_t handle, Fn callback)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    int result = s.handles.count(handle) ? 0 : -1;
    return Answer(s, entry, std::to_string(handle) + "," + (callback ? "set" : "null"), result);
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
#define ZQ_CALLBACK_SETTER(name, type) \
    ZQ_EXPORT int name(int64_t handle, type callback) { return SetCallback(#name, handle, callback); }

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
    int result = s.handles.count(handle) ? 0 : -1;
    return Answer(s, "ZQSetTempPath", std::to_string(handle) + "," + Text(folder), result);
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

ZQ_CALLBACK_SETTER(ZQSetOleEmbedCallBackFunc, ZQ_OLEEMBED_CB)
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

ZQ_NOT_YET(ZQOpenResource, const void*, uint16_t, int, int, uint32_t, int64_t*)

ZQ_NOT_YET(ZQCloseResource, int64_t)

ZQ_NOT_YET(ZQResourceSize, int64_t)

ZQ_NOT_YET(ZQLseekResource, int64_t, int, int)

ZQ_NOT_YET(ZQReadResource, int64_t, void*, uint16_t, uint16_t*)

ZQ_NOT_YET(ZQDataTypeFD, int64_t, int64_t)

ZQ_NOT_YET(ZQResourceDataType, int64_t, const char*, int, int, int, ZQDATATYPE*)

ZQ_NOT_YET(ZQProcessFile, int64_t, RESOURCE*, int, void*)

ZQ_CALLBACK_SETTER(ZQSetPreExtractArchFunc, ZQ_PREEXTRACT_CB)

ZQ_CALLBACK_SETTER(ZQSetPostExtractArchFunc, ZQ_POSTEXTRACT_CB)

ZQ_CALLBACK_SETTER(ZQSetProcessFileCallBackFunc, ZQ_PROCESSFILE_CB)

// Inspection and faults, for tests.

ZQ_EXPORT int zqstub_LiveHandles()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.handles.size());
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
