/*
 * Builds, searches and frees an in-memory tree of folders, strings, hex numbers and 16-byte values
 * that arrive as text. Nodes are malloc structs told apart by their tag, so a folder can keep them
 * as void pointers. An add call runs a maker and placeNode puts the node into a free slot, from
 * where the folder owns it; a full folder goes on in continuation folders linked through next.
 * Lookups and freeing follow that chain, and so must other code that visits children.
 */
#include "int_common/src/qxreg.h"

#include <cstdlib>
#include <cstring>

#include "int_common/src/qxHex.h"

namespace {

char* copyText(const char* text)
{
    if (!text)
        text = "";
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

bool isFolder(const void* node)
{
    return qxreg_Tag(node) == QXREG_TAG_FOLDER;
}

void* makeFolder(const char* name, const char*)
{
    return qxreg_NewFolder(name);
}

void* makeDword(const char* name, const char* text)
{
    auto* node = static_cast<tagQxSDword*>(std::malloc(sizeof(tagQxSDword)));
    if (!node)
        return nullptr;
    node->tag = QXREG_TAG_DWORD;
    node->name = copyText(name);
    if (!node->name) {
        std::free(node);
        return nullptr;
    }
    node->value = qxreg_HexToDword(text);
    return node;
}

void* makeString(const char* name, const char* text)
{
    auto* node = static_cast<tagQxSString*>(std::malloc(sizeof(tagQxSString)));
    if (!node)
        return nullptr;
    node->tag = QXREG_TAG_STRING;
    node->name = copyText(name);
    node->text = copyText(text);
    if (!node->name || !node->text) {
        std::free(node->name);
        std::free(node->text);
        std::free(node);
        return nullptr;
    }
    return node;
}

// Reads up to 16 comma-separated hex bytes; the name is not stored. Missing bytes stay 0, further
// ones are ignored, and a larger value keeps its low eight bits: "1,ff,102" gives 01, ff, 02 and
// thirteen zeros. Empty or null text makes no node, so qxreg_AddBinary returns false for it.
void* makeBinary(const char*, const char* text)
{
    if (!text || !*text)
        return nullptr;
    auto* node = static_cast<tagQxSBinary*>(std::malloc(sizeof(tagQxSBinary)));
    if (!node)
        return nullptr;
    node->tag = QXREG_TAG_BINARY;
    std::memset(node->bytes, 0, sizeof node->bytes);
    const char* p = text;
    for (int n = 0; n < 16; ++n) {
        const char* comma = std::strchr(p, ',');
        size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        char token[16];
        if (len > 15)
            len = 15;
        std::memcpy(token, p, len);
        token[len] = '\0';
        node->bytes[n] = static_cast<uint8_t>(qxreg_HexToDword(token) & 0xFF);
        if (!comma)
            break;
        p = comma + 1;
    }
    return node;
}

// Frees a node that is not a folder.
void freeValue(void* node)
{
    switch (qxreg_Tag(node)) {
    case QXREG_TAG_ROOT:
        qxreg_DestroyRoot(static_cast<tagQxSRoot*>(node));
        break;
    case QXREG_TAG_DWORD:
        std::free(static_cast<tagQxSDword*>(node)->name);
        std::free(node);
        break;
    case QXREG_TAG_STRING:
        std::free(static_cast<tagQxSString*>(node)->name);
        std::free(static_cast<tagQxSString*>(node)->text);
        std::free(node);
        break;
    case QXREG_TAG_BINARY:
        std::free(node);
        break;
    default:
        break;
    }
}

// First free slot of the folder, else of its continuation chain, made on demand.
bool placeNode(tagQxSFolder* folder, void* node)
{
    tagQxSFolder* f = folder;
    for (int continuations = 0;; ++continuations) {
        for (void*& slot : f->child) {
            if (!slot) {
                slot = node;
                return true;
            }
        }
        if (!f->next) {
            // At most QXREG_MAX_CONTINUATIONS folders are added to the chain. On false the node is
            // still the caller's to free.
            if (continuations >= QXREG_MAX_CONTINUATIONS)
                return false;
            f->next = qxreg_NewFolder(".");
            if (!f->next)
                return false;
        }
        f = f->next;
    }
}

}  // namespace

// Accepts leading white space, a sign and 0x, and stops at the first character that is not a hex
// digit. "-1" gives 0u - 1 = 0xFFFFFFFF, and text without digits gives 0. Too large a number gives
// 0xFFFFFFFF whatever its sign.
uint32_t qxreg_HexToDword(const char* text)
{
    if (!text)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && qx_HexDigitValue(p[2]) >= 0)
        p += 2;
    uint64_t value = 0;
    for (int d; (d = qx_HexDigitValue(*p)) >= 0; ++p) {
        // value is at most 0xFFFFFFFF before each step, so the product fits 64 bits and the test
        // below sees an overflow before it could wrap.
        value = value * 16 + static_cast<uint64_t>(d);
        if (value > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    uint32_t v = static_cast<uint32_t>(value);
    return negative ? 0u - v : v;
}

tagQxSRoot* qxreg_CreateRoot()
{
    auto* root = static_cast<tagQxSRoot*>(std::malloc(sizeof(tagQxSRoot)));
    if (!root)
        return nullptr;
    root->tag = QXREG_TAG_ROOT;
    std::memcpy(root->name, "qxreg", 6);
    root->topFolder = nullptr;
    return root;
}

// Frees only what carries the root tag and the six name bytes written by qxreg_CreateRoot. The
// tree goes with the root, so pointers to its nodes end here.
bool qxreg_DestroyRoot(tagQxSRoot* root)
{
    if (qxreg_Tag(root) != QXREG_TAG_ROOT || std::memcmp(root->name, "qxreg", 6) != 0)
        return false;
    if (root->topFolder)
        qxreg_FreeFolder(root->topFolder);
    std::free(root);
    return true;
}

// The name counts only when the call creates the folder; later calls return the existing one
// whatever name they pass.
tagQxSFolder* qxreg_GetTopFolder(tagQxSRoot* root, const char* name)
{
    if (qxreg_Tag(root) != QXREG_TAG_ROOT)
        return nullptr;
    if (!root->topFolder)
        root->topFolder = qxreg_NewFolder(name);
    return root->topFolder;
}

bool qxreg_AddToProductFolder(tagQxSRoot* root, tagQxSFolder* folder)
{
    if (!folder)
        return false;
    tagQxSFolder* top = qxreg_GetTopFolder(root, "Quendrix");
    if (!isFolder(top))
        return false;
    return placeNode(top, folder);
}

tagQxSFolder* qxreg_NewFolder(const char* name)
{
    auto* folder = static_cast<tagQxSFolder*>(std::malloc(sizeof(tagQxSFolder)));
    if (!folder)
        return nullptr;
    folder->tag = QXREG_TAG_FOLDER;
    folder->name = copyText(name);
    if (!folder->name) {
        std::free(folder);
        return nullptr;
    }
    // placeNode takes a null slot as free, and malloc does not clear memory.
    for (void*& slot : folder->child)
        slot = nullptr;
    folder->parent = nullptr;
    folder->next = nullptr;
    return folder;
}

// Returns the new node, which the folder then owns, or null with the folder's children unchanged.
// A node that found no place is freed here according to its kind.
void* qxreg_AddChild(tagQxSFolder* folder, const char* name, const char* value, QxRegMaker maker)
{
    if (!isFolder(folder) || !maker)
        return nullptr;
    void* node = maker(name, value);
    if (!node)
        return nullptr;
    if (!placeNode(folder, node)) {
        if (isFolder(node))
            qxreg_FreeFolder(static_cast<tagQxSFolder*>(node));
        else
            freeValue(node);
        return nullptr;
    }
    return node;
}

tagQxSFolder* qxreg_AddFolder(tagQxSFolder* parent, const char* name)
{
    auto* folder = static_cast<tagQxSFolder*>(qxreg_AddChild(parent, name, nullptr, makeFolder));
    // parent is the folder passed in, even when the slot lies in one of its continuations;
    // qxreg_FreeFolder starts there and follows next to find the slot.
    if (folder)
        folder->parent = parent;
    return folder;
}

bool qxreg_AddString(tagQxSFolder* folder, const char* name, const char* text)
{
    return qxreg_AddChild(folder, name, text, makeString) != nullptr;
}

bool qxreg_AddDword(tagQxSFolder* folder, const char* name, const char* text)
{
    return qxreg_AddChild(folder, name, text, makeDword) != nullptr;
}

bool qxreg_AddBinary(tagQxSFolder* folder, const char* name, const char* text)
{
    return qxreg_AddChild(folder, name, text, makeBinary) != nullptr;
}

// Looks at direct children only, continuations included, and returns the first of that type with
// exactly that name. A null name matches nothing, except that a root is returned without comparing
// names.
void* qxreg_FindChild(const tagQxSFolder* folder, uint32_t type, const char* name)
{
    if (!isFolder(folder))
        return nullptr;
    if (type < QXREG_TAG_ROOT || type > QXREG_TAG_STRING)
        return nullptr;
    for (const tagQxSFolder* f = folder; f; f = f->next) {
        for (void* node : f->child) {
            if (qxreg_Tag(node) != type)
                continue;
            if (type == QXREG_TAG_ROOT)
                return node;
            // Folders, numbers and strings all keep their name second.
            const char* nodeName = static_cast<const tagQxSDword*>(node)->name;
            if (name && std::strcmp(nodeName, name) == 0)
                return node;
        }
    }
    return nullptr;
}

tagQxSFolder* qxreg_FindFolder(const tagQxSFolder* folder, const char* name)
{
    return static_cast<tagQxSFolder*>(qxreg_FindChild(folder, QXREG_TAG_FOLDER, name));
}

bool qxreg_FreeFolder(tagQxSFolder* folder)
{
    if (!isFolder(folder))
        return false;
    // The slot in the parent is emptied first, or the parent would keep a pointer to freed memory
    // and free it again later.
    if (folder->parent) {
        for (tagQxSFolder* f = folder->parent; f; f = f->next)
            for (void*& slot : f->child)
                if (slot == folder)
                    slot = nullptr;
    }
    // Folders still to be freed are chained through their parent links, so
    // the depth of a tree read from text never becomes the depth of the stack.
    folder->parent = nullptr;
    tagQxSFolder* pending = folder;
    // With subfolders B and C in A, freeing A chains B, then C in front of it, so C is freed
    // before B. The old parent links can be overwritten because the folders they pointed to are
    // being freed as well.
    while (pending) {
        tagQxSFolder* f = pending;
        pending = f->parent;
        for (tagQxSFolder* part = f; part;) {
            for (void* node : part->child) {
                if (isFolder(node)) {
                    auto* sub = static_cast<tagQxSFolder*>(node);
                    sub->parent = pending;
                    pending = sub;
                } else {
                    freeValue(node);
                }
            }
            tagQxSFolder* next = part->next;
            std::free(part->name);
            std::free(part);
            part = next;
        }
    }
    return true;
}

bool qxreg_DeleteFolder(tagQxSFolder* folder)
{
    return qxreg_FreeFolder(folder);
}
