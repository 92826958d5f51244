/*
 * Builds a complete engine record from the library, publishes it as the process-wide one and
 * retires the one before. InitGlobalZqapi loads and configures outside the mutex and takes it only
 * for the swap, so scans can go on acquiring the old engine meanwhile. AcquireGlobalZqapi and
 * ReleaseDynamicZqapi bracket a scan's use. A record is unloaded through UnloadIfUnused, once it
 * is neither current nor counted, whichever of the two ends last.
 */
#include "dispatch/DynamicZqapi.h"

#include "dispatch/SpamPackage.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "int_common/src/DynamicLoadLibrary.h"
#include "int_common/src/LockSentry.h"
#include "int_common/src/qxLog.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "platform/qx_codepage.h"
#include "options/OptionTable.h"

namespace {

constexpr const char* kDefaultLibrary = "zqapi64.dll";

// Guarded by the host's mutex 1 of group 0.
DynamicZqapi* g_pZqapi = nullptr;
// Stored under that mutex too; atomic so that a load may read it outside.
std::atomic<QxFnZqapiStatusCallback> g_statusCallback{nullptr};

void ReportStatus(QxEZqapiStatus status, const char* path)
{
    // Around a load this runs without the mutex; around an unload reached through UnloadIfUnused
    // the mutex is held.
    if (QxFnZqapiStatusCallback callback = g_statusCallback.load(std::memory_order_acquire))
        callback(status, path);
}

// The copy is always terminated, even if the source is not, and is released with std::free. Null
// when memory runs out.
char* CopyText(const char* text, size_t length)
{
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// Fn is deduced from the slot, so the cast always matches the member's declared type. A missing
// export leaves the slot null.
template <class Fn>
bool Resolve(const DynamicLoadLibrary& library, Fn& slot, const char* name)
{
    slot = reinterpret_cast<Fn>(library.getFunction(name));
    return slot != nullptr;
}

// False when a required entry point is missing; a missing optional one
// clears bPatternReady.
bool ResolveEntries(DynamicZqapi& z)
{
    const DynamicLoadLibrary& lib = *z.hModule;
    bool required = true;
// The member name is also the export name looked up, so renaming a member breaks the load. Resolve
// stands left of the && so that each entry is still looked up after one has failed.
#define QX_REQUIRED(name) required = Resolve(lib, z.name, #name) && required
    QX_REQUIRED(ZQInit);
    QX_REQUIRED(ZQQuit);
    QX_REQUIRED(ZQGetZQCInfo);
    QX_REQUIRED(ZQSetTempPath);
    QX_REQUIRED(ZQSetDecompressLayer);
    QX_REQUIRED(ZQSetProcessAllFileFlag);
    QX_REQUIRED(ZQSetProcessAllFileInArcFlag);
    QX_REQUIRED(ZQSetSmartDecompressFlag);
    QX_REQUIRED(ZQSetKeepDecompressFileFlag);
    QX_REQUIRED(ZQSetMemoryDecompressSize);
    QX_REQUIRED(ZQSetExtractFileSizeLimit);
    QX_REQUIRED(ZQSetCountFileFlag);
    QX_REQUIRED(ZQSetExtractArchiveFlag);
    QX_REQUIRED(ZQSetCharacterEnvType);
    QX_REQUIRED(ZQOpenResource);
    QX_REQUIRED(ZQCloseResource);
    QX_REQUIRED(ZQResourceSize);
    QX_REQUIRED(ZQLseekResource);
    QX_REQUIRED(ZQReadResource);
    QX_REQUIRED(ZQDataTypeFD);
    QX_REQUIRED(ZQResourceDataType);
    QX_REQUIRED(ZQProcessFile);
    QX_REQUIRED(ZQSetPreExtractArchFunc);
    QX_REQUIRED(ZQSetPostExtractArchFunc);
    QX_REQUIRED(ZQSetProcessFileCallBackFunc);
#undef QX_REQUIRED
    bool optional = true;
#define QX_OPTIONAL(name) optional = Resolve(lib, z.name, #name) && optional
    QX_OPTIONAL(ZQSetPatternPath);
    QX_OPTIONAL(ZQSetOleEmbedScanLayer);
    QX_OPTIONAL(ZQReadVirusPattern);
    QX_OPTIONAL(ZQScanResource);
    QX_OPTIONAL(ZQSetOleEmbedCallBackFunc);
#undef QX_OPTIONAL
    // The flag is only cleared here, never raised. Some of the five slots may be null afterwards,
    // so bPatternReady has to be tested before any of them is called.
    if (!optional)
        z.bPatternReady = 0;
    return required;
}

int CharacterEnvType(uint32_t codePage)
{
    switch (codePage) {
    case 932: return 2;
    case 949:
    case 950: return 1;
    default: return 0;
    }
}

// Caller holds mutex 1 of group 0.
void UnloadIfUnused(DynamicZqapi* z)
{
    // The current engine stays even at count 0. A replaced one with count 2 survives this test
    // until the second release brings it to 0.
    if (z && z != g_pZqapi && z->nRefCount < 1)
        UnloadDynamicZqapi(z);
}

}  // namespace

DynamicZqapi* DynamicZqapi_Load(const char* libraryPath, const char* patternFolder)
{
    if (!libraryPath || !*libraryPath)
        return nullptr;
    // The braces zero every field, which lets DynamicZqapi_Free take the record at any later
    // stage: unset pointers are null and bEngineOpen is false.
    auto* z = new (std::nothrow) DynamicZqapi{};
    if (!z)
        return nullptr;
    // At first this says only that a pattern is wanted; the steps below may take it back. Without
    // a folder the pattern functions are not called during the load.
    z->bPatternReady = patternFolder && *patternFolder ? 1 : 0;
    z->pszPath = CopyText(libraryPath, std::strlen(libraryPath));
    if (!z->pszPath) {
        DynamicZqapi_Free(z);
        return nullptr;
    }
    try {
        z->hModule = new DynamicLoadLibrary(libraryPath);
    } catch (const DllLoadException& e) {
        QX_LOG(QX_LOG_DETAIL, "cannot load %s: %s", libraryPath, e.message.c_str());
        DynamicZqapi_Free(z);
        return nullptr;
    } catch (const std::bad_alloc&) {
        DynamicZqapi_Free(z);
        return nullptr;
    }
    // The order matters: ZQInit is called only once every required slot is filled.
    if (!ResolveEntries(*z) || z->ZQInit(nullptr, 0, 0, &z->hEngine) != 0) {
        DynamicZqapi_Free(z);
        return nullptr;
    }
    // Set only after ZQInit succeeded, so a failed start is freed without a ZQQuit on a handle
    // that was never opened.
    z->bEngineOpen = true;
    z->ZQSetCharacterEnvType(CharacterEnvType(qx_GetACP()));
    if (z->bPatternReady) {
        // The pattern is read only if its folder was accepted; either failure costs the pattern,
        // not the engine.
        if (z->ZQSetPatternPath(z->hEngine, patternFolder) != 0 || z->ZQReadVirusPattern(z->hEngine, 0, 0, 0) != 0)
            z->bPatternReady = 0;
    }
    ZQCINFO info{};
    info.hEngine = z->hEngine;
    if (z->ZQGetZQCInfo(&info) != 0) {
        DynamicZqapi_Free(z);
        return nullptr;
    }
    // strnlen bounds the search to the array, so text that fills szInfo without a terminator is
    // copied whole and not read past.
    z->pszInfo = CopyText(info.szInfo, strnlen(info.szInfo, sizeof info.szInfo));
    if (!z->pszInfo) {
        DynamicZqapi_Free(z);
        return nullptr;
    }
    return z;
}

void DynamicZqapi_Free(DynamicZqapi* z)
{
    if (!z)
        return;
    std::free(z->pszInfo);
    // The handle must be closed while the library is still loaded, as ZQQuit is code inside it;
    // deleting hModule first would leave the pointer dangling.
    if (z->bEngineOpen && z->ZQQuit)
        z->ZQQuit(z->hEngine);
    delete z->hModule;
    std::free(z->pszPath);
    delete z;
}

void UnloadDynamicZqapi(DynamicZqapi* z)
{
    if (!z)
        return;
    // The path outlives the record for status 3, whole.
    char* path = z->pszPath;
    z->pszPath = nullptr;
    ReportStatus(QxEZqapiStatus_BeforeUnload, path ? path : "");
    DynamicZqapi_Free(z);
    ReportStatus(QxEZqapiStatus_AfterUnload, path ? path : "");
    std::free(path);
}

DynamicZqapi* AcquireGlobalZqapi()
{
    // Reading the pointer and raising the count happen under one lock; otherwise a reload between
    // the two could unload the engine about to be returned.
    QX_LOCK_SENTRY(lock, QxESync_Mutex, 1, QxELockAct_Acquire);
    if (g_pZqapi)
        ++g_pZqapi->nRefCount;
    return g_pZqapi;
}

void RetainDynamicZqapi(DynamicZqapi* z)
{
    if (!z)
        return;
    // Does not check that the record still exists, so the caller's own count must be keeping it
    // alive.
    QX_LOCK_SENTRY(lock, QxESync_Mutex, 1, QxELockAct_Acquire);
    ++z->nRefCount;
}

void ReleaseDynamicZqapi(DynamicZqapi* z)
{
    if (!z)
        return;
    QX_LOCK_SENTRY(lock, QxESync_Mutex, 1, QxELockAct_Acquire);
    // The record may be gone after this call, and the caller must not use its pointer again.
    --z->nRefCount;
    UnloadIfUnused(z);
}

bool InitGlobalZqapi(const char* libraryPath)
{
    const char* path = libraryPath && *libraryPath ? libraryPath : kDefaultLibrary;
    // Without the OLE option the folder is null, which leaves bPatternReady at 0 and skips the
    // embed layer setting below.
    const char* patternFolder = GetOptionBool("Zqapi_EnableOleExtraction", false, nullptr)
                                    ? GetOptionString("Zqapi_PatternPath", ".\\", nullptr)
                                    : nullptr;
    ReportStatus(QxEZqapiStatus_BeforeLoad, path);
    DynamicZqapi* z = DynamicZqapi_Load(path, patternFolder);
    // Reported after a failed load too, so the host cannot take this status as success.
    ReportStatus(QxEZqapiStatus_AfterLoad, path);
    if (!z)
        return false;

    // The folder of the last start-up or reload, as containment uses it.
    const char* tempPath = CFileHandler::s_tempPath().data;
    if (tempPath && *tempPath)
        z->ZQSetTempPath(z->hEngine, tempPath);
    z->ZQSetExtractArchiveFlag(z->hEngine, 1);
    z->ZQSetProcessAllFileInArcFlag(z->hEngine, 1);
    z->ZQSetCountFileFlag(z->hEngine, 1);
    z->ZQSetDecompressLayer(z->hEngine, 1);
    // ZQSetOleEmbedScanLayer is an optional entry and may be null when bPatternReady is 0.
    if (z->bPatternReady)
        z->ZQSetOleEmbedScanLayer(z->hEngine, GetOptionInt("Zqapi_EmbedScanLayer", 3, nullptr));

    // With an engine, spam rule packages can be unpacked.
    qx_fs_SetRulePackageReader(ReadRulePackage);

    QX_LOCK_SENTRY(lock, QxESync_Mutex, 1, QxELockAct_Acquire);
    DynamicZqapi* previous = g_pZqapi;
    // The new engine has to be in place before the old one is tested: while previous is still
    // current, UnloadIfUnused would leave it loaded.
    g_pZqapi = z;
    UnloadIfUnused(previous);
    return true;
}

void ReleaseGlobalZqapi()
{
    QX_LOCK_SENTRY(lock, QxESync_Mutex, 1, QxELockAct_Acquire);
    DynamicZqapi* current = g_pZqapi;
    // Cleared first for the same reason as in InitGlobalZqapi; with no current engine the call
    // below gets null and does nothing.
    g_pZqapi = nullptr;
    UnloadIfUnused(current);
}

void SetZqapiStatusCallback(QxFnZqapiStatusCallback callback)
{
    // Taking the mutex keeps the callback from changing between the two reports of an unload that
    // runs under it.
    QX_LOCK_SENTRY(lock, QxESync_Mutex, 1, QxELockAct_Acquire);
    g_statusCallback.store(callback, std::memory_order_release);
}
