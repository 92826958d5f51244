// The option setters behind kvqx_hf_setOption.
#pragma once

#include <cstdint>

#include "qx_dedoz.h"

// True when the value was taken. A scan option as object sets one of its 13
// keys; anything else sets the global option of that exact name.
signed char qx_hf_setOption(int* pErrorCode, tagQxData* object, const char* key, const char* value,
                            uint32_t valueSize);
bool qx_hf_setScanOptionOption(int* pErrorCode, tagQxData* scanOption, const char* key, const char* value);
