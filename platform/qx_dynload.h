// Run-time loading of shared libraries: a thin layer over the system loader.
#pragma once

#include <string>

// The file a library name stands for on this system: "X.dll" (any case)
// becomes "libX.so" in the same folder; a name that ends in ".so" or holds
// ".so." is used as it is, and so is any other name.
std::string qx_DynLibFileName(const char* name);

// Loads the library with every symbol bound now and none made global.
// Returns null on failure with the loader's error text in `error`.
void* qx_DynLoad(const char* name, std::string& error);
// The address of an exported symbol, or null.
void* qx_DynSymbol(void* module, const char* name);
void qx_DynUnload(void* module);
