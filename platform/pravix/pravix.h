// Calling interface of the DLP policy engine library, as far as the start-up,
// the tear-down and the release of a policy engine use it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

using PravixOptionMap = std::map<std::string, std::string>;

extern "C" {

// Nonzero: the engine started. The five paths are the enum file, the policy
// file, the name list, the "etyv" data and the entity configuration.
using PFN_InitPravix = int (*)(const char* enumPath, const char* policyPath, const char* nameListPath,
                               const char* etyvPath, const char* entityConfigPath, const PravixOptionMap& options);
using PFN_UnInitPravix = int (*)();
using PFN_ExportDefaultPolicy = int (*)(std::string& policy);
// timer 1 scan, 2 extraction.
using PFN_qx_setTimeOutToTimer = int (*)(int timer, int limit, int granularity);
using PFN_UninitPolicyEngine = int (*)(void* policyEngine);
using PFN_qx_TimerReset = void (*)(int timer);
using PFN_qx_TimerClear = void (*)();
// The two log functions the engine writes through.
using PFN_PravixLog = void (*)(int level, const char* text);
using PFN_PravixLogEx = void (*)(const char* file, int line, int level, const char* text);
using PFN_setPravixLogFunc = void (*)(PFN_PravixLog log, PFN_PravixLogEx logEx);
using PFN_clearPravixLogFunc = void (*)();
// Counts of the engine's entities and templates; the arguments are the
// engine's own and pass through as they are.
using PFN_PravixCount = int (*)(intptr_t a, intptr_t b, intptr_t c, intptr_t d);

}  // extern "C"
