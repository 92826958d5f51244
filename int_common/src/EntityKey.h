// The key that names an entity's content to the extracted-text cache: the
// path and size of a file ("<path>_<size>") or the address and size of a
// memory block ("<%p>_<size>"), the size in 64 bits and the key never cut.
#pragma once

#include <cstdint>
#include <string>

class CMediaBase;

// With contentIdentity (the cache is on) the key also tells contents apart
// that share a path or an address: a memory key adds the MD5 of the bytes in
// hex, a file key the file's device, inode, size and modification time (ns),
// none when the file cannot be read. Empty for another media type.
std::string MakeEntityKey(const CMediaBase& media, bool contentIdentity);

// The MD5 of the bytes in lower-case hex, hashed piece bytes at a time.
std::string Md5HexOf(const void* data, uint64_t size, uint32_t piece = 1u << 30);
