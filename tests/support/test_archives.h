// Small archives for tests of unpacking, written by python3 so that member
// names are stored exactly as given (a name ending in '/' is a folder).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using QxTestMember = std::pair<std::string, std::string>;  // stored name, bytes

// kind "zip" or "tar", written by python3; or "7z", "7z-p", "7z-mhe" (also
// its headers enciphered), "zip-P" (password "secret"), "cpio", "ar",
// "cab", or a single-member stream "gz", "gz-n" (no stored name), "bz2",
// "xz", written by their tools from the members staged as files (names
// relative, staying within two folder levels). False when a tool failed.
bool qxtest_MakeArchive(const std::string& kind, const std::string& path, const std::vector<QxTestMember>& members);

// The names of the entries of a folder, sorted; empty when it is missing.
std::vector<std::string> qxtest_FolderEntries(const std::string& folder);

// Enciphers a file as a rule package, outside the library: the byte (size
// mod 8), then the zero-padded file through `openssl enc -des-ecb` on
// bit-reversed bytes. False when python3 or openssl failed.
bool qxtest_EncipherPackage(const std::string& in, const std::string& out, const uint8_t key[8]);
