// Small archives for tests of unpacking, written by python3 so that member
// names are stored exactly as given (a name ending in '/' is a folder).
#pragma once

#include <string>
#include <utility>
#include <vector>

using QxTestMember = std::pair<std::string, std::string>;  // stored name, bytes

// kind "zip" or "tar"; false when python3 failed.
bool qxtest_MakeArchive(const std::string& kind, const std::string& path, const std::vector<QxTestMember>& members);

// The names of the entries of a folder, sorted; empty when it is missing.
std::vector<std::string> qxtest_FolderEntries(const std::string& folder);
