// The DLP policy engine library as the library calls it: "Pravix.dll",
// opened on first use and closed at the end of the global tear-down. When it
// cannot be opened, InitPravix answers 0 and every other call does nothing.
#pragma once

#include <string>

#include "platform/pravix/pravix.h"

namespace Pravix {

int InitPravix(const char* enumPath, const char* policyPath, const char* nameListPath, const char* etyvPath,
               const char* entityConfigPath, const PravixOptionMap& options);
int InitPravix4SaaS(const char* enumPath, const char* policyPath, const char* nameListPath, const char* etyvPath,
                    const char* entityConfigPath, const PravixOptionMap& options);
int UnInitPravix();
int UnInitPravix4SaaS();
int ExportDefaultPolicy(std::string& policy);
int qx_setTimeOutToTimer(int timer, int limit, int granularity);
int UninitPolicyEngine(void* policyEngine);
void qx_TimerReset(int timer);
void qx_TimerClear();
void setPravixLogFunc(PFN_PravixLog log, PFN_PravixLogEx logEx);
void clearPravixLogFunc();
int GetEntityNumber(intptr_t a, intptr_t b, intptr_t c, intptr_t d);
int GetTemplateNumber(intptr_t a, intptr_t b, intptr_t c, intptr_t d);

bool IsOpen();
// Closes the library; the next call opens it again.
void Close();

// The folder searched before the system's library path; empty (the default)
// leaves the search to the system.
void SetFolder(const char* folder);

// Where the loader reports a library it cannot open (level 40); none, the
// default, keeps it silent.
using LogFunction = void (*)(int level, const char* text);
void SetLogFunction(LogFunction log);

}  // namespace Pravix
