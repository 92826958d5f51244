// A second, process-wide table of ICU entry points that adds the charset
// detector, loaded from the common and the i18n library, and thin wrappers
// that tolerate a missing table or a missing detector.
#pragma once

#include <cstdint>

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/ustring.h>

#include "int_common/src/DynamicLoadLibrary.h"

// Resolves ICU's `name` in a loaded module as "<name>_<major>", the major
// version being that of the ICU headers, then as that name followed by
// "_<tens>_<units>" of 18, 19, ..., 99; null when none is exported.
void* resolveIcuFunction(void* module, const char* name);

// The conversion and case entries that both ICU tables need. ICU's headers
// rename every function to its versioned name; the fields follow the same
// renaming, so the types always match.
struct IcuConversionEntries {
    decltype(&::ucnv_open) ucnv_open;
    decltype(&::ucnv_close) ucnv_close;
    decltype(&::ucnv_reset) ucnv_reset;
    decltype(&::ucnv_getMaxCharSize) ucnv_getMaxCharSize;
    decltype(&::ucnv_fromUnicode) ucnv_fromUnicode;
    decltype(&::ucnv_toUnicode) ucnv_toUnicode;
    decltype(&::u_strToUpper) u_strToUpper;
    decltype(&::u_strToLower) u_strToLower;
    decltype(&::u_strcasecmp) u_strcasecmp;

    // Resolves ucnv_open and, only when it is there, the other eight in
    // order; true when all nine were found.
    bool resolve(void* module);
};

struct conv_icu_functions : IcuConversionEntries {
    // The detector may be missing.
    decltype(&::ucsdet_open) ucsdet_open;
    decltype(&::ucsdet_close) ucsdet_close;
    decltype(&::ucsdet_setText) ucsdet_setText;
    decltype(&::ucsdet_detect) ucsdet_detect;
    decltype(&::ucsdet_getName) ucsdet_getName;
    decltype(&::ucsdet_getConfidence) ucsdet_getConfidence;
    KVDLPDynamicLoadLibrary* commonLib;
    KVDLPDynamicLoadLibrary* i18nLib;
};

// The library names the wrappers load when no table exists yet.
extern const char* const kIcuCommonDefault;
extern const char* const kIcuI18nDefault;
// The names in force: the two above unless a test replaced them.
const char* conv_icu_default_common();
const char* conv_icu_default_i18n();
// Tests: other default names (null restores the built-in ones).
void conv_icu_set_defaults_for_test(const char* commonPath, const char* i18nPath);

// 1 when the table exists afterwards (an existing one is kept), else 0.
int32_t conv_icu_load(const char* commonPath, const char* i18nPath);
// 1 while a table with every required entry exists.
int32_t conv_icu_is_loaded();
// The table, created on first use from the two paths; null when that fails.
conv_icu_functions* conv_icu_get_functions(const char* commonPath, const char* i18nPath);
// Drops the table and unloads both libraries; runs when the library leaves
// the process. Nothing may use the table meanwhile.
void conv_icu_release();

// Detector wrappers: null, -1 or nothing when the table or the function is
// missing, with `status` untouched.
UCharsetDetector* conv_ucsdet_open(UErrorCode* status);
void conv_ucsdet_close(UCharsetDetector* detector);
// The detector keeps a pointer to `text`: it must outlive the detection.
void conv_ucsdet_setText(UCharsetDetector* detector, const char* text, int32_t length, UErrorCode* status);
const UCharsetMatch* conv_ucsdet_detect(UCharsetDetector* detector, UErrorCode* status);
const char* conv_ucsdet_getName(const UCharsetMatch* match, UErrorCode* status);
int32_t conv_ucsdet_getConfidence(const UCharsetMatch* match, UErrorCode* status);

// Converter and case wrappers: null or 0 when no table exists.
UConverter* conv_ucnv_open(const char* name, UErrorCode* status);
void conv_ucnv_close(UConverter* converter);
void conv_ucnv_reset(UConverter* converter);
int8_t conv_ucnv_getMaxCharSize(const UConverter* converter);
void conv_ucnv_fromUnicode(UConverter* converter, char** target, const char* targetLimit, const UChar** source,
                           const UChar* sourceLimit, int32_t* offsets, UBool flush, UErrorCode* status);
void conv_ucnv_toUnicode(UConverter* converter, UChar** target, const UChar* targetLimit, const char** source,
                         const char* sourceLimit, int32_t* offsets, UBool flush, UErrorCode* status);
int32_t conv_u_strToUpper(UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength,
                          const char* locale, UErrorCode* status);
int32_t conv_u_strToLower(UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength,
                          const char* locale, UErrorCode* status);
int32_t conv_u_strcasecmp(const UChar* s1, const UChar* s2, uint32_t options);
