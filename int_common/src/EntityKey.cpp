/*
 * Builds a text key from a medium's location and size, and on request adds something that tells
 * contents apart. Files get metadata from qx_GetFileIdentity without their bytes being hashed
 * here, while memory blocks get a full MD5 pass, whose cost grows with the block.
 */
#include "int_common/src/EntityKey.h"

#include <cstdio>

#include "int_common/src/Md5.h"
#include "int_common/src/Media.h"
#include "int_common/src/qxHex.h"
#include "platform/qx_file.h"

// Null data or a piece of 0 skips the loop, which could not advance with a 0 piece, and gives the
// MD5 of no bytes. With size 10 and piece 4 the updates take 4, 4 and 2 bytes.
std::string Md5HexOf(const void* data, uint64_t size, uint32_t piece)
{
    Md5Context context;
    Md5Init(&context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The digest counts 32-bit lengths; larger blocks go in pieces.
    for (uint64_t done = 0; bytes && piece && done < size;) {
        const uint32_t n = size - done < piece ? static_cast<uint32_t>(size - done) : piece;
        Md5Update(&context, bytes + done, n);
        done += n;
    }
    uint8_t digest[16];
    Md5Final(&context, digest);
    std::string hex(32, '0');
    for (size_t i = 0; i < 16; ++i) {
        hex[2 * i] = qx_HexDigitLower(digest[i] >> 4);
        hex[2 * i + 1] = qx_HexDigitLower(digest[i]);
    }
    return hex;
}

std::string MakeEntityKey(const CMediaBase& media, bool contentIdentity)
{
    const uint32_t type = media.GetType();
    if (type != QX_MEDIA_FILE && type != QX_MEDIA_MEMORY)
        return {};
    const long long size = static_cast<long long>(media.GetSize());
    std::string key;
    if (type == QX_MEDIA_FILE) {
        const char* path = static_cast<const char*>(media.GetData());
        key = path ? path : "";
        key += '_';
        key += std::to_string(size);
        QxFileIdentity id;
        if (contentIdentity && qx_GetFileIdentity(path, id)) {
            // Four numbers of at most 20 characters, four underscores and the NUL need 85 bytes.
            char text[96];
            std::snprintf(text, sizeof text, "_%llu_%llu_%lld_%lld", static_cast<unsigned long long>(id.device),
                          static_cast<unsigned long long>(id.inode), static_cast<long long>(id.size),
                          static_cast<long long>(id.mtimeNs));
            key += text;
        }
        return key;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%p_%lld", media.GetData(), size);
    key = text;
    if (contentIdentity) {
        key += '_';
        key += Md5HexOf(media.GetData(), media.GetSize());
    }
    return key;
}
