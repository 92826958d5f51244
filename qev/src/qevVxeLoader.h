// Loading of the optional external validator library "qev_vxe_dll.dll"
// (on this system "libqev_vxe_dll.so" in the same folder).
#pragma once

#include <cstdint>

// What a holder points to while a library (or its absence) is recorded.
struct QevVxeLibrary {
    void* module;
};

int my_load_library(void** module, const char* path);
// The folder to look in, with its trailing separator: "$ORVENTA_HOME/dll/"
// or the executable's folder. 0, -1 or -3.
int get_vxe_dll_dir(char* buffer, int size);
// 0 loaded, already loaded or no library present; -1 load, resolve or path
// failure; -4 no memory. A null or empty path looks in get_vxe_dll_dir.
int loadExternalEntityValidator(QevVxeLibrary** holder, const char* path);
void unloadExternalEntityValidator(QevVxeLibrary** holder);
// 1 without a loaded library, else the library's verdict.
int validateExternalEntityValue(uint32_t validatorId, const char* value, uint32_t length);
void setExternalEntityConfigPath(const char* path);
void* getExternalEntityProc(void* module, const char* name);
