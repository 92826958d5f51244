/*
 * Loads an optional library of external value validators and forwards validation calls to it.
 * Loading settles the path, checks that the file exists, loads it and looks up its entry
 * functions, which are then published in process-wide atomics for the validating threads. The
 * holder belongs to the caller, but the entries are shared, so the process works with one library
 * at a time. A missing file is not a failure: the holder gets a record without a module and
 * validations answer 1.
 */
#include "qev/src/qevVxeLoader.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/qx_dynload.h"
#include "qev/src/qevLog.h"
#include "qev/src/qevUtf8Path.h"

#define QEV_LOG_VXE(format, ...) \
    QEV_LOG_LINE(QEV_LOG_ERROR, "Error [qev_vxe]", format __VA_OPT__(, ) __VA_ARGS__)
#define QEV_INFO_VXE(level, format, ...) \
    QEV_LOG_LINE(level, "Info [qev_vxe]", format __VA_OPT__(, ) __VA_ARGS__)

namespace {

using ValueFn = int (*)(uint32_t, const char*, uint32_t);
using FreeFn = void (*)();
using CfgPathFn = void (*)(const char*);

constexpr const char* kLibraryName = "qev_vxe_dll.dll";
constexpr int kDirSize = 260;
constexpr size_t kPathLimit = 512;

// Loaded at set-up, read by validations on scan threads.
std::atomic<int> g_loaded{0};
std::atomic<ValueFn> g_value{nullptr};
std::atomic<FreeFn> g_freeRes{nullptr};
std::atomic<CfgPathFn> g_cfgPath{nullptr};

// Ends a load that got no module: the record is freed and the holder stays null, so a later load
// starts afresh. Once a module is loaded, unloadExternalEntityValidator does the clean-up instead.
void Fail(QevVxeLibrary** holder, QevVxeLibrary* record)
{
    std::free(record);
    *holder = nullptr;
    g_loaded.store(0);
}

}  // namespace

int my_load_library(void** module, const char* path)
{
    std::string error;
    *module = qx_DynLoad(path, error);
    if (!*module) {
        QEV_LOG_VXE("LoadLibrary %s fail", path);
        return -1;
    }
    return 0;
}

// Writes the library's folder with a closing separator, so the caller can append the file name
// directly. Returns 0, -3 for unusable arguments or -1 when no folder can be given.
int get_vxe_dll_dir(char* buffer, int size)
{
    if (!buffer) {
        QEV_LOG_VXE("para error: buff == NULL");
        return -3;
    }
    if (size <= 2) {
        QEV_LOG_VXE("para error: len == %d", size);
        return -3;
    }
    std::memset(buffer, 0, static_cast<size_t>(size));
    if (const char* home = std::getenv("ORVENTA_HOME")) {
        const int l = static_cast<int>(std::strlen(home));
        // The 6 covers a possible "/", the four characters of "dll/" and the terminator; with a
        // size of 260 the variable may hold up to 253 characters. A variable that is set but empty
        // is an error and does not lead to the executable's folder.
        if (l < 1 || l + 6 >= size) {
            QEV_LOG_VXE("vxe DLL path too long or empty (%d -- %s)", l, home);
            return -1;
        }
        std::memcpy(buffer, home, static_cast<size_t>(l));
        if (home[l - 1] != '\\' && home[l - 1] != '/')
            std::strcat(buffer, "/");
        std::strcat(buffer, "dll/");
        return 0;
    }
    const ssize_t n = ::readlink("/proc/self/exe", buffer, static_cast<size_t>(size));
    // readlink cuts a long path silently and writes no terminator. A result that fills the buffer
    // is therefore refused, and a shorter one ends in the zeros set above.
    if (n < 0 || n >= size) {
        QEV_LOG_VXE("GetModuleFileName fail (module_path_len %d, len %d)", static_cast<int>(n), size);
        std::memset(buffer, 0, static_cast<size_t>(size));
        return -1;
    }
    const int tl = static_cast<int>(n);
    if (tl < 1) {
        QEV_LOG_VXE("tl (%d) <= 0", tl);
        std::memset(buffer, 0, static_cast<size_t>(size));
        return -1;
    }
    // Cuts the file name off behind the last separator: "/opt/app/run" becomes "/opt/app/".
    for (int i = tl - 1; i >= 0; --i) {
        const char c = buffer[i];
        if (c == '\\' || c == '/') {
            if (i + 1 >= size) {
                QEV_LOG_VXE("tl (%d) + 1 >= len (%d)", i, size);
                std::memset(buffer, 0, static_cast<size_t>(size));
                return -1;
            }
            std::memset(buffer + i + 1, 0, static_cast<size_t>(size - i - 1));
            return 0;
        }
        // A drive prefix without a separator gets one: "C:run" becomes "C:\".
        if (c == ':') {
            if (i + 2 >= size) {
                QEV_LOG_VXE("tl (%d) + 2 >= len (%d)", i, size);
                std::memset(buffer, 0, static_cast<size_t>(size));
                return -1;
            }
            buffer[i + 1] = '\\';
            std::memset(buffer + i + 2, 0, static_cast<size_t>(size - i - 2));
            return 0;
        }
    }
    return 0;
}

int loadExternalEntityValidator(QevVxeLibrary** holder, const char* path)
{
    if (!holder)
        return -1;
    // A holder that is already filled is left alone, even if its record came from a missing file;
    // unload it first to try again.
    if (*holder)
        return 0;
    // Validations that arrive while loading is under way answer 1 from here on.
    g_loaded.store(0);
    g_value.store(nullptr);
    auto* record = static_cast<QevVxeLibrary*>(std::calloc(1, sizeof(QevVxeLibrary)));
    if (!record) {
        QEV_LOG_VXE("no mem for vxe dll handle");
        return -4;
    }
    const bool byDefault = !path || !*path;
    std::string library;
    if (byDefault) {
        char dir[kDirSize];
        const int result = get_vxe_dll_dir(dir, kDirSize);
        if (result != 0) {
            QEV_LOG_VXE("get_vxe_dll_dir fail");
            Fail(holder, record);
            return result;
        }
        if (std::strlen(dir) + std::strlen(kLibraryName) + 2 >= kPathLimit) {
            QEV_LOG_VXE("vxe_dll path too long (%s%s)", dir, kLibraryName);
            Fail(holder, record);
            return -1;
        }
        library = std::string(dir) + kLibraryName;
    } else {
        library = path;
    }
    // The existence check and the load use this same translated name, for a given path as well as
    // for the default one.
    const std::string file = qx_DynLibFileName(library.c_str());
    QEV_INFO_VXE(QEV_LOG_TRACE, "vxe library path (%s)", file.c_str());
    if (utf8_access(file.c_str(), 0) != 0) {
        QEV_INFO_VXE(QEV_LOG_ERROR, "qev_vxe_dll not exist. (%s)", file.c_str());
        *holder = record;
        return 0;
    }
    if (my_load_library(&record->module, file.c_str()) != 0) {
        if (byDefault)
            QEV_LOG_VXE("load vxe dll fail. (%s)", file.c_str());
        else
            QEV_LOG_VXE("load vxe library fail. (%s)", file.c_str());
        Fail(holder, record);
        return -1;
    }
    *holder = record;
    // Set before the entries are known, which is harmless to validations because they also need
    // g_value, and that is still null.
    g_loaded.store(1);
    const char* names[] = {"validate_external_entity_value_impl", "validate_external_entity_free_res",
                           "validate_external_entity_set_cfg_path"};
    void* entries[3];
    // All the entries are required. If the third is missing, the unload still calls the library's
    // free function; if one of the first two is missing, there is none to call.
    for (int i = 0; i < 3; ++i) {
        entries[i] = getExternalEntityProc(record->module, names[i]);
        if (!entries[i]) {
            QEV_LOG_VXE("cannot get vxe entry function %s", names[i]);
            unloadExternalEntityValidator(holder);
            return -1;
        }
        // The free-resources entry is called on unload as soon as it is known.
        if (i == 1)
            g_freeRes.store(reinterpret_cast<FreeFn>(entries[1]));
    }
    g_cfgPath.store(reinterpret_cast<CfgPathFn>(entries[2]));
    // Stored last, so a validation that sees this pointer meets a library whose entries have all
    // been found.
    g_value.store(reinterpret_cast<ValueFn>(entries[0]));
    return 0;
}

void unloadExternalEntityValidator(QevVxeLibrary** holder)
{
    // Cleared first, even for an empty holder, so new validations turn away before the library
    // goes. Nothing waits for one already running, so scans must have ended before this call.
    g_value.store(nullptr);
    if (!holder || !*holder)
        return;
    // The exchange lets the free function run once only, and it must run before the unload removes
    // its code.
    if (FreeFn freeRes = g_freeRes.exchange(nullptr))
        freeRes();
    g_cfgPath.store(nullptr);
    qx_DynUnload((*holder)->module);
    std::free(*holder);
    *holder = nullptr;
    g_loaded.store(0);
}

int validateExternalEntityValue(uint32_t validatorId, const char* value, uint32_t length)
{
    // The pointer is copied once, so the one tested is the one called even if an unload clears
    // g_value in between. Without a library the answer is 1; otherwise it is the library's own
    // result.
    ValueFn value_fn = g_value.load(std::memory_order_acquire);
    if (!g_loaded.load(std::memory_order_acquire) || !value_fn)
        return 1;
    return value_fn(validatorId, value, length);
}

void setExternalEntityConfigPath(const char* path)
{
    // Without a loaded library the path is dropped, not kept for later, so set it after loading.
    CfgPathFn cfg = g_cfgPath.load(std::memory_order_acquire);
    if (g_loaded.load(std::memory_order_acquire) && cfg)
        cfg(path);
}

void* getExternalEntityProc(void* module, const char* name)
{
    return qx_DynSymbol(module, name);
}
