/*
 * Flattens a settings tree into ini sections and saves the result once. The constructor checks the
 * root and hands its top folder to Visit, which sets one key for each value under the section path
 * of its folder. Nothing reaches the file before the Save at the end.
 */
#include "int_common/src/c_reg_2_ini.h"

#include <cstring>
#include <new>
#include <vector>

#include "int_common/src/QxError.h"
#include "int_common/src/qxString.h"

void c_parsing_reg_2_ini::Visit(const tagQxSFolder* folder, const char* parentPath)
{
    if (qxreg_Tag(folder) != QXREG_TAG_FOLDER)
        return;
    // A tree read from text nests as deep as its longest section line: the
    // walk keeps its own stack, and one path grows and shrinks with it.
    struct Pending {
        const tagQxSFolder* part;  // continuations hold more of the same folder
        int slot;
        int32_t pathLength;  // of the parent's section
    };
    std::vector<Pending> pending;
    cString section(parentPath ? parentPath : "");
    // Remembers the path length before adding the name, so that leaving the folder can cut it
    // back. Entering "b" below "a" stores 1 and makes the path "a\b".
    auto enter = [&](const tagQxSFolder* f) {
        pending.push_back({f, 0, section.length});
        const char* name = f->name ? f->name : "";
        if (std::strcmp(name, ".") != 0) {
            if (section.length)
                section += '\\';
            section += name;
        }
    };
    cString key, value;
    try {
        enter(folder);
        while (!pending.empty()) {
            Pending& top = pending.back();
            if (!top.part) {
                section.Delete(top.pathLength, -1);
                pending.pop_back();
                continue;
            }
            // All slots of this part are done. The next part belongs to the same folder, so the
            // path stays as it is.
            if (top.slot == QXREG_SLOTS) {
                top.part = top.part->next;
                top.slot = 0;
                continue;
            }
            // The slot moves on before the child is handled: enter may reallocate the stack, after
            // which top must not be used.
            const void* node = top.part->child[top.slot++];
            switch (qxreg_Tag(node)) {
            case QXREG_TAG_FOLDER:
                enter(static_cast<const tagQxSFolder*>(node));
                continue;
            case QXREG_TAG_DWORD: {
                auto* d = static_cast<const tagQxSDword*>(node);
                key.Format("\"%s\"", d->name ? d->name : "");
                // Eight hex digits with leading zeros: 255 becomes dword:000000ff.
                value.Format("dword:%08x", d->value);
                break;
            }
            case QXREG_TAG_STRING: {
                auto* s = static_cast<const tagQxSString*>(node);
                key.Format("\"%s\"", s->name ? s->name : "");
                value.Format("\"%s\"", s->text ? s->text : "");
                break;
            }
            case QXREG_TAG_BINARY: {
                const uint8_t* b = static_cast<const tagQxSBinary*>(node)->bytes;
                // Binary values go under this fixed key, always as 16 bytes.
                key = "\"eUUID\"";
                value.Format("hex:%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x",
                             b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                             b[13], b[14], b[15]);
                break;
            }
            default:
                continue;
            }
            SetValue(section.data, key.data, value.data);
        }
    } catch (const std::bad_alloc&) {
        QX_THROW(5);
    }
}

c_reg_2_ini::c_reg_2_ini(const tagQxSRoot* root, const char* path, const char* comment, int flag)
{
    if (!root)
        return;
    c_parsing_reg_2_ini writer(path, flag);
    if (comment)
        writer.comment = comment;
    // Six bytes are compared, terminator included, so a longer name that merely starts with
    // "qxreg" does not match.
    if (root->tag == QXREG_TAG_ROOT && std::memcmp(root->name, "qxreg", 6) == 0 && root->topFolder)
        writer.Visit(root->topFolder, "");
    if (writer.dirty) {
        result = writer.Save();
        // Saved once: a refused or failed save is not tried again on the way out.
        writer.dirty = false;
    }
}
