// Loaders of outside libraries by path. A loader exists only while its
// library is loaded: construction loads or throws, destruction unloads.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "platform/qx_dynload.h"

// Thrown by DynamicLoadLibrary. Handlers read `message`, not what().
class DllLoadException : public std::exception {
public:
    explicit DllLoadException(std::string text) : message(std::move(text)) {}
    DllLoadException(const DllLoadException&) = default;

    std::string message;
    int32_t kind = 1; // library load
};

// Thrown by KVDLPDynamicLoadLibrary and by the owners of its entry points.
class KVDLPDllLoadException : public std::runtime_error {
public:
    KVDLPDllLoadException(const char* text, const int& errorKind)
        : std::runtime_error(text), message(text), kind(errorKind) {}
    KVDLPDllLoadException(const KVDLPDllLoadException&) = default;

    std::string message;
    int32_t kind; // 1 library load, 2 entry point missing
};

// Text of the exception thrown for a null or empty path.
inline constexpr char kInvalidExecutableFile[] = "Invalid Excutable file : ";

class DynamicLoadLibrary {
public:
    explicit DynamicLoadLibrary(const char* path);
    virtual ~DynamicLoadLibrary();
    DynamicLoadLibrary(const DynamicLoadLibrary&) = delete;
    DynamicLoadLibrary& operator=(const DynamicLoadLibrary&) = delete;

    // Null when the library does not export the name.
    void* getFunction(const char* name) const { return qx_DynSymbol(module, name); }

    void* module;
};

class KVDLPDynamicLoadLibrary {
public:
    explicit KVDLPDynamicLoadLibrary(const char* path);
    virtual ~KVDLPDynamicLoadLibrary();
    KVDLPDynamicLoadLibrary(const KVDLPDynamicLoadLibrary&) = delete;
    KVDLPDynamicLoadLibrary& operator=(const KVDLPDynamicLoadLibrary&) = delete;

    // Stores the entry point in `out` and returns it; `err` is 0 when found,
    // 2 when the library does not export the name.
    template <class T>
    T getFunction(const char* name, uint32_t* err, T* out) const
    {
        T fn = reinterpret_cast<T>(qx_DynSymbol(module, name));
        if (out)
            *out = fn;
        if (err)
            *err = fn ? 0 : 2;
        return fn;
    }

    void* module;
};
