/*
 * Turns registry-style ini text into a settings tree. Each constructor creates the root and runs a
 * parser, whose section callback walks or builds the folder path, makes its last folder current
 * and then enumerates the keys. The key callback stores each value in that current folder, so a
 * section must be handled before its keys.
 */
#include "int_common/src/c_ini_2_reg.h"

#include <cstring>

#include "int_common/src/qxString.h"

namespace {

// The text between the first and the last character; "" when there is none.
cString inner(const char* text)
{
    cString s;
    size_t n = text ? std::strlen(text) : 0;
    if (n >= 2)
        s.Assign(text + 1, static_cast<int32_t>(n - 2));
    return s;
}

}  // namespace

template <class Reader>
void c_parsing_ini_2_reg_t<Reader>::OnSection(const char* section, void* context)
{
    auto* target = static_cast<QxIni2RegTarget*>(context);
    if (section && *section) {
        const char* part = section;
        const char* sep = std::strchr(part, '\\');
        cString name;
        name.Assign(part, static_cast<int32_t>(sep ? sep - part : std::strlen(part)));
        // The first part names the top folder only when there is none yet.
        tagQxSFolder* folder = qxreg_GetTopFolder(target->root, name.data);
        // For "a\b\c" the loop handles b and then c. Existing folders are reused, so sections with
        // a common start share their parents. A null folder ends the walk, and OnKey then drops
        // the section's values.
        while (folder && sep) {
            part = sep + 1;
            sep = std::strchr(part, '\\');
            name.Assign(part, static_cast<int32_t>(sep ? sep - part : std::strlen(part)));
            tagQxSFolder* child = qxreg_FindFolder(folder, name.data);
            folder = child ? child : qxreg_AddFolder(folder, name.data);
        }
        target->current = folder;
    }
    this->EnumKeys(section, context);
}

template <class Reader>
void c_parsing_ini_2_reg_t<Reader>::OnKey(const char* key, const char* value, void* context)
{
    auto* target = static_cast<QxIni2RegTarget*>(context);
    if (!target->current || !value)
        return;
    cString name = inner(key);
    if (value[0] == '"') {
        qxreg_AddString(target->current, name.data, inner(value).data);
        return;
    }
    const char* colon = std::strchr(value, ':');
    if (!colon)
        return;
    size_t typeLength = static_cast<size_t>(colon - value);
    // The length is compared first so that the type matches as a whole, in lower case. Values of
    // other types are dropped.
    if (typeLength == 5 && std::memcmp(value, "dword", 5) == 0)
        qxreg_AddDword(target->current, name.data, colon + 1);
    else if (typeLength == 3 && std::memcmp(value, "hex", 3) == 0)
        qxreg_AddBinary(target->current, name.data, colon + 1);
}

// The member bodies are visible only here, so both readers must be instantiated here for other
// sources to link.
template class c_parsing_ini_2_reg_t<f_ini>;
template class c_parsing_ini_2_reg_t<f_ini_mem>;

c_ini_2_reg::c_ini_2_reg(const char* path)
{
    root = qxreg_CreateRoot();
    if (!root)
        return;
    try {
        c_parsing_ini_2_reg parser(path, 0, true);
        parser.EnumSections(static_cast<QxIni2RegTarget*>(this));
    } catch (...) {
        // The destructor does not run when a constructor throws, so the tree is destroyed here.
        qxreg_DestroyRoot(root);
        throw;
    }
}

c_ini_2_reg::~c_ini_2_reg()
{
    qxreg_DestroyRoot(root);
}

c_ini_2_reg_mem::c_ini_2_reg_mem(const char* text, uint32_t length, bool owns) : owns(owns)
{
    root = qxreg_CreateRoot();
    if (!root)
        return;
    try {
        c_parsing_ini_2_reg_mem parser(text, length);
        parser.EnumSections(static_cast<QxIni2RegTarget*>(this));
    } catch (...) {
        // Done whatever owns says, because the caller never receives the object to take the tree
        // from.
        qxreg_DestroyRoot(root);
        throw;
    }
}

c_ini_2_reg_mem::~c_ini_2_reg_mem()
{
    if (owns)
        qxreg_DestroyRoot(root);
}
