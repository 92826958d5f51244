#include "int_common/src/c_reg_2_ini.h"

#include <cstring>

#include "int_common/src/qxString.h"

void c_parsing_reg_2_ini::Visit(const tagQxSFolder* folder, const char* parentPath)
{
    if (qxreg_Tag(folder) != QXREG_TAG_FOLDER)
        return;
    cString section(parentPath ? parentPath : "");
    const char* name = folder->name ? folder->name : "";
    if (std::strcmp(name, ".") != 0) {
        if (section.length)
            section += '\\';
        section += name;
    }
    cString key, value;
    // The continuations hold more of the same folder: walked here, not
    // recursively, so that a long chain needs no stack.
    for (const tagQxSFolder* part = folder; part; part = part->next) {
        for (const void* node : part->child) {
            switch (qxreg_Tag(node)) {
            case QXREG_TAG_FOLDER:
                Visit(static_cast<const tagQxSFolder*>(node), section.data);
                continue;
            case QXREG_TAG_DWORD: {
                auto* d = static_cast<const tagQxSDword*>(node);
                key.Format("\"%s\"", d->name ? d->name : "");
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
    }
}

c_reg_2_ini::c_reg_2_ini(const tagQxSRoot* root, const char* path, const char* comment, int flag)
{
    if (!root)
        return;
    c_parsing_reg_2_ini writer(path, flag);
    if (comment)
        writer.comment = comment;
    if (root->tag == QXREG_TAG_ROOT && std::memcmp(root->name, "qxreg", 6) == 0 && root->topFolder)
        writer.Visit(root->topFolder, "");
    if (writer.dirty) {
        result = writer.Save();
        // Saved once: a refused or failed save is not tried again on the way out.
        writer.dirty = false;
    }
}
