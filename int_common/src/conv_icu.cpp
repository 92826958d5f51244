/*
 * Loads the ICU libraries at run time and forwards calls to them through one shared table of
 * function pointers. conv_icu_get_functions builds the table under creationMutex and publishes it
 * in g_table only when complete, so readers need no lock. The conv_ucsdet_, conv_ucnv_ and conv_u_
 * wrappers fetch it through wrapperTable, which loads the default libraries on first need, and
 * return a neutral value when there is none. conv_icu_release frees the table, so no thread may
 * still be using it then.
 */
#include "int_common/src/conv_icu.h"

#include <atomic>
#include <memory>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <unicode/uvernum.h>

// Two steps are needed: the outer macro expands the version macro to its number, and the inner one
// then quotes it. With headers of major version 70 the name ends in ".so.70".
#define QX_ICU_STR2(x) #x
#define QX_ICU_STR(x) QX_ICU_STR2(x)

const char* const kIcuCommonDefault = "libicuuc.so." QX_ICU_STR(U_ICU_VERSION_MAJOR_NUM);
const char* const kIcuI18nDefault = "libicui18n.so." QX_ICU_STR(U_ICU_VERSION_MAJOR_NUM);

namespace {

struct DefaultNames {
    std::mutex lock;
    std::string common = kIcuCommonDefault;
    std::string i18n = kIcuI18nDefault;
    // Texts handed out stay valid: a replaced name is kept.
    std::vector<std::unique_ptr<std::string>> kept;
    // The caller holds the lock. Each string has its own allocation, so its text does not move
    // when the vector grows, and a repeated name reuses the stored copy.
    const char* Keep(const std::string& name)
    {
        for (const auto& text : kept)
            if (*text == name)
                return text->c_str();
        kept.push_back(std::make_unique<std::string>(name));
        return kept.back()->c_str();
    }
};

DefaultNames& defaultNames()
{
    static DefaultNames names;
    return names;
}

} // namespace

const char* conv_icu_default_common()
{
    DefaultNames& names = defaultNames();
    std::lock_guard<std::mutex> guard(names.lock);
    return names.common == kIcuCommonDefault ? kIcuCommonDefault : names.Keep(names.common);
}

const char* conv_icu_default_i18n()
{
    DefaultNames& names = defaultNames();
    std::lock_guard<std::mutex> guard(names.lock);
    return names.i18n == kIcuI18nDefault ? kIcuI18nDefault : names.Keep(names.i18n);
}

// Null restores the built-in name. A table that is already loaded stays in use, whatever is set
// here.
void conv_icu_set_defaults_for_test(const char* commonPath, const char* i18nPath)
{
    DefaultNames& names = defaultNames();
    std::lock_guard<std::mutex> guard(names.lock);
    names.common = commonPath ? commonPath : kIcuCommonDefault;
    names.i18n = i18nPath ? i18nPath : kIcuI18nDefault;
}

// ICU normally exports its functions with the major version appended, as in ucnv_open_70. A name
// that does not fit the buffer gives null, since a truncated one could match the wrong symbol.
void* resolveIcuFunction(void* module, const char* name)
{
    char versioned[50];
    int n = snprintf(versioned, sizeof versioned, "%s_%d", name, U_ICU_VERSION_MAJOR_NUM);
    if (n < 0 || size_t(n) >= sizeof versioned)
        return nullptr;
    if (void* fn = qx_DynSymbol(module, versioned))
        return fn;
    // Builds that carry a further suffix behind the version.
    char suffixed[50];
    for (int k = 18; k <= 99; ++k) {
        // The two digits of k become separate parts: 18 gives ucnv_open_70_1_8, and 99 ends the
        // search with _9_9.
        n = snprintf(suffixed, sizeof suffixed, "%s_%d_%d", versioned, k / 10, k % 10);
        if (n < 0 || size_t(n) >= sizeof suffixed)
            return nullptr;
        if (void* fn = qx_DynSymbol(module, suffixed))
            return fn;
    }
    return nullptr;
}

bool IcuConversionEntries::resolve(void* module)
{
    auto get = [module](const char* name, auto& field) {
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(resolveIcuFunction(module, name));
        return field != nullptr;
    };
    // Without this entry the rest is not tried; fillTable sees the null pointer and reports it
    // with its own message.
    if (!get("ucnv_open", ucnv_open))
        return false;
    bool all = get("ucnv_close", ucnv_close);
    // The lookup stands left of the && so that it runs even after an earlier miss.
    all = get("ucnv_reset", ucnv_reset) && all;
    all = get("ucnv_getMaxCharSize", ucnv_getMaxCharSize) && all;
    all = get("ucnv_fromUnicode", ucnv_fromUnicode) && all;
    all = get("ucnv_toUnicode", ucnv_toUnicode) && all;
    all = get("u_strToUpper", u_strToUpper) && all;
    all = get("u_strToLower", u_strToLower) && all;
    all = get("u_strcasecmp", u_strcasecmp) && all;
    return all;
}

namespace {

std::atomic<conv_icu_functions*> g_table{nullptr};
std::atomic<int32_t> g_loaded{0};

// Constant-initialised, so it outlives the release at exit.
std::mutex creationMutex;

template <class Fn>
void resolveFrom(const KVDLPDynamicLoadLibrary* lib, const char* name, Fn& field)
{
    field = reinterpret_cast<Fn>(resolveIcuFunction(lib->module, name));
}

// Also takes a half-filled table: it starts zeroed, and deleting a null library pointer does
// nothing.
void freeTable(conv_icu_functions* t)
{
    delete t->i18nLib;
    delete t->commonLib;
    delete t;
}

// Loads both libraries into `t`; throws KVDLPDllLoadException.
void fillTable(conv_icu_functions* t, const char* commonPath, const char* i18nPath)
{
    // Each library goes into the table at once, so that freeTable can release the first when
    // loading the second throws.
    t->i18nLib = new KVDLPDynamicLoadLibrary(i18nPath);
    t->commonLib = new KVDLPDynamicLoadLibrary(commonPath);
    const KVDLPDynamicLoadLibrary* c = t->commonLib;
    const KVDLPDynamicLoadLibrary* i = t->i18nLib;
    bool all = t->resolve(c->module);
    if (!t->ucnv_open)
        throw KVDLPDllLoadException("load ucnv_open from icu failed", 2);
    // The detector entries are optional: a missing one stays null and does not fail the load, so
    // their wrappers test each pointer.
    resolveFrom(i, "ucsdet_open", t->ucsdet_open);
    resolveFrom(i, "ucsdet_close", t->ucsdet_close);
    resolveFrom(i, "ucsdet_setText", t->ucsdet_setText);
    resolveFrom(i, "ucsdet_getName", t->ucsdet_getName);
    resolveFrom(i, "ucsdet_detect", t->ucsdet_detect);
    resolveFrom(i, "ucsdet_getConfidence", t->ucsdet_getConfidence);
    if (!all)
        throw KVDLPDllLoadException("load procedure from icu failed", 2);
}

// The library leaving the process drops the table; ICU's own clean-up is
// not called for it.
struct TableReleaseAtExit {
    ~TableReleaseAtExit() { conv_icu_release(); }
} tableReleaseAtExit;

// The table for the wrappers: one try with the default names, ever.
conv_icu_functions* wrapperTable()
{
    if (conv_icu_functions* t = g_table.load(std::memory_order_acquire))
        return t;
    static std::once_flag once;
    std::call_once(once, [] { conv_icu_get_functions(conv_icu_default_common(), conv_icu_default_i18n()); });
    // Read again because only one thread runs the load while the others wait for it. A failed try
    // is not repeated, but a table loaded later through conv_icu_get_functions is still found.
    return g_table.load(std::memory_order_acquire);
}

} // namespace

// Returns the existing table if there is one; the paths then have no effect. Null means that
// memory ran out or a library or conversion function could not be loaded, and a later call may try
// again.
conv_icu_functions* conv_icu_get_functions(const char* commonPath, const char* i18nPath)
{
    if (conv_icu_functions* t = g_table.load(std::memory_order_acquire))
        return t;
    std::lock_guard<std::mutex> guard(creationMutex);
    // Another thread may have finished the table while this one waited for the mutex.
    if (conv_icu_functions* t = g_table.load(std::memory_order_acquire))
        return t;
    auto* t = new (std::nothrow) conv_icu_functions{};
    if (!t)
        return nullptr;
    g_loaded.store(0);
    try {
        fillTable(t, commonPath, i18nPath);
    } catch (const KVDLPDllLoadException&) {
        freeTable(t);
        return nullptr;
    } catch (...) {
        freeTable(t);
        throw;
    }
    // The release store pairs with the acquire loads, so a thread that sees the pointer also sees
    // the filled entries.
    g_table.store(t, std::memory_order_release);
    g_loaded.store(1);
    return t;
}

int32_t conv_icu_load(const char* commonPath, const char* i18nPath)
{
    return conv_icu_get_functions(commonPath, i18nPath) ? 1 : 0;
}

int32_t conv_icu_is_loaded()
{
    return g_loaded.load();
}

void conv_icu_release()
{
    std::lock_guard<std::mutex> guard(creationMutex);
    // Swapping the pointer out under the mutex means that two releases cannot free the same table.
    conv_icu_functions* t = g_table.exchange(nullptr);
    g_loaded.store(0);
    if (t)
        freeTable(t);
}

// Null without a table or entry, and status is then left as it was, so the result itself has to be
// checked.
UCharsetDetector* conv_ucsdet_open(UErrorCode* status)
{
    conv_icu_functions* t = wrapperTable();
    return t && t->ucsdet_open ? t->ucsdet_open(status) : nullptr;
}

void conv_ucsdet_close(UCharsetDetector* detector)
{
    conv_icu_functions* t = wrapperTable();
    if (t && t->ucsdet_close && detector)
        t->ucsdet_close(detector);
}

void conv_ucsdet_setText(UCharsetDetector* detector, const char* text, int32_t length, UErrorCode* status)
{
    conv_icu_functions* t = wrapperTable();
    if (t && t->ucsdet_setText)
        t->ucsdet_setText(detector, text, length, status);
}

const UCharsetMatch* conv_ucsdet_detect(UCharsetDetector* detector, UErrorCode* status)
{
    conv_icu_functions* t = wrapperTable();
    return t && t->ucsdet_detect ? t->ucsdet_detect(detector, status) : nullptr;
}

const char* conv_ucsdet_getName(const UCharsetMatch* match, UErrorCode* status)
{
    conv_icu_functions* t = wrapperTable();
    return t && t->ucsdet_getName ? t->ucsdet_getName(match, status) : nullptr;
}

int32_t conv_ucsdet_getConfidence(const UCharsetMatch* match, UErrorCode* status)
{
    conv_icu_functions* t = wrapperTable();
    // -1 lies outside ICU's range of 0 to 100, which separates a missing function from a poor
    // match.
    return t && t->ucsdet_getConfidence ? t->ucsdet_getConfidence(match, status) : -1;
}

// The conversion wrappers test only the table, because fillTable refuses one that lacks any of
// their functions.
UConverter* conv_ucnv_open(const char* name, UErrorCode* status)
{
    conv_icu_functions* t = wrapperTable();
    return t ? t->ucnv_open(name, status) : nullptr;
}

void conv_ucnv_close(UConverter* converter)
{
    if (conv_icu_functions* t = wrapperTable())
        t->ucnv_close(converter);
}

void conv_ucnv_reset(UConverter* converter)
{
    if (conv_icu_functions* t = wrapperTable())
        t->ucnv_reset(converter);
}

int8_t conv_ucnv_getMaxCharSize(const UConverter* converter)
{
    conv_icu_functions* t = wrapperTable();
    return t ? t->ucnv_getMaxCharSize(converter) : 0;
}

// Without a table neither the source nor the target pointer moves and status is not set, so a loop
// waiting for progress would not end by itself.
void conv_ucnv_fromUnicode(UConverter* converter, char** target, const char* targetLimit, const UChar** source,
                           const UChar* sourceLimit, int32_t* offsets, UBool flush, UErrorCode* status)
{
    if (conv_icu_functions* t = wrapperTable())
        t->ucnv_fromUnicode(converter, target, targetLimit, source, sourceLimit, offsets, flush, status);
}

void conv_ucnv_toUnicode(UConverter* converter, UChar** target, const UChar* targetLimit, const char** source,
                         const char* sourceLimit, int32_t* offsets, UBool flush, UErrorCode* status)
{
    if (conv_icu_functions* t = wrapperTable())
        t->ucnv_toUnicode(converter, target, targetLimit, source, sourceLimit, offsets, flush, status);
}

int32_t conv_u_strToUpper(UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength,
                          const char* locale, UErrorCode* status)
{
    conv_icu_functions* t = wrapperTable();
    return t ? t->u_strToUpper(dest, destCapacity, src, srcLength, locale, status) : 0;
}

int32_t conv_u_strToLower(UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength,
                          const char* locale, UErrorCode* status)
{
    conv_icu_functions* t = wrapperTable();
    return t ? t->u_strToLower(dest, destCapacity, src, srcLength, locale, status) : 0;
}

// Without a table the result is 0, the same as for equal strings.
int32_t conv_u_strcasecmp(const UChar* s1, const UChar* s2, uint32_t options)
{
    conv_icu_functions* t = wrapperTable();
    return t ? t->u_strcasecmp(s1, s2, options) : 0;
}
