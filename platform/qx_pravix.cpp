/*
 * Passes calls to a DLP engine in a shared library that is opened on first use, and answers with a
 * neutral value when the library or an entry point is absent. Each forwarding function names a
 * member of Entries; Entry makes sure opening has been tried once and returns the pointer stored
 * there. g_lock guards opening, closing and the settings, while g_settled lets later calls read
 * the pointers without it. Close and SetFolder can undo that state, so that the next call tries
 * again.
 */
#include "platform/qx_pravix.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/qx_dynload.h"

namespace Pravix {
namespace {

// The loader layer turns this into "libPravix.so"; the warning text shows it unchanged.
constexpr const char* kLibraryName = "Pravix.dll";
constexpr int kWarningLevel = 40;

// Every entry point: member, type, exported name.
#define QX_PRAVIX_ENTRIES(X)                                                                   \
    X(init, PFN_InitPravix, "InitPravix")                                                      \
    X(init4SaaS, PFN_InitPravix, "InitPravix4SaaS")                                            \
    X(uninit, PFN_UnInitPravix, "UnInitPravix")                                                \
    X(uninit4SaaS, PFN_UnInitPravix, "UnInitPravix4SaaS")                                      \
    X(exportDefaultPolicy, PFN_ExportDefaultPolicy, "ExportDefaultPolicy")                     \
    X(setTimeOutToTimer, PFN_qx_setTimeOutToTimer, "qx_setTimeOutToTimer")                     \
    X(timerReset, PFN_qx_TimerReset, "qx_TimerReset")                                          \
    X(timerClear, PFN_qx_TimerClear, "qx_TimerClear")                                          \
    X(isTimeOut, PFN_qx_isTimeOut, "qx_isTimeOut")                                             \
    X(remainedTime, PFN_qx_getRemainedTime, "qx_getRemainedTime")                              \
    X(setLogFunc, PFN_setPravixLogFunc, "setPravixLogFunc")                                    \
    X(clearLogFunc, PFN_clearPravixLogFunc, "clearPravixLogFunc")                              \
    X(convertXml, PFN_ConvertXMLPolicyToSerializedPolicy, "ConvertXMLPolicyToSerializedPolicy") \
    X(initPolicyEngine, PFN_InitPolicyEngine, "InitPolicyEngine")                              \
    X(convertFull, PFN_ConvertPolicyToRecord, "ConvertFullXMLPolicyToSerializedPolicy")        \
    X(initPolicyEngineEx, PFN_InitPolicyEngineFromRecord, "InitPolicyEngineEx")                \
    X(convertFull4SaaS, PFN_ConvertPolicyToRecord, "ConvertFullXmlPolicyToPolColl4SaaS")       \
    X(initPolicyEngine4SaaS, PFN_InitPolicyEngineFromRecord, "InitPolicyEngine4SaaS")          \
    X(convertCustom4SaaS, PFN_ConvertPolicyToRecord, "ConvertXmlPolicyToPolColl4SaaS")         \
    X(updatePredefined4SaaS, PFN_UpdatePredefinedPolColl4SaaS, "UpdatePredefinedPolColl4SaaS") \
    X(uninitPolicyEngine, PFN_UninitPolicyEngine, "UninitPolicyEngine")                        \
    X(scanMemory, PFN_ScanMemory, "ScanMemory")                                                \
    X(scanMemory2, PFN_ScanMemory2, "ScanMemory2")                                             \
    X(scanMemory3, PFN_ScanMemory3, "ScanMemory3")                                             \
    X(scanFA, PFN_ScanFA, "ScanFA")                                                            \
    X(constructMultipart, PFN_ConstructMultipartScanResult, "ConstructMultipartScanResult")    \
    X(isExisFAPolicy, PFN_IsExisFAPolicyForTemplates, "IsExisFAPolicyForTemplates")            \
    X(entityNumber, PFN_PravixCount, "GetEntityNumber")                                        \
    X(templateNumber, PFN_PravixCount, "GetTemplateNumber")                                    \
    X(fileTypeName, PFN_PravixCodeName, "getFileTypeName")                                     \
    X(fileClassName, PFN_PravixCodeName, "getFileClassName")

// Atomic so that calls read them without the lock once the library is settled.
struct Entries {
// Each table row becomes one atomic pointer, so the row for init gives std::atomic<PFN_InitPravix>
// init. A new entry point needs just a new row: declaring, resolving and clearing all expand the
// same table.
#define QX_PRAVIX_MEMBER(member, type, name) std::atomic<type> member{nullptr};
    QX_PRAVIX_ENTRIES(QX_PRAVIX_MEMBER)
#undef QX_PRAVIX_MEMBER
};

// Guards g_module, g_unavailable, g_folder and g_log, and all writing of g_entries. It is not
// recursive, so code that holds it must not call Entry or the public functions that lock it.
std::mutex g_lock;
void* g_module = nullptr;
// A library that could not be opened is not tried again until Close() or
// SetFolder(): every scan asks for the timers, and each failed open takes
// the loader's process-wide lock.
bool g_unavailable = false;
// g_module or g_unavailable set: the entries stay as they are until Close()
// or SetFolder(), and every call (timers included, on every scan) reads them
// without taking g_lock.
std::atomic<bool> g_settled{false};
Entries g_entries;
// Empty means that the library is looked for by its bare name alone.
std::string g_folder;
LogFunction g_log = nullptr;

template <class Fn>
Fn Resolve(const char* name)
{
    // Null when the library does not export the name. The cast checks nothing, so the type in the
    // table must match the engine's real signature.
    return reinterpret_cast<Fn>(qx_DynSymbol(g_module, name));
}

// Opens the library when it is neither open nor known to be missing; the
// entries are settled afterwards either way. Caller holds g_lock.
void OpenLocked()
{
    // Several threads can find the library unsettled at once; those that waited for g_lock while
    // the first one opened it return here.
    if (g_module || g_unavailable)
        return;
    std::string error;
    if (!g_folder.empty()) {
        std::string path = g_folder;
        if (path.back() != '/')
            path += '/';
        // With the folder "/opt/x" this tries "/opt/x/libPravix.so". If that fails, the bare name
        // below goes through the loader's normal search, and the warning then carries the error of
        // that second attempt.
        g_module = qx_DynLoad((path + kLibraryName).c_str(), error);
    }
    if (!g_module)
        g_module = qx_DynLoad(kLibraryName, error);
    if (!g_module) {
        // Remembers the failure, so the warning is given once per failed attempt and not on every
        // call.
        g_unavailable = true;
        if (g_log) {
            char text[1024];
            std::snprintf(text, sizeof text, "cannot load the DLP engine %s: %s", kLibraryName, error.c_str());
            // Runs with g_lock held and before the state is settled, so the log function must not
            // call back into this namespace.
            g_log(kWarningLevel, text);
        }
    } else {
#define QX_PRAVIX_RESOLVE(member, type, name) \
    g_entries.member.store(Resolve<type>(name), std::memory_order_relaxed);
        // Each name is looked up separately: one that the library lacks stays null and gets its
        // fallback, while the others work.
        QX_PRAVIX_ENTRIES(QX_PRAVIX_RESOLVE)
#undef QX_PRAVIX_RESOLVE
    }
    // Publishes the relaxed stores above: a thread that reads true with acquire also sees the
    // pointers. It is set after a failed open too, when the pointers are all null.
    g_settled.store(true, std::memory_order_release);
}

// Caller holds g_lock.
void ClearEntriesLocked()
{
    // Sends later calls back to g_lock, where they wait until the change in progress is complete.
    g_settled.store(false, std::memory_order_release);
#define QX_PRAVIX_CLEAR(member, type, name) g_entries.member.store(nullptr, std::memory_order_relaxed);
    QX_PRAVIX_ENTRIES(QX_PRAVIX_CLEAR)
#undef QX_PRAVIX_CLEAR
}

// The entry point picked from the (opened) library, or null.
template <class Fn>
Fn Entry(std::atomic<Fn> Entries::*member)
{
    // The fast path is this one atomic load. Otherwise the lock is taken and OpenLocked checks
    // again whether there is still anything to open.
    if (!g_settled.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(g_lock);
        OpenLocked();
    }
    // Relaxed is enough, as either the acquire load or the mutex has already ordered this read
    // after the stores.
    return (g_entries.*member).load(std::memory_order_relaxed);
}

// Calls the entry point, or answers fallback when the library or the entry
// point is missing.
template <class Fn, class R, class... Args>
R CallOr(std::atomic<Fn> Entries::*member, R fallback, Args&&... args)
{
    // The type of fallback sets the return type, which is why callers returning pointers pass a
    // typed null: a plain nullptr would make R the type std::nullptr_t.
    Fn fn = Entry(member);
    return fn ? fn(std::forward<Args>(args)...) : fallback;
}

// Despite its name it goes through Entry, so it can open the library. The call is dropped just
// when that fails or the entry point is absent.
template <class Fn, class... Args>
void CallIfLoaded(std::atomic<Fn> Entries::*member, Args&&... args)
{
    if (Fn fn = Entry(member))
        fn(std::forward<Args>(args)...);
}

}  // namespace

int InitPravix(const char* enumPath, const char* policyPath, const char* nameListPath, const char* etyvPath,
               const char* entityConfigPath, const PravixOptionMap& options)
{
    // The fallback 0 looks the same as a 0 returned by the engine itself; IsOpen tells whether a
    // library is loaded.
    return CallOr(&Entries::init, 0, enumPath, policyPath, nameListPath, etyvPath, entityConfigPath, options);
}

int InitPravix4SaaS(const char* enumPath, const char* policyPath, const char* nameListPath, const char* etyvPath,
                    const char* entityConfigPath, const PravixOptionMap& options)
{
    return CallOr(&Entries::init4SaaS, 0, enumPath, policyPath, nameListPath, etyvPath, entityConfigPath, options);
}

int UnInitPravix()
{
    // Goes through Entry like the other calls, so it opens the library if that has not been tried
    // yet.
    return CallOr(&Entries::uninit, 0);
}

int UnInitPravix4SaaS()
{
    return CallOr(&Entries::uninit4SaaS, 0);
}

int ExportDefaultPolicy(std::string& policy)
{
    // Without the engine the string is left as the caller passed it.
    return CallOr(&Entries::exportDefaultPolicy, 0, policy);
}

int qx_setTimeOutToTimer(int timer, int limit, int granularity)
{
    return CallOr(&Entries::setTimeOutToTimer, 0, timer, limit, granularity);
}

void qx_TimerReset(int timer)
{
    CallIfLoaded(&Entries::timerReset, timer);
}

void qx_TimerClear()
{
    // The entry point takes no arguments, so one call stands for no particular timer.
    CallIfLoaded(&Entries::timerClear);
}

int qx_isTimeOut(int timer)
{
    return CallOr(&Entries::isTimeOut, 0, timer);
}

int qx_getRemainedTime(int* remaining, int timer)
{
    // When the fallback is used *remaining is not written, so the caller should set it beforehand.
    return CallOr(&Entries::remainedTime, 0, remaining, timer);
}

void setPravixLogFunc(PFN_PravixLog log, PFN_PravixLogEx logEx)
{
    // The two functions are handed on and not kept here. After Close and a new opening they have
    // to be set again, and if the engine is absent they are lost.
    CallIfLoaded(&Entries::setLogFunc, log, logEx);
}

void clearPravixLogFunc()
{
    // Only an engine still loaded holds the functions.
    PFN_clearPravixLogFunc fn = nullptr;
    {
        // Entry is avoided because it could open a library just to clear its log functions. The
        // lock covers the lookup alone, so the engine function runs without it.
        std::lock_guard<std::mutex> guard(g_lock);
        fn = g_module ? g_entries.clearLogFunc.load(std::memory_order_relaxed) : nullptr;
    }
    if (fn)
        fn();
}

int ConvertXMLPolicyToSerializedPolicy(const std::string& defaultPolicy, const std::string& enumText,
                                       const std::string& policyXml, std::string& serialized)
{
    return CallOr(&Entries::convertXml, 0, defaultPolicy, enumText, policyXml, serialized);
}

void* InitPolicyEngine(const std::string& serialized, int flags)
{
    // A null result can come from the engine or from its absence, so callers must test it either
    // way.
    return CallOr(&Entries::initPolicyEngine, static_cast<void*>(nullptr), serialized, flags);
}

int ConvertFullXMLPolicyToSerializedPolicy(const std::string& policyXml, PravixPolicyRecord& record)
{
    return CallOr(&Entries::convertFull, 0, policyXml, record);
}

void* InitPolicyEngineEx(PravixPolicyRecord& record)
{
    // Takes a policy record where InitPolicyEngine takes a string and flags; the record is passed
    // by reference, so the engine works on the caller's object.
    return CallOr(&Entries::initPolicyEngineEx, static_cast<void*>(nullptr), record);
}

int ConvertFullXmlPolicyToPolColl4SaaS(const std::string& policyXml, PravixPolicyRecord& record)
{
    return CallOr(&Entries::convertFull4SaaS, 0, policyXml, record);
}

void* InitPolicyEngine4SaaS(PravixPolicyRecord& record)
{
    return CallOr(&Entries::initPolicyEngine4SaaS, static_cast<void*>(nullptr), record);
}

int ConvertXmlPolicyToPolColl4SaaS(const std::string& policyXml, PravixPolicyRecord& record)
{
    return CallOr(&Entries::convertCustom4SaaS, 0, policyXml, record);
}

int UpdatePredefinedPolColl4SaaS(const std::string& policyXml)
{
    return CallOr(&Entries::updatePredefined4SaaS, 0, policyXml);
}

int UninitPolicyEngine(void* policyEngine)
{
    // Passes the pointer on as it is, null included. It must come from the library that is loaded
    // now, since Close leaves policy engines alone.
    return CallOr(&Entries::uninitPolicyEngine, 0, policyEngine);
}

int ScanMemory(const char* text, uint32_t length, const DlpComplianceInput* input, DlpComplianceOutput* output)
{
    return CallOr(&Entries::scanMemory, 0, text, length, input, output);
}

int ScanMemory2(void* policyEngine, const char* text, uint32_t length, const PravixNameSet& templateNames,
                PravixNameSet& matchedNames, char* forensic, uint32_t maxForensic, bool strict)
{
    // References are forwarded, so the engine fills the caller's own set and buffer. With the
    // fallback neither is touched, and old contents stay in them.
    return CallOr(&Entries::scanMemory2, 0, policyEngine, text, length, templateNames, matchedNames, forensic,
                  maxForensic, strict);
}

int ScanMemory3(void* policyEngine, const char* text, uint32_t length, const PravixNameSet& templateNames,
                PravixNameSet& matchedNames, DlpMatchDetail& detail, uint32_t* forensicLength, char* forensic,
                uint32_t* forensicPosition, uint32_t maxForensic, DlpPartResultList& partResults,
                DlpPartLocation& location, bool notSupported, int fileClass, int fileType, int64_t fileSize,
                const std::string& fileName, uint32_t maxMasked)
{
    // The order has to follow the engine's signature. Here matchedNames comes before detail, while
    // ScanFA takes them the other way round.
    return CallOr(&Entries::scanMemory3, 0, policyEngine, text, length, templateNames, matchedNames, detail,
                  forensicLength, forensic, forensicPosition, maxForensic, partResults, location, notSupported,
                  fileClass, fileType, fileSize, fileName, maxMasked);
}

int ScanFA(void* policyEngine, const PravixNameSet& templateNames, DlpMatchDetail& detail,
           PravixNameSet& matchedNames, const std::string& fileName, DlpPartResultList& partResults,
           DlpPartLocation& location, bool notSupported, int fileClass, int fileType, int64_t fileSize)
{
    return CallOr(&Entries::scanFA, 0, policyEngine, templateNames, detail, matchedNames, fileName, partResults,
                  location, notSupported, fileClass, fileType, fileSize);
}

bool ConstructMultipartScanResult(void* policyEngine, DlpMultipartDetails& merged, PravixNameSet& matchedNames,
                                  DlpPartResultList& partResults, const PravixNameSet& templateNames,
                                  uint32_t* forensicLength, char* forensic, uint32_t* forensicPosition)
{
    // Qualified and not forwarded: argument-dependent lookup would instantiate
    // the map over records this file does not see.
    PFN_ConstructMultipartScanResult fn = Pravix::Entry(&Entries::constructMultipart);
    // A null entry point gives false before any argument is used.
    return fn && fn(policyEngine, merged, matchedNames, partResults, templateNames, forensicLength, forensic,
                    forensicPosition);
}

bool IsExisFAPolicyForTemplates(const PravixNameSet& templateNames)
{
    // The fallback is false and not 0, so that the deduced return type is bool.
    return CallOr(&Entries::isExisFAPolicy, false, templateNames);
}

int GetEntityNumber(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    // The four values are passed through unread.
    return CallOr(&Entries::entityNumber, 0, a, b, c, d);
}

int GetTemplateNumber(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    return CallOr(&Entries::templateNumber, 0, a, b, c, d);
}

const char* getFileTypeName(uint32_t code)
{
    const char* name = CallOr(&Entries::fileTypeName, static_cast<const char*>(nullptr), code);
    // Null from the engine and null for its absence both become "", so callers can use the result
    // as a string without a test.
    return name ? name : "";
}

const char* getFileClassName(uint32_t code)
{
    const char* name = CallOr(&Entries::fileClassName, static_cast<const char*>(nullptr), code);
    return name ? name : "";
}

bool IsOpen()
{
    // Looks at the module without opening it, so it gives false until some call has loaded the
    // library.
    std::lock_guard<std::mutex> guard(g_lock);
    return g_module != nullptr;
}

void Close()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Cleared before the unload: a call that starts now opens the library
    // again rather than reading entries of the one going away.
    ClearEntriesLocked();
    // Calls in progress are not counted, so the caller must make sure that no engine function is
    // still running; its code may be unmapped here. A null module is ignored.
    qx_DynUnload(g_module);
    g_module = nullptr;
    g_unavailable = false;
}

void SetFolder(const char* folder)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Used at the next opening. If a library is already loaded, the new folder has no effect until
    // Close.
    g_folder = folder ? folder : "";
    g_unavailable = false;
    // An open library stays; a missing one is tried again.
    if (!g_module)
        g_settled.store(false, std::memory_order_release);
}

void SetLogFunction(LogFunction log)
{
    // To receive the warning about a failed load, the function must be set before the first engine
    // call. Null turns the warning off.
    std::lock_guard<std::mutex> guard(g_lock);
    g_log = log;
}

}  // namespace Pravix
