/*
 * Both loaders get their module from one helper, which turns a null or empty path into an error
 * text, and differ in the exception they throw when it returns null.
 */
#include "int_common/src/DynamicLoadLibrary.h"

namespace {

// The module, or null with the failure text in `error`.
void* loadLibrary(const char* path, std::string& error)
{
    if (!path || !*path) {
        error = kInvalidExecutableFile;
        return nullptr;
    }
    return qx_DynLoad(path, error);
}

} // namespace

DynamicLoadLibrary::DynamicLoadLibrary(const char* path)
{
    std::string error;
    module = loadLibrary(path, error);
    // A throwing constructor skips the destructor, so a failed load never reaches qx_DynUnload.
    if (!module)
        throw DllLoadException(std::move(error));
}

DynamicLoadLibrary::~DynamicLoadLibrary()
{
    qx_DynUnload(module);
}

KVDLPDynamicLoadLibrary::KVDLPDynamicLoadLibrary(const char* path)
{
    std::string error;
    module = loadLibrary(path, error);
    if (!module)
        throw KVDLPDllLoadException(error.c_str(), 1);
}

KVDLPDynamicLoadLibrary::~KVDLPDynamicLoadLibrary()
{
    qx_DynUnload(module);
}
