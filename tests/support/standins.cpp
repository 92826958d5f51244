#include "support/standins.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#ifndef QX_ZQAPI_STANDIN_DIR
#  error "the virus-scan stand-in folder is not known"
#endif
#ifndef QX_PRAVIX_STANDIN_DIR
#  error "the DLP engine stand-in folder is not known"
#endif

namespace {

void* Loaded(const std::string& path)
{
    // RTLD_NOLOAD yields null for an absent library, but a successful call still adds a reference,
    // so each caller must pair it with dlclose.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

std::string LogOf(const std::string& path, const char* function)
{
    void* handle = Loaded(path);
    if (!handle)
        return "";
    std::string log;
    // A missing symbol leaves the log empty, the same result as a library that is not loaded.
    if (auto get = reinterpret_cast<void (*)(std::string*)>(dlsym(handle, function)))
        get(&log);
    dlclose(handle);
    return log;
}

}  // namespace

std::vector<std::string> qxtest_ZqapiCallsOn(const std::string& log, int64_t handle)
{
    std::vector<std::string> calls;
    // The bracket before and the comma or bracket after pin the whole number: handle 7 matches
    // "(7," and "(7)" but not "(17,".
    const std::string a = "(" + std::to_string(handle) + ",", b = "(" + std::to_string(handle) + ")";
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        // On a last line without a newline, end is npos and the oversized length is cut by substr
        // to the rest of the log.
        std::string line = log.substr(start, end - start);
        if (line.rfind("ZQ", 0) == 0 && (line.find(a) != std::string::npos || line.find(b) != std::string::npos))
            calls.push_back(line);
        start = end == std::string::npos ? log.size() : end + 1;
    }
    return calls;
}

std::string qxtest_ZqapiLibrary(const char* name)
{
    return std::string(QX_ZQAPI_STANDIN_DIR) + "/lib" + name + ".so";
}

std::string qxtest_ZqapiDllName(const char* name)
{
    return std::string(QX_ZQAPI_STANDIN_DIR) + "/" + name + ".dll";
}

std::string qxtest_PravixFolder()
{
    return QX_PRAVIX_STANDIN_DIR;
}

std::string qxtest_PravixLibrary()
{
    return qxtest_PravixFolder() + "/libPravix.so";
}

bool qxtest_IsLoaded(const std::string& path)
{
    void* handle = Loaded(path);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

std::string qxtest_ZqapiLog(const std::string& path)
{
    return LogOf(path, "zqstub_GetLog");
}

std::string qxtest_PravixLog()
{
    return LogOf(qxtest_PravixLibrary(), "pravixstub_GetLog");
}

std::vector<std::string> qxtest_PravixJournal(const std::string& entry)
{
    std::vector<std::string> lines;
    const std::string log = qxtest_PravixLog();
    size_t from = 0;
    while (from < log.size()) {
        size_t end = log.find('\n', from);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(from, end - from);
        // Adding the bracket to the prefix keeps an entry from matching longer names that begin
        // with it.
        if (line.rfind(entry + "(", 0) == 0)
            lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

int qxtest_ZqapiLiveHandles(const std::string& path)
{
    void* handle = Loaded(path);
    if (!handle)
        return -1;
    // Stays -1 also when the library is loaded but lacks the counting symbol.
    int live = -1;
    if (auto count = reinterpret_cast<int (*)()>(dlsym(handle, "zqstub_LiveHandles")))
        live = count();
    dlclose(handle);
    return live;
}

QxTestHold::QxTestHold(const std::string& path) : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
{
    // A failed load is recorded without stopping the test; the handle stays null, and Symbol then
    // returns null for any name.
    EXPECT_NE(m_handle, nullptr) << path << ": " << dlerror();
}

QxTestHold::~QxTestHold()
{
    if (m_handle)
        dlclose(m_handle);
}

void* QxTestHold::Symbol(const char* name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

#ifndef QX_TEXTEXTRACT_STANDIN_DIR
#  error "the text-extraction stand-in folder is not known"
#endif

std::string qxtest_TextExtractFolder(const char* variant)
{
    return std::string(QX_TEXTEXTRACT_STANDIN_DIR) + "/" + variant;
}

std::string qxtest_TextExtractLibrary(const char* variant)
{
    return qxtest_TextExtractFolder(variant) + "/libdtengine64.so";
}
