/* A stand-in of ICU's common library: forwards to the real one. */
#define U_DISABLE_RENAMING 1
#include <dlfcn.h>
#include <stddef.h>

#include <unicode/uclean.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#define FIX_EXPORT __attribute__((visibility("default")))
/* FIX_CAT and FIX_STR go through a second macro so that their arguments are expanded before ## or
   # acts. In one step, U_ICU_VERSION_SUFFIX itself would be pasted instead of its value. */
#define FIX_CAT2(a, b) a##b
#define FIX_CAT(a, b) FIX_CAT2(a, b)
#define FIX_STR2(x) #x
#define FIX_STR(x) FIX_STR2(x)
#if QXFIX_VERSIONED
/* With ICU 72, for example, ucnv_open is exported as ucnv_open_72. U_DISABLE_RENAMING keeps the
   ICU headers from making the same change by macro, which would add the suffix twice. */
#define FIX_NAME(x) FIX_CAT(x, U_ICU_VERSION_SUFFIX)
#else
#define FIX_NAME(x) x
#endif
/* Neighbouring string literals join into one, such as "ucnv_open" "_72". The suffix is used
   whichever way this library's own names are built. */
#define REAL_NAME(x) FIX_STR(x) FIX_STR(U_ICU_VERSION_SUFFIX)

static void* real;
/* Lives in the loaded library, so it starts at zero again after an unload and reload. */
static int cleanupCalls;

/* Filled by openReal and only read afterwards. The types come from the ICU headers, so the
   compiler checks each forwarded call against the real signature. */
static struct {
    __typeof__(&ucnv_open) ucnv_open;
    __typeof__(&ucnv_close) ucnv_close;
    __typeof__(&ucnv_reset) ucnv_reset;
    __typeof__(&ucnv_getMaxCharSize) ucnv_getMaxCharSize;
    __typeof__(&ucnv_fromUnicode) ucnv_fromUnicode;
    __typeof__(&ucnv_toUnicode) ucnv_toUnicode;
    __typeof__(&u_strToUpper) u_strToUpper;
    __typeof__(&u_strToLower) u_strToLower;
    __typeof__(&u_strcasecmp) u_strcasecmp;
    __typeof__(&u_init) u_init;
} icu;

/* Runs while the library is being loaded, so the table is filled before dlopen returns to the
   host. If the real library cannot be opened, this one still loads, with the table left null. */
__attribute__((constructor)) static void openReal(void)
{
    real = dlopen("libicuuc.so." FIX_STR(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
    if (!real)
        return;
#define RESOLVE(x) icu.x = (__typeof__(icu.x))dlsym(real, REAL_NAME(x))
    RESOLVE(ucnv_open);
    RESOLVE(ucnv_close);
    RESOLVE(ucnv_reset);
    RESOLVE(ucnv_getMaxCharSize);
    RESOLVE(ucnv_fromUnicode);
    RESOLVE(ucnv_toUnicode);
    RESOLVE(u_strToUpper);
    RESOLVE(u_strToLower);
    RESOLVE(u_strcasecmp);
    RESOLVE(u_init);
}

/* Gives back the reference taken by openReal, so that unloading this library does not keep the
   real one in use. */
__attribute__((destructor)) static void closeReal(void)
{
    if (real)
        dlclose(real);
}

/* Does not go through FIX_NAME, so tests find it under the same name in each build. */
FIX_EXPORT int qxfix_u_cleanup_calls(void)
{
    return cleanupCalls;
}

/* Like the forwarders below, it hands arguments and result through unchanged, so the converter is
   the real library's own object. */
FIX_EXPORT UConverter* FIX_NAME(ucnv_open)(const char* name, UErrorCode* err)
{
    return icu.ucnv_open(name, err);
}

FIX_EXPORT void FIX_NAME(ucnv_close)(UConverter* c)
{
    icu.ucnv_close(c);
}

FIX_EXPORT void FIX_NAME(ucnv_reset)(UConverter* c)
{
    icu.ucnv_reset(c);
}

FIX_EXPORT int8_t FIX_NAME(ucnv_getMaxCharSize)(const UConverter* c)
{
    return icu.ucnv_getMaxCharSize(c);
}

FIX_EXPORT void FIX_NAME(ucnv_fromUnicode)(UConverter* c, char** target, const char* targetLimit,
                                          const UChar** source, const UChar* sourceLimit, int32_t* offsets,
                                          UBool flush, UErrorCode* err)
{
    icu.ucnv_fromUnicode(c, target, targetLimit, source, sourceLimit, offsets, flush, err);
}

FIX_EXPORT void FIX_NAME(ucnv_toUnicode)(UConverter* c, UChar** target, const UChar* targetLimit,
                                        const char** source, const char* sourceLimit, int32_t* offsets,
                                        UBool flush, UErrorCode* err)
{
    icu.ucnv_toUnicode(c, target, targetLimit, source, sourceLimit, offsets, flush, err);
}

FIX_EXPORT int32_t FIX_NAME(u_strToUpper)(UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength,
                                         const char* locale, UErrorCode* err)
{
    return icu.u_strToUpper(dest, destCapacity, src, srcLength, locale, err);
}

FIX_EXPORT int32_t FIX_NAME(u_strToLower)(UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength,
                                         const char* locale, UErrorCode* err)
{
    return icu.u_strToLower(dest, destCapacity, src, srcLength, locale, err);
}

#if !QXFIX_WITHOUT_STRCASECMP
FIX_EXPORT int32_t FIX_NAME(u_strcasecmp)(const UChar* s1, const UChar* s2, uint32_t options)
{
    return icu.u_strcasecmp(s1, s2, options);
}
#endif

FIX_EXPORT void FIX_NAME(u_init)(UErrorCode* err)
{
    icu.u_init(err);
}

/* Counted, not forwarded: the test process goes on using ICU. */
FIX_EXPORT void FIX_NAME(u_cleanup)(void)
{
    ++cleanupCalls;
}

/* Names carrying a further suffix behind the version: one in the searched
   range, one just below it. */
FIX_EXPORT int FIX_CAT(FIX_CAT(qxfix_probe, U_ICU_VERSION_SUFFIX), _4_2)(void)
{
    return 42;
}

/* The nested FIX_CAT builds a name such as qxfix_early_72_1_7. The returned number repeats the
   suffix, 17 here and 42 above, so a caller can tell which one it reached. */
FIX_EXPORT int FIX_CAT(FIX_CAT(qxfix_early, U_ICU_VERSION_SUFFIX), _1_7)(void)
{
    return 17;
}
