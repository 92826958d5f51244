/*
 * Brings the library up and down, reloads its settings, loads ICU and switches the debug log. The
 * plain and SaaS exports share Startup, Reset and Cleanup, which turn a CQxError into its code
 * instead of letting it reach the host. Startup stores the host's callbacks before it builds the
 * globals and installs the log hooks last; Cleanup takes the hooks away first. The start-up
 * callback lives in an atomic, while the two log flags are guarded by one mutex.
 */
#include "api/QxStartup.h"

#include "api/QevLogHook.h"

#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "rules/EventText.h"
#include "int_common/src/QxError.h"
#include "int_common/src/QxLockCallback.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/conv_icu.h"
#include "int_common/src/qxLog.h"
#include "platform/qx_pravix.h"
#include "settings/GlobalVar.h"
#include "startup/GlobalVarStartup.h"
#include "options/OptionTable.h"

// The size is also fixed by the extern declaration in the header, so a new row means changing
// both. The name column is the lookup key of qx_FindFilterVersion.
const FilterVersionRow FilterVersionTable[6] = {
    {1, "CONTENT FILTER", QX_FILTER_VERSION},     {2, "ATTACHMENT FILTER", QX_FILTER_VERSION},
    {3, "RIVAZIDI FILTER", QX_FILTER_VERSION},    {4, "SIZE FILTER", QX_FILTER_VERSION},
    {5, "DISCLAIMER MANAGER", QX_FILTER_VERSION}, {6, "SPAM FILTER", QX_FILTER_VERSION},
};

namespace {

// Atomic because qx_GetStartupCallback reads it without taking a lock.
std::atomic<QxFnStartupCallback> g_startupCallback{nullptr};

// The log library is initialised by the first debug switch of the process
// and closed by the first clean-up after it; neither happens twice.
std::mutex g_logLock;
bool g_logInitialised = false;
bool g_logClosed = false;

// A null passed for %s is undefined behaviour, so null settings are logged as empty strings.
const char* Text(const char* text)
{
    return text ? text : "";
}

void DumpSettings(const tagQxSGlobalSettingInfo& s)
{
    // One test up front spares a quieter log the whole run of calls below.
    if (!qxDebugTestLevel(QX_LOG_TRACE))
        return;
    QX_LOG(QX_LOG_TRACE, "  global settings:");
    QX_LOG(QX_LOG_TRACE, "  {");
    QX_LOG(QX_LOG_TRACE, "    default charset [%s]", Text(s.DefaultCharset));
    QX_LOG(QX_LOG_TRACE, "    max decompose depth [%u]", s.MaxDeComposeDepth);
    QX_LOG(QX_LOG_TRACE, "    max front-end scan size [%u] MB", s.MaxFrontScanSize);
    QX_LOG(QX_LOG_TRACE, "    extract file size limit [%u] MB", s.ExtractFileSizeLimit);
    QX_LOG(QX_LOG_TRACE, "    home path [%s]", Text(s.HomePath));
    QX_LOG(QX_LOG_TRACE, "    notification charset [%s]", Text(s.NotifyCharset));
    QX_LOG(QX_LOG_TRACE, "    content filter notification [%s]", Text(s.NotifyContentFilter));
    QX_LOG(QX_LOG_TRACE, "    attachment filter notification [%s]", Text(s.NotifyAttachmentFilter));
    QX_LOG(QX_LOG_TRACE, "    standard filter notification [%s]", Text(s.NotifyStandardFilter));
    QX_LOG(QX_LOG_TRACE, "    size filter notification [%s]", Text(s.NotifySizeFilter));
    QX_LOG(QX_LOG_TRACE, "    message size notification [%s]", Text(s.NotifyMessageSizeDetected));
    QX_LOG(QX_LOG_TRACE, "    attachment size notification [%s]", Text(s.NotifyAttachmentSizeDetected));
    QX_LOG(QX_LOG_TRACE, "    attachment number notification [%s]", Text(s.NotifyAttachmentNumDetected));
    QX_LOG(QX_LOG_TRACE, "    real file type notification [%s]", Text(s.NotifyRealFileTypeDetected));
    QX_LOG(QX_LOG_TRACE, "    expression notification [%s]", Text(s.NotifyExpressionDetected));
    QX_LOG(QX_LOG_TRACE, "  }");
}

// The saas flag changes only the trace line and the choice of global initialiser. A failing step
// returns at once and undoes nothing, so callbacks stored by the steps before it stay in force for
// the next attempt.
int Startup(const tagQxSGlobalSettingInfo* settings, QxFnLockCallback lockCallback,
            QxFnStartupCallback startupCallback, void** idCallbacks, bool saas)
{
    try {
        if (saas)
            QX_LOG(QX_LOG_TRACE, "<<<qxStartup>>> [load] global settings.");
        else
            QX_LOG(QX_LOG_TRACE, "<<<qxStartup>>> [kvqx_hf_staticInit][load] global settings.");
        if (!settings)
            return QX_E_INVALID_ARGUMENT;
        DumpSettings(*settings);

        // A lock callback is taken only while none is set, so a second start-up cannot swap the
        // locking under code that already uses the first.
        if (!qx_GetLockCallback() && lockCallback) {
            QX_LOG(QX_LOG_TRACE, "  Locking mechanism = %p", reinterpret_cast<void*>(lockCallback));
            qx_SetLockCallback(lockCallback);
        }
        // The exchange succeeds only against null, so the first callback wins and later ones are
        // dropped. A failed exchange overwrites its expected value, hence the local variable.
        QxFnStartupCallback none = nullptr;
        if (startupCallback)
            g_startupCallback.compare_exchange_strong(none, startupCallback);

        if (!InitOptionVariables()) {
            QX_LOG(QX_LOG_ERROR, "file: %s, line: %d, Option Variables Initialization fails", __FILE__, __LINE__);
            return QX_E_GLOBAL_INIT;
        }

        QxFnIdCallback processId = qx_DefaultProcessId;
        QxFnIdCallback threadId = qx_DefaultThreadId;
        // The array must have two slots, process first and thread second. An empty slot is filled
        // in place, so the host can read back the default: {null, f} becomes {qx_DefaultProcessId,
        // f}. A null array selects both defaults.
        if (idCallbacks) {
            if (!idCallbacks[0])
                idCallbacks[0] = reinterpret_cast<void*>(qx_DefaultProcessId);
            if (!idCallbacks[1])
                idCallbacks[1] = reinterpret_cast<void*>(qx_DefaultThreadId);
            processId = reinterpret_cast<QxFnIdCallback>(idCallbacks[0]);
            threadId = reinterpret_cast<QxFnIdCallback>(idCallbacks[1]);
        }
        SetIdCallbacks(processId, threadId);

        bool started = saas ? qx_InitializeGlobalVar4SaaS(*settings) : qx_InitializeGlobalVar(*settings);
        if (!started)
            return QX_E_GLOBAL_INIT;
        // Reached only when the globals were built, so a failed start-up installs no hooks.
        qx_InstallLogHooks();
        return QX_OK;
    } catch (const CQxError& e) {
        QX_LOG_QXERROR(e);
        return e.GetErrorCode();
    }
}

// Serves both reset exports alike. It replaces the settings only; option variables, callbacks and
// log hooks stay as start-up left them.
int Reset(const tagQxSGlobalSettingInfo* settings)
{
    try {
        QX_LOG(QX_LOG_TRACE, "<<<qxReset>>> [reload] global settings.");
        if (!settings)
            return QX_E_INVALID_ARGUMENT;
        DumpSettings(*settings);
        return CopyGlobalSettingInfo(settings) ? QX_OK : QX_E_GLOBAL_INIT;
    } catch (const CQxError& e) {
        QX_LOG_QXERROR(e);
        return e.GetErrorCode();
    }
}

int Cleanup(bool saas)
{
    try {
        if (saas)
            QX_LOG(QX_LOG_TRACE, "<<<qxCleanup>>> [release] global settings.");
        else
            QX_LOG(QX_LOG_TRACE, "<<<qxCleanup>>> [kvqx_hf_staticCleanup][release] global settings.");
        // The reverse of start-up: hooks go before the globals. The result of the release is
        // dropped, so only a thrown CQxError makes clean-up report a failure.
        qx_ClearLogHooks();
        (void)(saas ? UninitializeGlobalVar4SaaS() : UninitializeGlobalVar());
        return QX_OK;
    } catch (const CQxError& e) {
        QX_LOG_QXERROR(e);
        return e.GetErrorCode();
    }
}

}  // namespace

int qx_hf_qxstartup(const tagQxSGlobalSettingInfo* settings, QxFnLockCallback lockCallback,
                    QxFnStartupCallback startupCallback, void** idCallbacks)
{
    return Startup(settings, lockCallback, startupCallback, idCallbacks, false);
}

int qx_hf_qxstartup4SaaS(const tagQxSGlobalSettingInfo* settings, QxFnLockCallback lockCallback,
                         QxFnStartupCallback startupCallback, void** idCallbacks)
{
    return Startup(settings, lockCallback, startupCallback, idCallbacks, true);
}

int qx_hf_qxreset(const tagQxSGlobalSettingInfo* settings)
{
    return Reset(settings);
}

int qx_hf_qxreset4SaaS(const tagQxSGlobalSettingInfo* settings)
{
    return Reset(settings);
}

int qx_hf_qxcleanup()
{
    return Cleanup(false);
}

int qx_hf_qxcleanup4SaaS()
{
    return Cleanup(true);
}

int qx_hf_LoadICU(const char* path)
{
    QX_LOG(QX_LOG_TRACE, "<<<qx_hf_LoadICU>>>");
    return CUtf8Converter::LoadIcu(path);
}

int qx_hf_LoadICU_ex(const char* commonLibrary, const char* i18nLibrary)
{
    int r = qx_hf_LoadICU(commonLibrary);
    // Folded to 0 before the sign test, so a repeated call still goes on to conv_icu_load.
    if (r == QX_E_ICU_ALREADY_LOADED)
        r = 0;
    if (r < 0)
        return r;
    QX_LOG(QX_LOG_DETAIL, "Load ICU successfully");
    if (conv_icu_load(commonLibrary, i18nLibrary))
        return QX_OK;
    QX_LOG(QX_LOG_ERROR, "error load icu, icuuc: %s, icuin: %s", Text(commonLibrary), Text(i18nLibrary));
    return r;
}

int LoadDefaultICU()
{
    // Bare names: the loader searches the system's library path, never the
    // current folder.
    return qx_hf_LoadICU_ex(conv_icu_default_common(), conv_icu_default_i18n());
}

// Only the first call uses the path and the id callbacks; later calls change just the switch and
// the level. With a null or empty path no log file is set.
void qx_SetDebugFlag(const char* logPath, signed char enable, uint16_t level, QxFnIdCallback processId,
                     QxFnIdCallback threadId, void* /*reserved1*/, void* /*reserved2*/)
{
    std::lock_guard<std::mutex> guard(g_logLock);
    if (!g_logInitialised) {
        g_logInitialised = true;
        qxDebugInitialize(logPath, processId, threadId, 0, 0);
        if (logPath && *logPath)
            qxDebugToFile(logPath);
    }
    // A closed log stays closed: the switch may change, nothing is written.
    qxDebugSet(enable != 0 && !g_logClosed, level);
}

// Level and path are ignored, and a zero enable leaves the engine's log functions as they are.
void qx_SetEngineLogging(signed char enable, uint16_t /*level*/, const char* /*logPath*/)
{
    if (enable)
        Pravix::setPravixLogFunc(qxDebugDlpLog, qxDebugDlpLogEx);
}

void qx_CloseDebugLog()
{
    std::lock_guard<std::mutex> guard(g_logLock);
    if (g_logClosed)
        return;
    // Set under the lock that qx_SetDebugFlag also takes, so a concurrent switch either finishes
    // before the clean-up or sees the log closed and passes off to qxDebugSet.
    g_logClosed = true;
    qxDebugCleanup();
}

QxFnStartupCallback qx_GetStartupCallback()
{
    return g_startupCallback.load();
}

uint32_t qx_DefaultProcessId()
{
    return static_cast<uint32_t>(getpid());
}

// The kernel's thread id, not the pthread handle; in the main thread it equals the process id.
uint32_t qx_DefaultThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

// The whole name must match: "size filter" finds row 4, "size" finds nothing. The result points
// into the table, so the caller must not free it.
const char* qx_FindFilterVersion(const char* filterName)
{
    if (!filterName)
        return nullptr;
    for (const FilterVersionRow& row : FilterVersionTable)
        if (strcasecmp(row.name, filterName) == 0)
            return row.version;
    return nullptr;
}

void qx_InstallLogHooks()
{
    qx_InstallQevLogHook();
}

void qx_ClearLogHooks()
{
    qx_ClearQevLogHook();
}
