#include "platform/qx_pravix.h"

#include <cstdio>
#include <mutex>

#include "platform/qx_dynload.h"

namespace Pravix {
namespace {

constexpr const char* kLibraryName = "Pravix.dll";
constexpr int kWarningLevel = 40;

struct Entries {
    PFN_InitPravix init = nullptr;
    PFN_InitPravix init4SaaS = nullptr;
    PFN_UnInitPravix uninit = nullptr;
    PFN_UnInitPravix uninit4SaaS = nullptr;
    PFN_ExportDefaultPolicy exportDefaultPolicy = nullptr;
    PFN_qx_setTimeOutToTimer setTimeOutToTimer = nullptr;
    PFN_UninitPolicyEngine uninitPolicyEngine = nullptr;
    PFN_qx_TimerReset timerReset = nullptr;
    PFN_qx_TimerClear timerClear = nullptr;
    PFN_setPravixLogFunc setLogFunc = nullptr;
    PFN_clearPravixLogFunc clearLogFunc = nullptr;
    PFN_PravixCount entityNumber = nullptr;
    PFN_PravixCount templateNumber = nullptr;
};

std::mutex g_lock;
void* g_module = nullptr;
Entries g_entries;
std::string g_folder;
LogFunction g_log = nullptr;

template <class Fn>
Fn Resolve(const char* name)
{
    return reinterpret_cast<Fn>(qx_DynSymbol(g_module, name));
}

// The entry points, opening the library first when it is not open. Caller
// holds g_lock.
const Entries& OpenLocked()
{
    if (g_module)
        return g_entries;
    std::string error;
    if (!g_folder.empty()) {
        std::string path = g_folder;
        if (path.back() != '/')
            path += '/';
        g_module = qx_DynLoad((path + kLibraryName).c_str(), error);
    }
    if (!g_module)
        g_module = qx_DynLoad(kLibraryName, error);
    if (!g_module) {
        if (g_log) {
            char text[1024];
            std::snprintf(text, sizeof text, "cannot load the DLP engine %s: %s", kLibraryName, error.c_str());
            g_log(kWarningLevel, text);
        }
        return g_entries;
    }
    g_entries.init = Resolve<PFN_InitPravix>("InitPravix");
    g_entries.init4SaaS = Resolve<PFN_InitPravix>("InitPravix4SaaS");
    g_entries.uninit = Resolve<PFN_UnInitPravix>("UnInitPravix");
    g_entries.uninit4SaaS = Resolve<PFN_UnInitPravix>("UnInitPravix4SaaS");
    g_entries.exportDefaultPolicy = Resolve<PFN_ExportDefaultPolicy>("ExportDefaultPolicy");
    g_entries.setTimeOutToTimer = Resolve<PFN_qx_setTimeOutToTimer>("qx_setTimeOutToTimer");
    g_entries.uninitPolicyEngine = Resolve<PFN_UninitPolicyEngine>("UninitPolicyEngine");
    g_entries.timerReset = Resolve<PFN_qx_TimerReset>("qx_TimerReset");
    g_entries.timerClear = Resolve<PFN_qx_TimerClear>("qx_TimerClear");
    g_entries.setLogFunc = Resolve<PFN_setPravixLogFunc>("setPravixLogFunc");
    g_entries.clearLogFunc = Resolve<PFN_clearPravixLogFunc>("clearPravixLogFunc");
    g_entries.entityNumber = Resolve<PFN_PravixCount>("GetEntityNumber");
    g_entries.templateNumber = Resolve<PFN_PravixCount>("GetTemplateNumber");
    return g_entries;
}

// The entry point picked from the (opened) library, or null.
template <class Fn>
Fn Entry(Fn Entries::*member)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return OpenLocked().*member;
}

}  // namespace

int InitPravix(const char* enumPath, const char* policyPath, const char* nameListPath, const char* etyvPath,
               const char* entityConfigPath, const PravixOptionMap& options)
{
    PFN_InitPravix fn = Entry(&Entries::init);
    return fn ? fn(enumPath, policyPath, nameListPath, etyvPath, entityConfigPath, options) : 0;
}

int InitPravix4SaaS(const char* enumPath, const char* policyPath, const char* nameListPath, const char* etyvPath,
                    const char* entityConfigPath, const PravixOptionMap& options)
{
    PFN_InitPravix fn = Entry(&Entries::init4SaaS);
    return fn ? fn(enumPath, policyPath, nameListPath, etyvPath, entityConfigPath, options) : 0;
}

int UnInitPravix()
{
    PFN_UnInitPravix fn = Entry(&Entries::uninit);
    return fn ? fn() : 0;
}

int UnInitPravix4SaaS()
{
    PFN_UnInitPravix fn = Entry(&Entries::uninit4SaaS);
    return fn ? fn() : 0;
}

int ExportDefaultPolicy(std::string& policy)
{
    PFN_ExportDefaultPolicy fn = Entry(&Entries::exportDefaultPolicy);
    return fn ? fn(policy) : 0;
}

int qx_setTimeOutToTimer(int timer, int limit, int granularity)
{
    PFN_qx_setTimeOutToTimer fn = Entry(&Entries::setTimeOutToTimer);
    return fn ? fn(timer, limit, granularity) : 0;
}

int UninitPolicyEngine(void* policyEngine)
{
    PFN_UninitPolicyEngine fn = Entry(&Entries::uninitPolicyEngine);
    return fn ? fn(policyEngine) : 0;
}

void qx_TimerReset(int timer)
{
    if (PFN_qx_TimerReset fn = Entry(&Entries::timerReset))
        fn(timer);
}

void qx_TimerClear()
{
    if (PFN_qx_TimerClear fn = Entry(&Entries::timerClear))
        fn();
}

void setPravixLogFunc(PFN_PravixLog log, PFN_PravixLogEx logEx)
{
    if (PFN_setPravixLogFunc fn = Entry(&Entries::setLogFunc))
        fn(log, logEx);
}

void clearPravixLogFunc()
{
    // Only an engine still loaded holds the functions.
    PFN_clearPravixLogFunc fn = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        fn = g_module ? g_entries.clearLogFunc : nullptr;
    }
    if (fn)
        fn();
}

int GetEntityNumber(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    PFN_PravixCount fn = Entry(&Entries::entityNumber);
    return fn ? fn(a, b, c, d) : 0;
}

int GetTemplateNumber(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    PFN_PravixCount fn = Entry(&Entries::templateNumber);
    return fn ? fn(a, b, c, d) : 0;
}

bool IsOpen()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_module != nullptr;
}

void Close()
{
    std::lock_guard<std::mutex> guard(g_lock);
    qx_DynUnload(g_module);
    g_module = nullptr;
    g_entries = Entries{};
}

void SetFolder(const char* folder)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_folder = folder ? folder : "";
}

void SetLogFunction(LogFunction log)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_log = log;
}

}  // namespace Pravix
