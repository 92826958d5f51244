// OLE2 compound files written by libgsf, for the tests that need them
// (each links libgsf itself).
#pragma once

#include <gsf/gsf.h>

#include <string>
#include <utility>
#include <vector>

#include "support/test_archives.h"

// An OLE2 compound file written by libgsf: entries are "storage/.../stream"
// with their bytes; storages are made on the way.
inline bool qxtest_MakeOle(const std::string& path, const std::vector<QxTestMember>& entries)
{
    gsf_init();
    GError* error = nullptr;
    GsfOutput* file = gsf_output_stdio_new(path.c_str(), &error);
    if (!file) {
        g_clear_error(&error);
        return false;
    }
    GsfOutfile* root = gsf_outfile_msole_new(file);
    // Maps each storage path to its object. The root has the empty path, so it is found as the
    // parent of top-level entries.
    std::vector<std::pair<std::string, GsfOutfile*>> storages{{"", root}};
    auto storage = [&](const std::string& name) {
        for (auto& [n, s] : storages)
            if (n == name)
                return s;
        return static_cast<GsfOutfile*>(nullptr);
    };
    bool ok = true;
    for (const auto& [name, bytes] : entries) {
        std::string parent;
        // For "a/b/s" this visits "a" and then "a/b", making the ones not there yet, and leaves
        // "a/b" as the parent of stream "s".
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            std::string folder = name.substr(0, slash);
            if (!storage(folder)) {
                std::string leaf = folder.substr(parent.empty() ? 0 : parent.size() + 1);
                storages.emplace_back(folder, GSF_OUTFILE(gsf_outfile_new_child(storage(parent), leaf.c_str(), TRUE)));
            }
            parent = folder;
        }
        // The extra 1 skips the slash after the parent; a top-level name has none.
        std::string leaf = name.substr(parent.empty() ? 0 : parent.size() + 1);
        GsfOutput* stream = gsf_outfile_new_child(storage(parent), leaf.c_str(), FALSE);
        ok = ok && gsf_output_write(stream, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
        // The close stands before ok so that it runs even after a failed write.
        ok = gsf_output_close(stream) && ok;
        g_object_unref(stream);
    }
    // A storage is added after its parent, so going backwards closes children first and the root
    // last.
    for (auto s = storages.rbegin(); s != storages.rend(); ++s) {
        ok = gsf_output_close(GSF_OUTPUT(s->second)) && ok;
        g_object_unref(s->second);
    }
    g_object_unref(file);
    return ok;
}
