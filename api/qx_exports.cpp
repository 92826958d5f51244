// Lifecycle, debug switch and product queries.
#include <cstddef>

#include "api/ExportFrame.h"
#include "api/QxOptions.h"
#include "api/QxStartup.h"
#include "int_common/src/qxLog.h"
#include "platform/qx_pravix.h"

namespace {

constexpr const char* kProductName = "Quendrix";

// Runs three steps in order: load ICU, store the library path as an option, start the engine. A
// failing step leaves its code in place and the later ones do not run.
void StaticInit(int* pErrorCode, const tagQxSGlobalSettingInfo* settings, QxFnLockCallback lockCallback,
                QxFnStartupCallback startupCallback, const char* zqapiPath, void** idCallbacks, bool saas)
{
    if (!qx_Enter(pErrorCode, QxOrder::A, settings != nullptr))
        return;
    qx_Guarded(pErrorCode, [&] {
        *pErrorCode = LoadDefaultICU();
        // Only negative codes stop the start; a positive one is let through and then overwritten
        // by the startup's own code.
        if (*pErrorCode < 0)
            return;
        // The path has to be stored before the startup call, which does not receive it as an
        // argument. A null path becomes an empty string. Either a false return or a negative code
        // ends the start here.
        if (!qx_hf_setOption(pErrorCode, nullptr, "Zqapi_Path", zqapiPath ? zqapiPath : "", 0) ||
            *pErrorCode < 0)
            return;
        *pErrorCode = saas ? qx_hf_qxstartup4SaaS(settings, lockCallback, startupCallback, idCallbacks)
                           : qx_hf_qxstartup(settings, lockCallback, startupCallback, idCallbacks);
    });
}

void StaticUpdate(int* pErrorCode, const tagQxSGlobalSettingInfo* settings, bool saas)
{
    if (!qx_Enter(pErrorCode, QxOrder::A, settings != nullptr))
        return;
    // Reports the reset's code directly; no ICU load and no path option as in StaticInit, so an
    // update cannot change that path.
    qx_Guarded(pErrorCode, [&] { *pErrorCode = saas ? qx_hf_qxreset4SaaS(settings) : qx_hf_qxreset(settings); });
}

void StaticCleanup(int* pErrorCode, bool saas)
{
    // Runs whatever the code, and without one too. The engine gives our log
    // functions back before the teardown unloads it.
    Pravix::clearPravixLogFunc();
    // Starts afresh and not from the host's code, which is overwritten at the end even if it was
    // negative. With -5 on entry and a teardown that returns QX_OK, the host reads QX_OK.
    int code = QX_OK;
    qx_Guarded(&code, [&] { code = saas ? qx_hf_qxcleanup4SaaS() : qx_hf_qxcleanup(); });
    if (pErrorCode)
        *pErrorCode = code;
    // Closed after the teardown, so that lines logged during it still find the log open.
    qx_CloseDebugLog();
}

}  // namespace

QX_EXPORT uint32_t kvqx_queryNumberOfLocks(QxESync group)
{
    // These are counts per group and must keep up with the locks the code takes. A lock added to a
    // group without raising its number would be missing from what the host is told; an unknown
    // group has none.
    switch (group) {
    case QxESync_Mutex: return 3;
    case QxESync_RwLock: return 6;
    default: return 0;
    }
}

QX_EXPORT void kvqx_hf_staticInit(int* pErrorCode, const tagQxSGlobalSettingInfo* settings, void* /*reserved*/,
                                  uint32_t /*reserved2*/, QxFnLockCallback lockCallback,
                                  QxFnStartupCallback startupCallback, const char* zqapiPath, void** idCallbacks)
{
    StaticInit(pErrorCode, settings, lockCallback, startupCallback, zqapiPath, idCallbacks, false);
}

QX_EXPORT void kvqx_hf_staticInit4SaaS(int* pErrorCode, const tagQxSGlobalSettingInfo* settings,
                                       void* /*reserved*/, uint32_t /*reserved2*/, QxFnLockCallback lockCallback,
                                       QxFnStartupCallback startupCallback, const char* zqapiPath,
                                       void** idCallbacks)
{
    StaticInit(pErrorCode, settings, lockCallback, startupCallback, zqapiPath, idCallbacks, true);
}

QX_EXPORT void kvqx_hf_staticInit_V2(int* pErrorCode, const tagQxSGlobalSettingInfo* settings,
                                     QxFnLockCallback lockCallback, const char* zqapiPath, void** idCallbacks)
{
    // This variant has no startup callback parameter, so null goes in its place.
    kvqx_hf_staticInit4SaaS(pErrorCode, settings, nullptr, 0, lockCallback, nullptr, zqapiPath, idCallbacks);
}

QX_EXPORT void kvqx_hf_staticUpdate(int* pErrorCode, const tagQxSGlobalSettingInfo* settings, void* /*reserved*/,
                                    uint32_t /*reserved2*/)
{
    StaticUpdate(pErrorCode, settings, false);
}

QX_EXPORT void kvqx_hf_staticUpdate4SaaS(int* pErrorCode, const tagQxSGlobalSettingInfo* settings,
                                         void* /*reserved*/, uint32_t /*reserved2*/)
{
    StaticUpdate(pErrorCode, settings, true);
}

QX_EXPORT void kvqx_hf_staticUpdate_V2(int* pErrorCode, const tagQxSGlobalSettingInfo* settings, void* /*reserved*/)
{
    kvqx_hf_staticUpdate4SaaS(pErrorCode, settings, nullptr, 0);
}

QX_EXPORT void kvqx_hf_staticCleanup(int* pErrorCode)
{
    StaticCleanup(pErrorCode, false);
}

QX_EXPORT void kvqx_hf_staticCleanup4SaaS(int* pErrorCode)
{
    StaticCleanup(pErrorCode, true);
}

QX_EXPORT void kvqx_hf_staticCleanup_V2(int* pErrorCode)
{
    kvqx_hf_staticCleanup4SaaS(pErrorCode);
}

QX_EXPORT void kvqx_hf_debugFlag(int* pErrorCode, signed char enable, uint32_t level, const char* logPath,
                                 QxFnIdCallback processId, QxFnIdCallback threadId)
{
    // A log path is required even when the call switches the log off.
    if (!qx_Enter(pErrorCode, QxOrder::A, logPath != nullptr))
        return;
    qx_Guarded(pErrorCode, [&] {
        signed char on = qx_Flag(enable);
        // Only the low 16 bits of the level are kept: 65537 becomes 1 and 65536 becomes 0.
        auto cut = static_cast<uint16_t>(level);
        // The defaults stand in for each missing callback separately, so a host may supply just
        // one of the two.
        qx_SetDebugFlag(logPath, on, cut, processId ? processId : qx_DefaultProcessId,
                        threadId ? threadId : qx_DefaultThreadId, nullptr, nullptr);
        // Called only for a set flag; switching off goes through qx_SetDebugFlag alone.
        if (on)
            qx_SetEngineLogging(on, cut, logPath);
    });
}

QX_EXPORT int kvqx_hf_loadICU(int* pErrorCode, const char* path)
{
    // This value stands if the guarded call ends without a result. The code on entry is not looked
    // at, so an earlier failure does not prevent the load, and pErrorCode may be null because the
    // code is also returned.
    int code = QX_E_NOT_INITIALISED;
    qx_Guarded(&code, [&] { code = qx_hf_LoadICU(path); });
    if (pErrorCode)
        *pErrorCode = code;
    return code;
}

QX_EXPORT int kvqx_hf_loadICU_ex(int* pErrorCode, const char* commonLibrary, const char* i18nLibrary)
{
    // Follows the same rules as kvqx_hf_loadICU, with the two libraries named separately.
    int code = QX_E_NOT_INITIALISED;
    qx_Guarded(&code, [&] { code = qx_hf_LoadICU_ex(commonLibrary, i18nLibrary); });
    if (pErrorCode)
        *pErrorCode = code;
    return code;
}

QX_EXPORT const char* kvqx_getProductName(void)
{
    return kProductName;
}

QX_EXPORT const char* kvqx_getFilterVersion(const char* filterName, int* pErrorCode)
{
    // Each path returns a string and never null. These early returns leave the code as it is, so a
    // null filterName yields an empty string without an error; only an unknown name sets one.
    if (!pErrorCode || *pErrorCode < 0 || !filterName)
        return "";
    if (const char* version = qx_FindFilterVersion(filterName))
        return version;
    *pErrorCode = QX_E_UNKNOWN_FILTER_NAME;
    return "";
}
