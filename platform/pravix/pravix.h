// Calling interface of the DLP policy engine library, as far as the start-up,
// the tear-down and the release of a policy engine use it.
#pragma once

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

}  // extern "C"
