/*
 * Turns a Windows library name into a Linux file name, then opens, searches and closes the library
 * through the dl functions, with a null module or symbol name answered without calling the loader.
 */
#include "platform/qx_dynload.h"

#include <dlfcn.h>

#include <cstring>
#include <strings.h>

std::string qx_DynLibFileName(const char* name)
{
    std::string path = name ? name : "";
    size_t n = path.size();
    bool isSo = (n >= 3 && path.compare(n - 3, 3, ".so") == 0) || path.find(".so.") != std::string::npos;
    if (isSo || n < 4 || strcasecmp(path.c_str() + n - 4, ".dll") != 0)
        return path;
    size_t slash = path.find_last_of('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    // The cut lies behind base, so base stays valid: "dir/Abc.DLL" becomes "dir/Abc", then
    // "dir/libAbc", then "dir/libAbc.so".
    path.erase(n - 4);
    path.insert(base, "lib");
    return path + ".so";
}

void* qx_DynLoad(const char* name, std::string& error)
{
    std::string file = qx_DynLibFileName(name);
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror's text is per thread; read it before anything else loads.
        const char* text = dlerror();
        error = text ? text : "";
    }
    return module;
}

void* qx_DynSymbol(void* module, const char* name)
{
    if (!module || !name)
        return nullptr;
    return dlsym(module, name);
}

void qx_DynUnload(void* module)
{
    if (module)
        dlclose(module);
}
