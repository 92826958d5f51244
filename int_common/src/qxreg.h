// Settings tree in the manner of a registry hive: tagged nodes, folders of ten
// slots each, continuation folders "." when a folder is full. Every node and
// every name is its own malloc block; the functions report failure by null or
// false and never throw.
#pragma once

#include <cstdint>

enum : uint32_t {
    QXREG_TAG_ROOT = 1,
    QXREG_TAG_FOLDER = 2,
    QXREG_TAG_DWORD = 3,
    QXREG_TAG_STRING = 4,
    QXREG_TAG_BINARY = 5,
};

constexpr int QXREG_SLOTS = 10;
// Continuation folders one folder may have.
constexpr int QXREG_MAX_CONTINUATIONS = 10000;

struct tagQxSFolder;

struct tagQxSRoot {
    uint32_t tag;
    char name[6];  // "qxreg"
    tagQxSFolder* topFolder;
};

struct tagQxSFolder {
    uint32_t tag;
    char* name;
    void* child[QXREG_SLOTS];  // any node kind; null = free slot
    tagQxSFolder* parent;
    tagQxSFolder* next;  // continuation folder
};

struct tagQxSDword {
    uint32_t tag;
    char* name;
    uint32_t value;
};

struct tagQxSString {
    uint32_t tag;
    char* name;
    char* text;
};

struct tagQxSBinary {
    uint32_t tag;
    uint8_t bytes[16];
};

tagQxSRoot* qxreg_CreateRoot();
bool qxreg_DestroyRoot(tagQxSRoot* root);
tagQxSFolder* qxreg_GetTopFolder(tagQxSRoot* root, const char* name);
bool qxreg_AddToProductFolder(tagQxSRoot* root, tagQxSFolder* folder);

tagQxSFolder* qxreg_NewFolder(const char* name);
tagQxSFolder* qxreg_AddFolder(tagQxSFolder* parent, const char* name);
bool qxreg_AddString(tagQxSFolder* folder, const char* name, const char* text);
bool qxreg_AddDword(tagQxSFolder* folder, const char* name, const char* text);
bool qxreg_AddBinary(tagQxSFolder* folder, const char* name, const char* text);

void* qxreg_FindChild(const tagQxSFolder* folder, uint32_t type, const char* name);
tagQxSFolder* qxreg_FindFolder(const tagQxSFolder* folder, const char* name);

bool qxreg_FreeFolder(tagQxSFolder* folder);
bool qxreg_DeleteFolder(tagQxSFolder* folder);

// Builds a node from name and value; null when it cannot.
using QxRegMaker = void* (*)(const char* name, const char* value);
// Stores what maker builds in the first free slot of the folder or of its
// continuation chain; null when the folder is not one, is full, or the maker
// fails.
void* qxreg_AddChild(tagQxSFolder* folder, const char* name, const char* value, QxRegMaker maker);

// The hexadecimal reading of number values: 32-bit, saturating, '-' negates.
uint32_t qxreg_HexToDword(const char* text);

// A node's tag, 0 for null.
inline uint32_t qxreg_Tag(const void* node)
{
    return node ? *static_cast<const uint32_t*>(node) : 0;
}
