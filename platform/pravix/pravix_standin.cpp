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

// Inspection and faults, for tests.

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
