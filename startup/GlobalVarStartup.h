// The library's start-up and tear-down: the engines it loads, the handle
// table and the dispatcher it makes, and the global state of settings/ it
// fills from the options.
#pragma once

#include "qx_dedoz.h"

// Start-up, under the host's exclusive lock 0 of group 1. 1 on success;
// every failure is a thrown CQxError, after which what this start-up loaded
// is released again and the host's option values are as they were.
signed char qx_InitializeGlobalVar(const tagQxSGlobalSettingInfo& settings);
signed char qx_InitializeGlobalVar4SaaS(const tagQxSGlobalSettingInfo& settings);
// Tear-down, under the same lock; always 1.
signed char UninitializeGlobalVar();
signed char UninitializeGlobalVar4SaaS();

bool StartPolicyEngine();
bool StartPolicyEngine4SaaS();
