/*
 * Keeps, for each thread, a map from content key to the temporary file with the extracted text.
 * One process-wide map is shared under g_TextExtractCacheLock, but a call looks only at the
 * entries of its own thread. Files are deleted after the lock is released, so disk work does not
 * hold up other threads.
 */
#include "dispatch/TextExtractCache.h"

#include <cstdint>
#include <map>
#include <string>

#include "int_common/src/qxLog.h"
#include "int_common/src/rw_lock.h"
#include "platform/qx_process.h"
#include "platform/qx_unlink.h"

namespace {

// Keys are taken as given: the caller builds them from the content's identity.
using ThreadEntries = std::map<std::string, std::string, std::less<>>;

std::map<uint32_t, ThreadEntries>& CacheMap()
{
    static std::map<uint32_t, ThreadEntries> map;
    return map;
}

uint32_t CallingThread()
{
    return static_cast<uint32_t>(qx_GetCurrentThreadId());
}

}  // namespace

const char* getCachedTextFile(const char* key)
{
    if (!key)
        return nullptr;
    const uint32_t thread = CallingThread();
    CRwLockReadGuard guard(&g_TextExtractCacheLock);
    const auto& map = CacheMap();
    auto entries = map.find(thread);
    if (entries == map.end())
        return nullptr;
    auto entry = entries->second.find(key);
    // The pointer may leave the lock: map nodes do not move when other threads insert, and only
    // the owning thread changes this string.
    return entry == entries->second.end() ? nullptr : entry->second.c_str();
}

void updateCacheFileMappingInfo(const char* key, const char* file)
{
    if (!key || !file)
        return;
    const uint32_t thread = CallingThread();
    std::string superseded;
    {
        CRwLockWriteGuard guard(&g_TextExtractCacheLock);
        ThreadEntries& entries = CacheMap()[thread];
        // try_emplace leaves an existing entry as it is, so the old file name is still there to
        // compare.
        auto [entry, added] = entries.try_emplace(key, file);
        if (added)
            return;
        // Recording the same name again must stop here, as going on would delete the file the
        // entry still names.
        if (entry->second == file) {
            QX_LOG(80, "using cache file: %s", file);
            return;
        }
        QX_LOG(80, "error duplicate cache file");
        superseded.swap(entry->second);
        entry->second = file;
    }
    // No entry names it any more: left on disk it would never be removed.
    qx_DeleteFile(superseded.c_str());
}

void clearTextExtractCacheFiles()
{
    const uint32_t thread = CallingThread();
    ThreadEntries forgotten;
    {
        CRwLockWriteGuard guard(&g_TextExtractCacheLock);
        auto& map = CacheMap();
        auto entries = map.find(thread);
        if (entries == map.end())
            return;
        // The swap takes the entries out in constant time, and the thread's emptied map stays for
        // its next use.
        forgotten.swap(entries->second);
    }
    // Only this thread records into its entries, so they can go unlocked.
    for (const auto& [key, file] : forgotten) {
        QX_LOG(80, "unlink cached file: %s", file.c_str());
        qx_DeleteFile(file.c_str());
    }
}
