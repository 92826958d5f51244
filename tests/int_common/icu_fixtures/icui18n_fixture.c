/* A stand-in of ICU's i18n library that lacks the charset detector. */
#define FIX_EXPORT __attribute__((visibility("default")))

FIX_EXPORT int qxfix_i18n_present(void)
{
    return 1;
}
