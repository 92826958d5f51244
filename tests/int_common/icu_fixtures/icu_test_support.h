// Test helpers around ICU: paths of the fixture libraries, the real ICU as
// an oracle (opened by name, so that the tests do not link it), and runs of
// the outside reference tools.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#define QXT_STR2(x) #x
#define QXT_STR(x) QXT_STR2(x)

namespace icutest {

inline const std::string kIcuMajor = QXT_STR(U_ICU_VERSION_MAJOR_NUM);
inline const std::string kRealCommon = "libicuuc.so." + kIcuMajor;
inline const std::string kRealI18n = "libicui18n.so." + kIcuMajor;

// The test process keeps the real ICU loaded, as a host would: ICU is never
// cleaned up by the library, so its caches must stay reachable when the
// library unloads it.
struct KeepIcuLoaded {
    void* uc = dlopen(kRealCommon.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* i18n = dlopen(kRealI18n.c_str(), RTLD_NOW | RTLD_LOCAL);
};
inline const KeepIcuLoaded keepIcuLoaded;

inline std::string fixture(const char* name)
{
    return std::string(QX_TEST_BINARY_DIR) + "/icu_fixtures/lib" + name + ".so";
}

// Whether a library is in the process, without loading it.
inline bool isLoaded(const std::string& path)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

// The real ICU's functions, resolved by their versioned names.
struct Oracle {
    void* uc = dlopen(kRealCommon.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* i18n = dlopen(kRealI18n.c_str(), RTLD_NOW | RTLD_LOCAL);

    template <class T>
    T get(void* lib, const char* name) const
    {
        return reinterpret_cast<T>(dlsym(lib, (std::string(name) + "_" + kIcuMajor).c_str()));
    }

    decltype(&::ucnv_open) open = get<decltype(&::ucnv_open)>(uc, "ucnv_open");
    decltype(&::ucnv_close) close = get<decltype(&::ucnv_close)>(uc, "ucnv_close");
    decltype(&::ucnv_toUChars) toUChars = get<decltype(&::ucnv_toUChars)>(uc, "ucnv_toUChars");
    decltype(&::u_strcasecmp) strcasecmp = get<decltype(&::u_strcasecmp)>(uc, "u_strcasecmp");
    decltype(&::ucsdet_open) detOpen = get<decltype(&::ucsdet_open)>(i18n, "ucsdet_open");
    decltype(&::ucsdet_close) detClose = get<decltype(&::ucsdet_close)>(i18n, "ucsdet_close");
    decltype(&::ucsdet_setText) detSetText = get<decltype(&::ucsdet_setText)>(i18n, "ucsdet_setText");
    decltype(&::ucsdet_detect) detDetect = get<decltype(&::ucsdet_detect)>(i18n, "ucsdet_detect");
    decltype(&::ucsdet_getName) detName = get<decltype(&::ucsdet_getName)>(i18n, "ucsdet_getName");
    decltype(&::ucsdet_getConfidence) detConfidence =
        get<decltype(&::ucsdet_getConfidence)>(i18n, "ucsdet_getConfidence");

    ~Oracle()
    {
        if (i18n)
            dlclose(i18n);
        if (uc)
            dlclose(uc);
    }

    std::u16string toUtf16(const char* charset, const std::string& text) const
    {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* c = open(charset, &status);
        std::vector<UChar> buf(text.size() * 2 + 4);
        int32_t n = toUChars(c, buf.data(), static_cast<int32_t>(buf.size()), text.data(),
                             static_cast<int32_t>(text.size()), &status);
        close(c);
        return std::u16string(buf.begin(), buf.begin() + n);
    }
};

inline bool haveTool(const char* tool)
{
    return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

#define QXT_REQUIRE_TOOL(tool)                        \
    do {                                              \
        if (!icutest::haveTool(tool))                 \
            GTEST_SKIP() << tool << " is not installed"; \
    } while (0)

inline std::string scratchDir()
{
    const char* env = getenv("QX_TEST_TMP");
    std::string dir = env && *env ? env : "/tmp";
    mkdir(dir.c_str(), 0777);
    return dir;
}

// Output of a shell command fed with `input`; `ok` is false when it fails.
inline std::string runWithInput(const std::string& command, const std::string& input, bool* ok = nullptr)
{
    static int serial = 0;
    std::string file = scratchDir() + "/icuin_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    {
        std::ofstream(file, std::ios::binary) << input;
    }
    std::string out;
    FILE* p = popen((command + " < '" + file + "' 2>/dev/null").c_str(), "r");
    if (p) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        int rc = pclose(p);
        if (ok)
            *ok = rc == 0;
    } else if (ok) {
        *ok = false;
    }
    unlink(file.c_str());
    return out;
}

} // namespace icutest
