// The per-section settings of a scan option and the legacy-charset
// conversion service.
#pragma once

struct CQxSScanOption;

// One of the five overridable record keys (exact case) for the sections
// opened on the scan option; true when the value was stored.
bool qx_hf_setCstGlobalInfo4SaaS(int* pErrorCode, CQxSScanOption* scanOption, const char* key, const char* value);

// The text in the charset as UTF-8 in the buffer, cut back to the last whole
// character that fits with the terminating 0; the length written.
int qx_hf_transLMBCStoUTF8(int* pErrorCode, const char* text, const char* charset, char* utf8Buffer,
                           int bufferSize);
