// The 76 named options: process-wide values of type text, yes/no or integer,
// with per-scan-option overrides held by the compiled filter set.
#pragma once

struct QxScanOption;  // engine/: owns its option overrides

bool InitOptionVariables();
void FreeOptionVariables();
bool SetGlobalOption(void* object, const char* name, const char* value);
bool SetOptionByName(const char* name, const char* value);
bool SetScanOptionOverride(void* ignored, const char* name, const char* value, QxScanOption* set);
bool GetOptionBool(const char* name, bool defaultValue, const QxScanOption* set);
int GetOptionInt(const char* name, int defaultValue, const QxScanOption* set);
const char* GetOptionString(const char* name, const char* defaultValue, const QxScanOption* set);
