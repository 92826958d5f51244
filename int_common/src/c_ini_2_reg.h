// Readers of the registry-style ini text into a new settings tree: sections
// are folder paths joined by '\', keys quoted value names, values typed
// "dword:", "hex:" or quoted text.
#pragma once

#include <cstdint>

#include "int_common/src/f_ini.h"
#include "int_common/src/qxreg.h"

// What both readers fill: the tree and the folder that takes values.
struct QxIni2RegTarget {
    tagQxSRoot* root = nullptr;
    tagQxSFolder* current = nullptr;
};

// The callbacks that build the tree, over either ini reader; the context is
// the QxIni2RegTarget.
template <class Reader>
class c_parsing_ini_2_reg_t : public Reader {
public:
    using Reader::Reader;
    void OnSection(const char* section, void* context) override;
    void OnKey(const char* key, const char* value, void* context) override;
};

using c_parsing_ini_2_reg = c_parsing_ini_2_reg_t<f_ini>;
using c_parsing_ini_2_reg_mem = c_parsing_ini_2_reg_t<f_ini_mem>;

// Reads an ini file, case-sensitively; a missing file gives a root without
// top folder. The tree is destroyed with the reader.
class c_ini_2_reg : public QxIni2RegTarget {
public:
    explicit c_ini_2_reg(const char* path);
    ~c_ini_2_reg();
    c_ini_2_reg(const c_ini_2_reg&) = delete;
    c_ini_2_reg& operator=(const c_ini_2_reg&) = delete;
};

// Reads ini text in memory. Unless it owns the tree, the caller takes the
// tree over and destroys it.
class c_ini_2_reg_mem : public QxIni2RegTarget {
public:
    c_ini_2_reg_mem(const char* text, uint32_t length, bool owns);
    ~c_ini_2_reg_mem();
    c_ini_2_reg_mem(const c_ini_2_reg_mem&) = delete;
    c_ini_2_reg_mem& operator=(const c_ini_2_reg_mem&) = delete;

    bool owns;
};
