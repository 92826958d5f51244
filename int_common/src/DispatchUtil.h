// Small helpers of the dispatcher: file names and sizes, content and
// charset-name tests, and two folder walkers. Paths are "/"-separated and
// used as their UTF-8 bytes.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>

#include "int_common/src/qxString.h"

// The text after the last ".", or null for null or a name without one.
const char* GetFileExtension(const char* name);
// The size in bytes, -1 when it cannot be read.
int64_t GetFileSizeByPath(const cString& path);
// Whether the text starts with "{\rtf" (in that case).
bool IsRtfContent(const char* text);
// "utf-16..." or "UTF16..." or a UCS-2 alias, compared with case.
bool IsUtf16CharsetName(const char* name);

// Appends (folder + "/" + name, tag) for every entry that is not a folder
// and lists every subfolder likewise. A link is never followed, so it is
// listed, not descended. False when the folder cannot be read.
bool ListFilesRecursive(std::list<std::pair<std::string, std::string>>& out, const std::string& folder,
                        const std::string& tag);
// Deletes the folder with everything in it, never following a link (a
// link is removed, not its target). False when anything inside could not
// be deleted or its path would pass the path limit; the rest is still
// deleted.
bool DeleteDirectoryRecursive(std::string folder);
