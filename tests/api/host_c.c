/* A host written in C11 against the public header alone: it loads the
 * product, resolves every name of the export list and drives a start-up,
 * reload and clean-up in each variant. Prints what failed, returns 1 then. */
#define _GNU_SOURCE 1
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qx_dedoz.h"

/* Raised by failed checks and missing exports. The run goes on after most of them, so one run
   prints as many problems as it can, and main turns the count into its exit status. */
static int failures = 0;
/* The do-while wrapper makes the macro one statement that takes a semicolon, also under an if
   without braces. */
#define CHECK(cond)                                                       \
    do {                                                                  \
        if (!(cond)) {                                                    \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);   \
            ++failures;                                                   \
        }                                                                 \
    } while (0)

/* The sizes must match what the library answers for its number of locks; main checks both counts
   before the first start-up. */
static pthread_mutex_t mutexes[3];
static pthread_rwlock_t rwlocks[6];
/* These two count exclusive holds of read-write lock 0 only, which main compares after the first
   start-up. */
static int exclusiveTaken = 0;
static int exclusiveReleased = 0;

/* The library calls this for each lock action, naming the kind of lock, its index and the action.
   A group or index outside the two arrays touches no lock and still returns 1. */
static signed char HostLock(QxESync group, unsigned short index, QxELockAct action, const char* file, int line)
{
    (void)file;
    (void)line;
    if (group == QxESync_Mutex && index < 3) {
        if (action == QxELockAct_Acquire)
            pthread_mutex_lock(&mutexes[index]);
        else
            pthread_mutex_unlock(&mutexes[index]);
    } else if (group == QxESync_RwLock && index < 6) {
        switch (action) {
        case QxELockAct_AcquireShared: pthread_rwlock_rdlock(&rwlocks[index]); break;
        case QxELockAct_AcquireExclusive:
            /* The counter is raised once the lock is held, so the exclusive lock itself guards it
               and a plain int is enough. */
            pthread_rwlock_wrlock(&rwlocks[index]);
            if (index == 0)
                ++exclusiveTaken;
            break;
        default:
            /* Counted before the unlock for the same reason: afterwards another thread could hold
               the lock and change the counter. POSIX has one unlock call for shared and exclusive
               holds, so both releases end here. */
            if (index == 0 && action == QxELockAct_ReleaseExclusive)
                ++exclusiveReleased;
            pthread_rwlock_unlock(&rwlocks[index]);
            break;
        }
    }
    return 1;
}

/* Like most processes that use ICU, this host keeps it loaded once the
 * library has loaded it: ICU's own start-up data lives as long as ICU. */
static int PinIcu(struct dl_phdr_info* info, size_t size, void* data)
{
    (void)size;
    (void)data;
    /* RTLD_NOLOAD gives a handle only if the library is already loaded, and that handle adds a
       reference. It is not closed, so ICU stays. A result of 1 ends the walk over the loaded
       objects and becomes the result of dl_iterate_phdr, which main checks. */
    if (info->dlpi_name && strstr(info->dlpi_name, "/libicuuc.so."))
        return dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD) != NULL;
    return 0;
}

/* Reports a missing name and returns null instead of stopping, so one run lists every absent
   export. */
static void* Resolve(void* lib, const char* name)
{
    void* p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "missing export %s\n", name);
        ++failures;
    }
    return p;
}

/* dlsym's object pointer becomes a function pointer the POSIX way. */
#define RESOLVE(var, name)                   \
    do {                                     \
        void* p_ = Resolve(lib, name);       \
        memcpy(&(var), &p_, sizeof p_);      \
    } while (0)

int main(void)
{
    /* The locks must be ready before HostLock is given to the library, which may call it during
       the start-up. */
    for (int i = 0; i < 3; ++i)
        pthread_mutex_init(&mutexes[i], NULL);
    for (int i = 0; i < 6; ++i)
        pthread_rwlock_init(&rwlocks[i], NULL);

    /* RTLD_LOCAL keeps the product's names out of the global scope; the host reaches them only
       through this handle. */
    void* lib = dlopen(QX_PRODUCT_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    FILE* list = fopen(QX_EXPORTS_LIST, "r");
    CHECK(list != NULL);
    int names = 0;
    char line[256];
    while (list && fgets(line, sizeof line, list)) {
        /* Cuts the line at the first tab or newline, so a line of a name, a tab and more text
           leaves the name alone. Empty lines are skipped and not counted. */
        line[strcspn(line, "\t\n")] = 0;
        if (*line) {
            Resolve(lib, line);
            ++names;
        }
    }
    if (list)
        fclose(list);
    /* Pins the size of the list, so a shortened list cannot pass just because the names left in it
       resolve. */
    CHECK(names == 125);

    uint32_t (*locks)(QxESync);
    const char* (*product)(void);
    const char* (*version)(const char*, int*);
    RESOLVE(locks, "kvqx_queryNumberOfLocks");
    RESOLVE(product, "kvqx_getProductName");
    RESOLVE(version, "kvqx_getFilterVersion");
    /* The plain and the SaaS start-up share this signature. The V2 form below it has no data
       pointer with a count and no start-up callback. */
    typedef void (*Init)(int*, const tagQxSGlobalSettingInfo*, void*, uint32_t, QxFnLockCallback, QxFnStartupCallback,
                         const char*, void**);
    typedef void (*InitV2)(int*, const tagQxSGlobalSettingInfo*, QxFnLockCallback, const char*, void**);
    typedef void (*Update)(int*, const tagQxSGlobalSettingInfo*, void*, uint32_t);
    typedef void (*UpdateV2)(int*, const tagQxSGlobalSettingInfo*, void*);
    typedef void (*Cleanup)(int*);
    typedef void (*SetOption)(int*, tagQxData*, const char*, const char*, uint32_t);
    typedef void (*FreeText)(tagVecTextData*);
    Init init;
    RESOLVE(init, "kvqx_hf_staticInit");
    Init init4SaaS;
    RESOLVE(init4SaaS, "kvqx_hf_staticInit4SaaS");
    InitV2 initV2;
    RESOLVE(initV2, "kvqx_hf_staticInit_V2");
    Update update;
    RESOLVE(update, "kvqx_hf_staticUpdate");
    Update update4SaaS;
    RESOLVE(update4SaaS, "kvqx_hf_staticUpdate4SaaS");
    UpdateV2 updateV2;
    RESOLVE(updateV2, "kvqx_hf_staticUpdate_V2");
    Cleanup cleanup;
    RESOLVE(cleanup, "kvqx_hf_staticCleanup");
    Cleanup cleanup4SaaS;
    RESOLVE(cleanup4SaaS, "kvqx_hf_staticCleanup4SaaS");
    Cleanup cleanupV2;
    RESOLVE(cleanupV2, "kvqx_hf_staticCleanup_V2");
    SetOption setOption;
    RESOLVE(setOption, "kvqx_hf_setOption");
    FreeText freeText;
    RESOLVE(freeText, "kvqx_hf_freeTextData");
    /* Stops before the first call, because an unresolved name leaves a null function pointer. */
    if (failures)
        return 1;

    CHECK(locks(QxESync_Mutex) == 3);
    CHECK(locks(QxESync_RwLock) == 6);
    /* A group that is neither mutex nor read-write lock has no locks. */
    CHECK(locks((QxESync)2) == 0);
    CHECK(strcmp(product(), "Quendrix") == 0);
    int code = 0;
    CHECK(strcmp(version("spam filter", &code), "7.6.0.9999") == 0 && code == 0);
    /* An unknown filter name gives an empty string and not null, so the comparison has something
       to read, and the error arrives in the code. */
    CHECK(strcmp(version("X", &code), "") == 0 && code == QX_E_UNKNOWN_FILTER_NAME);

    /* mkdtemp writes the final name over the X characters, so this must be an array and not a
       pointer to a literal. */
    char home[] = "/tmp/qx_host_c_XXXXXX";
    CHECK(mkdtemp(home) != NULL);
    char homeSlash[64];
    /* The home path is passed with a closing slash, the temporary path without one. */
    snprintf(homeSlash, sizeof homeSlash, "%s/", home);
    tagQxSGlobalSettingInfo settings;
    memset(&settings, 0, sizeof settings);
    settings.HomePath = homeSlash;
    settings.MaxDeComposeDepth = 10;
    code = 0;
    setOption(&code, NULL, "TempPath", home, 0);
    CHECK(code == 0);

    code = 0;
    init(&code, &settings, NULL, 0, HostLock, NULL, QX_ZQAPI_PATH, NULL);
    CHECK(code == QX_OK);
    CHECK(dl_iterate_phdr(PinIcu, NULL) == 1);
    /* The start-up must take read-write lock 0 exclusively once and give it back. This is checked
       before the update, which may use the lock again. */
    CHECK(exclusiveTaken == 1 && exclusiveReleased == 1);
    update(&code, &settings, NULL, 0);
    CHECK(code == QX_OK);

    /* Retired entry points: they touch none of their arguments. */
    void* bogus = (void*)1;
    tagQxData* (*mailTrap)(int*, void*, void*, void*, void*);
    void (*extractMailTrap)(int*, void*, void*, void*, void*);
    void* (*allocLa)(int*, void*);
    void (*initialLa)(int*, void*, void*, uint32_t, uint32_t);
    void (*laFlags)(int*, void*, void*, uint16_t, uint16_t);
    void (*laExpression)(int*, void*, void*, uint16_t, uint16_t);
    void (*laField)(int*, void*, void*, void*, void*);
    void (*laAttach)(int*, void*, void*, void*, void*);
    void (*laSynonyms)(int*, void*, void*, void*, void*);
    void (*freeLa)(int*, void*, void*);
    void (*dumpLa)(int*, void*, void*, uint32_t, void*);
    RESOLVE(mailTrap, "kvqx_hf_composeMailTrap");
    RESOLVE(extractMailTrap, "kvqx_hf_extractMailTrap");
    RESOLVE(allocLa, "kvqx_hf_allocLexAnalysis");
    RESOLVE(initialLa, "kvqx_hf_initial_LA");
    RESOLVE(laFlags, "kvqx_hf_set_LA_ScanFlags");
    RESOLVE(laExpression, "kvqx_hf_add_LA_Expression");
    RESOLVE(laField, "kvqx_hf_add_LA_ExportedField");
    RESOLVE(laAttach, "kvqx_hf_add_LA_AttachField");
    RESOLVE(laSynonyms, "kvqx_hf_add_LA_Synonyms");
    RESOLVE(freeLa, "kvqx_hf_freeLexAnalysis");
    RESOLVE(dumpLa, "kvqx_hf_dumpLexAnalysis");
    /* Address 1 is not mapped, so an entry point that read or wrote through an argument would
       crash the host here. The two that return a pointer must return null. */
    CHECK(mailTrap((int*)bogus, bogus, bogus, bogus, bogus) == NULL);
    extractMailTrap((int*)bogus, bogus, bogus, bogus, bogus);
    CHECK(allocLa((int*)bogus, bogus) == NULL);
    initialLa((int*)bogus, bogus, bogus, 1, 2);
    laFlags((int*)bogus, bogus, bogus, 1, 2);
    laExpression((int*)bogus, bogus, bogus, 1, 2);
    laField((int*)bogus, bogus, bogus, bogus, bogus);
    laAttach((int*)bogus, bogus, bogus, bogus, bogus);
    laSynonyms((int*)bogus, bogus, bogus, bogus, bogus);
    freeLa((int*)bogus, bogus, bogus);
    dumpLa((int*)bogus, bogus, bogus, 1, bogus);

    tagVecTextData text;
    text.uiCount = 1;
    text.iFileType = 3;
    /* The array and its strings come from the C allocator, so the library must release them with
       the matching free. Afterwards the struct must read as empty: count 0, file type -1 and a
       null array. */
    text.pTextData = (tagExtractTextData*)calloc(1, sizeof(tagExtractTextData));
    text.pTextData[0].pszName = strdup("n");
    text.pTextData[0].pszText = strdup("t");
    freeText(&text);
    CHECK(text.uiCount == 0 && text.iFileType == -1 && text.pTextData == NULL);

    cleanup(&code);
    CHECK(code == QX_OK);
    /* A second clean-up with nothing started must succeed too, and it must overwrite the negative
       code that it is given. */
    code = QX_E_NO_MEMORY;
    cleanup(&code);
    CHECK(code == QX_OK);

    setOption(&code, NULL, "TempPath", home, 0);
    init4SaaS(&code, &settings, NULL, 0, HostLock, NULL, QX_ZQAPI_PATH, NULL);
    CHECK(code == QX_OK);
    update4SaaS(&code, &settings, NULL, 0);
    CHECK(code == QX_OK);
    cleanup4SaaS(&code);
    CHECK(code == QX_OK);

    setOption(&code, NULL, "TempPath", home, 0);
    /* The V2 start-up fills two pointers here; the calls above pass NULL in that place. */
    void* ids[2] = {NULL, NULL};
    initV2(&code, &settings, HostLock, QX_ZQAPI_PATH, ids);
    CHECK(code == QX_OK);
    CHECK(ids[0] != NULL && ids[1] != NULL);
    updateV2(&code, &settings, NULL);
    CHECK(code == QX_OK);
    cleanupV2(&code);
    CHECK(code == QX_OK);

    /* The library stays loaded for the life of the host, as hosts keep it. */
    rmdir(home);
    /* The locks go last, since the library can still call HostLock during a clean-up. */
    for (int i = 0; i < 3; ++i)
        pthread_mutex_destroy(&mutexes[i]);
    for (int i = 0; i < 6; ++i)
        pthread_rwlock_destroy(&rwlocks[i]);
    /* Returns 1 and not the count, because an exit status keeps only the low 8 bits and 256
       failures would read as success. */
    return failures ? 1 : 0;
}
