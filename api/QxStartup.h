// Start-up, reload and clean-up of the library, ICU loading, the debug log
// switch and the product queries behind the lifecycle exports.
#pragma once

#include <cstdint>

#include "qx_dedoz.h"

int qx_hf_qxstartup(const tagQxSGlobalSettingInfo* settings, QxFnLockCallback lockCallback,
                    QxFnStartupCallback startupCallback, void** idCallbacks);
int qx_hf_qxstartup4SaaS(const tagQxSGlobalSettingInfo* settings, QxFnLockCallback lockCallback,
                         QxFnStartupCallback startupCallback, void** idCallbacks);
int qx_hf_qxreset(const tagQxSGlobalSettingInfo* settings);
int qx_hf_qxreset4SaaS(const tagQxSGlobalSettingInfo* settings);
int qx_hf_qxcleanup();
int qx_hf_qxcleanup4SaaS();

// 0 loaded, else the ICU codes of the header.
int qx_hf_LoadICU(const char* path);
// The common library as qx_hf_LoadICU (already loaded counts as loaded),
// then the detection table: QX_OK, or 0 when only detection is missing.
int qx_hf_LoadICU_ex(const char* commonLibrary, const char* i18nLibrary);
// The default libraries by name, through the system's library search path.
int LoadDefaultICU();

void qx_SetDebugFlag(const char* logPath, signed char enable, uint16_t level, QxFnIdCallback processId,
                     QxFnIdCallback threadId, void* reserved1, void* reserved2);
void qx_SetEngineLogging(signed char enable, uint16_t level, const char* logPath);
// Closes the log once for the process; later log calls write nothing.
void qx_CloseDebugLog();

// The start-up callback the host gave first; null before.
QxFnStartupCallback qx_GetStartupCallback();
uint32_t qx_DefaultProcessId();
uint32_t qx_DefaultThreadId();

struct FilterVersionRow {
    uint32_t id;
    const char* name;
    const char* version;
};
extern const FilterVersionRow FilterVersionTable[6];
// The version of a filter kind by name (any case), null when unknown.
const char* qx_FindFilterVersion(const char* filterName);

// The hook point of start-up and clean-up, where libraries that log through
// ours are handed the log (start-up) and take it back (clean-up).
void qx_InstallLogHooks();
void qx_ClearLogHooks();
