// The RTF reader over any bytes: a result code of its set, the charset
// "UTF8", no fault.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unicode/uvernum.h>

#include "fuzz/fuzz_support.h"
#include "support/dispatch_fuzz.h"

#define QX_FUZZ_STR2(x) #x
#define QX_FUZZ_STR(x) QX_FUZZ_STR2(x)

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* icu = "libicuuc.so." QX_FUZZ_STR(U_ICU_VERSION_MAJOR_NUM);
    // Held as a host holds it: the library's unload at exit must not take
    // ICU, and the caches ICU keeps, out of the process.
    QX_FUZZ_CHECK(dlopen(icu, RTLD_NOW | RTLD_LOCAL) != nullptr);
    const int loaded = CUtf8Converter::LoadIcu(icu);
    QX_FUZZ_CHECK(loaded == 0 || loaded == QX_ICU_ALREADY_LOADED);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QX_FUZZ_VERDICT(qxFuzzRtfOne(data, size));
    return 0;
}
