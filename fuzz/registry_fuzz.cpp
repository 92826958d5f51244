// Registry-style text into the settings tree and out: the text the writer
// makes of any tree read from fuzzed text reads back to the same folders and
// values, and writing that tree again gives the same text. The first round
// only normalises: a tree has one top folder, "." names a continuation, and
// a hex value is always written as "eUUID". A top folder named "" (a first
// section such as "[\\x]") or "." adds nothing to the section path, so its
// values are written as the empty section's, which the reader takes for
// values outside any folder, or under the next folder's name: not compared.
// Blanks around a section are trimmed, so the comparison starts one round
// later.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "int_common/src/c_ini_2_reg.h"
#include "int_common/src/c_reg_2_ini.h"

namespace {

// Every value and folder of the tree as (folder path of names, entry), the
// path joined with '/' so that no name can fake a level.
std::multiset<std::string> entries(const tagQxSRoot* root)
{
    std::multiset<std::string> out;
    if (!root || !root->topFolder)
        return out;
    std::vector<std::pair<const tagQxSFolder*, std::string>> pending{{root->topFolder, "/"}};
    while (!pending.empty()) {
        auto [folder, path] = pending.back();
        pending.pop_back();
        path += folder->name ? folder->name : "";
        out.insert("F" + path);
        for (const tagQxSFolder* part = folder; part; part = part->next)
            for (const void* node : part->child) {
                char value[64];
                switch (qxreg_Tag(node)) {
                case QXREG_TAG_FOLDER:
                    pending.emplace_back(static_cast<const tagQxSFolder*>(node), path + "/");
                    break;
                case QXREG_TAG_DWORD: {
                    auto* d = static_cast<const tagQxSDword*>(node);
                    std::snprintf(value, sizeof value, "%u", d->value);
                    out.insert("D" + path + "|" + (d->name ? d->name : "") + "|" + value);
                    break;
                }
                case QXREG_TAG_STRING: {
                    auto* s = static_cast<const tagQxSString*>(node);
                    out.insert("S" + path + "|" + (s->name ? s->name : "") + "|" + (s->text ? s->text : ""));
                    break;
                }
                case QXREG_TAG_BINARY:
                    out.insert("B" + path + "|" +
                               std::string(reinterpret_cast<const char*>(static_cast<const tagQxSBinary*>(node)->bytes), 16));
                    break;
                default:
                    break;
                }
            }
    }
    return out;
}

std::string readAll(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// The tree written to a fresh file; false when the writer refused it.
bool write(const tagQxSRoot* root, const std::string& path)
{
    std::remove(path.c_str());
    c_reg_2_ini save(root, path.c_str(), "; fuzz", 0);
    return save.GetResult() == QxIniSave::Saved;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    static const std::string path = qxFuzzScratchDir() + "/fuzz.reg.ini";
    c_ini_2_reg_mem fuzzed(reinterpret_cast<const char*>(data), uint32_t(size), true);
    QX_FUZZ_CHECK(fuzzed.root != nullptr);
    const tagQxSFolder* top = fuzzed.root->topFolder;
    if (top && (!top->name || !*top->name || std::strcmp(top->name, ".") == 0))
        return 0;
    if (!write(fuzzed.root, path))
        return 0;
    // The reader trims the blanks around a section, so a folder name that
    // begins or ends a section path with blanks loses them once.
    c_ini_2_reg once(path.c_str());
    QX_FUZZ_CHECK(once.root != nullptr);
    QX_FUZZ_CHECK(write(once.root, path));
    const std::string text = readAll(path);

    c_ini_2_reg second(path.c_str());
    QX_FUZZ_CHECK(second.root != nullptr);
    const std::multiset<std::string> tree = entries(second.root);
    QX_FUZZ_CHECK(write(second.root, path));
    QX_FUZZ_CHECK(readAll(path) == text);
    c_ini_2_reg third(path.c_str());
    QX_FUZZ_CHECK(entries(third.root) == tree);
    // From memory as from the file.
    c_ini_2_reg_mem fromText(text.data(), uint32_t(text.size()), true);
    QX_FUZZ_CHECK(entries(fromText.root) == tree);
    return 0;
}
