// Stand-in of the DLP policy engine library: the calls of the start-up and
// the tear-down, logged. InitPravix answers 1 unless a test says otherwise.
// The pravixstub_* functions are for tests only.
#include <mutex>
#include <string>

#include "platform/pravix/pravix.h"

#define PRAVIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kDefaultPolicy = "<policy name=\"default\" version=\"1\"/>";

struct State {
    std::mutex lock;
    std::string log;
    int initResult = 1;
    int started = 0;
};

State& state()
{
    static State s;
    return s;
}

std::string Text(const char* text)
{
    return text ? text : "(null)";
}

int Init(const char* entry, const char* enumPath, const char* policyPath, const char* nameListPath,
         const char* etyvPath, const char* entityConfigPath, const PravixOptionMap& options)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log += std::string(entry) + "(" + Text(enumPath) + "," + Text(policyPath) + "," + Text(nameListPath) + "," +
             Text(etyvPath) + "," + Text(entityConfigPath) + ",{";
    const char* sep = "";
    for (const auto& [key, value] : options) {
        s.log += sep + key + "=" + value;
        sep = ";";
    }
    s.log += "}) = " + std::to_string(s.initResult) + "\n";
    if (s.initResult)
        ++s.started;
    return s.initResult;
}

int UnInit(const char* entry)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log += std::string(entry) + "() = 0\n";
    if (s.started > 0)
        --s.started;
    return 0;
}

}  // namespace

PRAVIX_EXPORT int InitPravix(const char* enumPath, const char* policyPath, const char* nameListPath,
                             const char* etyvPath, const char* entityConfigPath, const PravixOptionMap& options)
{
    return Init("InitPravix", enumPath, policyPath, nameListPath, etyvPath, entityConfigPath, options);
}

PRAVIX_EXPORT int InitPravix4SaaS(const char* enumPath, const char* policyPath, const char* nameListPath,
                                  const char* etyvPath, const char* entityConfigPath, const PravixOptionMap& options)
{
    return Init("InitPravix4SaaS", enumPath, policyPath, nameListPath, etyvPath, entityConfigPath, options);
}

PRAVIX_EXPORT int UnInitPravix()
{
    return UnInit("UnInitPravix");
}

PRAVIX_EXPORT int UnInitPravix4SaaS()
{
    return UnInit("UnInitPravix4SaaS");
}

PRAVIX_EXPORT int ExportDefaultPolicy(std::string& policy)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log += "ExportDefaultPolicy() = 0\n";
    policy = kDefaultPolicy;
    return 0;
}

PRAVIX_EXPORT int qx_setTimeOutToTimer(int timer, int limit, int granularity)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log += "qx_setTimeOutToTimer(" + std::to_string(timer) + "," + std::to_string(limit) + "," +
             std::to_string(granularity) + ") = 0\n";
    return 0;
}

PRAVIX_EXPORT int UninitPolicyEngine(void* policyEngine)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log += std::string("UninitPolicyEngine(") + (policyEngine ? "engine" : "null") + ") = 0\n";
    return 0;
}

// Timers: one pair per thread, as the engine keeps them.
namespace {

struct ThreadTimers {
    int resets[3] = {0, 0, 0};
    int clears = 0;
    int running = 0;  // the timer reset last, 0 after a clear
};
thread_local ThreadTimers t_timers;

}  // namespace

PRAVIX_EXPORT void qx_TimerReset(int timer)
{
    if (timer >= 1 && timer <= 2) {
        ++t_timers.resets[timer];
        t_timers.running = timer;
    }
}

PRAVIX_EXPORT void qx_TimerClear()
{
    ++t_timers.clears;
    t_timers.running = 0;
}

namespace {

PFN_PravixLog g_logFn = nullptr;
PFN_PravixLogEx g_logExFn = nullptr;

}  // namespace

PRAVIX_EXPORT void setPravixLogFunc(PFN_PravixLog log, PFN_PravixLogEx logEx)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log += std::string("setPravixLogFunc(") + (log ? "fn" : "null") + "," + (logEx ? "fn" : "null") + ")\n";
    g_logFn = log;
    g_logExFn = logEx;
}

PRAVIX_EXPORT void clearPravixLogFunc()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log += "clearPravixLogFunc()\n";
    g_logFn = nullptr;
    g_logExFn = nullptr;
}

namespace {

// Small fixed tables: 12 entities, 5 templates.
constexpr int kEntityCount = 12;
constexpr int kTemplateCount = 5;

int Count(const char* entry, int value, intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log += std::string(entry) + "(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
             std::to_string(d) + ") = " + std::to_string(value) + "\n";
    return value;
}

}  // namespace

PRAVIX_EXPORT int GetEntityNumber(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    return Count("GetEntityNumber", kEntityCount, a, b, c, d);
}

PRAVIX_EXPORT int GetTemplateNumber(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    return Count("GetTemplateNumber", kTemplateCount, a, b, c, d);
}

// Inspection and faults, for tests.

// This thread's timer calls: resets of timer 1 and 2, clears, and the timer
// running now (0 none).
PRAVIX_EXPORT void pravixstub_ThreadTimers(int* resets1, int* resets2, int* clears, int* running)
{
    *resets1 = t_timers.resets[1];
    *resets2 = t_timers.resets[2];
    *clears = t_timers.clears;
    *running = t_timers.running;
}

// Writes a line through the log functions the library handed over; false
// when none are set.
PRAVIX_EXPORT bool pravixstub_Log(int level, const char* text)
{
    PFN_PravixLog log = nullptr;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        log = g_logFn;
    }
    if (!log)
        return false;
    log(level, text);
    return true;
}

// One line per call: "Entry(args) = result".
PRAVIX_EXPORT void pravixstub_GetLog(std::string* out)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    *out = s.log;
}

PRAVIX_EXPORT void pravixstub_ClearLog()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log.clear();
}

// What InitPravix and InitPravix4SaaS answer from now on (1 at load).
PRAVIX_EXPORT void pravixstub_SetInitResult(int result)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.initResult = result;
}

// Starts not yet matched by a stop.
PRAVIX_EXPORT int pravixstub_Started()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.started;
}
