/*
 * Reduces a mutex name to its MD5 digest before calling the platform layer, so the mutex and the
 * path reported for a name rest on the same digest.
 */
#include "int_common/src/NamedMutex.h"

#include <cstring>

#include "int_common/src/Md5.h"

namespace {

void DigestOf(const char* name, uint8_t (&digest)[16])
{
    // A null name counts as the empty name.
    if (!name)
        name = "";
    Md5Digest(reinterpret_cast<const uint8_t*>(name), static_cast<uint32_t>(std::strlen(name)), digest);
}

}  // namespace

QxNamedMutex* qx_CreateNamedMutex(const char* name)
{
    uint8_t digest[16];
    DigestOf(name, digest);
    return qx_CreateNamedMutexOfDigest(digest);
}

std::string qx_NamedMutexPath(const char* name)
{
    uint8_t digest[16];
    DigestOf(name, digest);
    return qx_NamedMutexPathOfDigest(digest);
}
