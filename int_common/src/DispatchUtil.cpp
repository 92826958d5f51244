/*
 * Answers small questions about names, content and files, and walks folders to list or delete
 * them. Both walkers read a whole folder into a vector before acting on its entries, then call
 * themselves for the subfolders whose paths fit the limit. They differ on failure: listing drops
 * what a subfolder reports, while deletion carries it up to the first caller.
 */
#include "int_common/src/DispatchUtil.h"

#include <cstring>
#include <vector>

#include "platform/qx_file.h"
#include "platform/qx_unlink.h"

namespace {

// The walkers' paths hold at most this many UTF-16 units, as the wide
// paths they were made for; a longer one is refused, never cut.
constexpr size_t kMaxPathUnits = 519;

// Counts without decoding: a byte that is not a continuation byte adds one unit, and a lead byte
// of 0xF0 or more adds a second. A one-byte, a three-byte and a four-byte character together give
// 1 + 1 + 2 = 4.
size_t Utf16Units(const std::string& path)
{
    size_t units = 0;
    for (unsigned char c : path) {
        if ((c & 0xC0) != 0x80)
            ++units;
        if (c >= 0xF0)
            ++units;  // a surrogate pair
    }
    return units;
}

bool FitsPathLimit(const std::string& path)
{
    return Utf16Units(path) <= kMaxPathUnits;
}

}  // namespace

const char* GetFileExtension(const char* name)
{
    if (!name)
        return nullptr;
    const char* dot = std::strrchr(name, '.');
    return dot ? dot + 1 : nullptr;
}

int64_t GetFileSizeByPath(const cString& path)
{
    return qx_GetFileSize(path.data);
}

bool IsRtfContent(const char* text)
{
    return text && std::strncmp(text, "{\\rtf", 5) == 0;
}

bool IsUtf16CharsetName(const char* name)
{
    if (!name)
        return false;
    // These two are prefix tests, so "utf-16le" passes, while the aliases below must match whole.
    if (std::strncmp(name, "utf-16", 6) == 0 || std::strncmp(name, "UTF16", 5) == 0)
        return true;
    for (const char* alias : {"ISO-10646-UCS-2", "csUnicode", "ibm-1200", "cp1200", "ucs-2"}) {
        if (std::strcmp(name, alias) == 0)
            return true;
    }
    return false;
}

bool ListFilesRecursive(std::list<std::pair<std::string, std::string>>& out, const std::string& folder,
                        const std::string& tag)
{
    std::vector<QxFolderEntry> entries;
    if (!qx_ReadFolder(folder.c_str(), entries))
        return false;
    for (const QxFolderEntry& entry : entries) {
        std::string path = folder + "/" + entry.name;
        // Files are listed whatever their path length; the limit applies only to descending.
        if (entry.kind != QX_ENTRY_FOLDER)
            out.emplace_back(std::move(path), tag);
        else if (FitsPathLimit(path))
            ListFilesRecursive(out, path, tag);
    }
    return true;
}

bool DeleteDirectoryRecursive(std::string folder)
{
    std::vector<QxFolderEntry> entries;
    if (!qx_ReadFolder(folder.c_str(), entries))
        return false;
    bool failed = false;
    for (const QxFolderEntry& entry : entries) {
        const std::string path = folder + "/" + entry.name;
        if (!FitsPathLimit(path)) {
            failed = true;
        } else if (entry.kind != QX_ENTRY_FOLDER) {
            // A file's own mode does not stop its deletion here.
            failed |= !qx_DeleteFile(path.c_str());
        } else {
            failed |= !DeleteDirectoryRecursive(path);
            qx_RemoveFolder(path.c_str());
        }
    }
    qx_RemoveFolder(folder.c_str());
    return !failed;
}
