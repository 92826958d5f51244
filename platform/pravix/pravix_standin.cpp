// Stand-in of the DLP policy engine library. Every call but the timers' is
// logged with its arguments. InitPravix answers 1 unless a test says
// otherwise; conversions read the policy (qev/pravix/); policy engines
// live in a registry; the scans match through pravix_match.h. The
// pravixstub_* functions are for tests only.
#include <expat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/pravix/pravix.h"
#include "platform/pravix/pravix_match.h"

// C linkage keeps the exported names unmangled, so they can be looked up by plain name, and the
// default visibility keeps them exported even in a build that hides symbols. With C linkage two
// exported functions can't share a name and differ only in parameters.
#define PRAVIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kDefaultPolicy = "<policy name=\"default\" version=\"1\"/>";

// A started policy engine; its address is the handle.
struct Engine {
    // Taken from State::nextEngineId and printed in the log as engine#N, so log lines don't depend
    // on where the engine was allocated.
    int id = 0;
    // The text exactly as received, kept for pravixstub_EnginePolicy; the scans use the compiled
    // form instead.
    std::string policy;
    std::shared_ptr<const PravixPolicy> compiled;
};

// What the entry points share across threads. The fields are read and written with lock held, and
// the same lock also guards g_canned, g_logFn and g_logExFn further down. The timers stay outside
// it and use atomics and thread-local data.
struct State {
    // Not recursive: code that holds it must not call an exported function that locks again, or it
    // deadlocks. Shared work is therefore put into helpers that receive the State from a caller
    // already holding the lock.
    std::mutex lock;
    std::string log;
    int initResult = 1;
    // Raised by a successful Init, lowered by UnInit, and kept from going below 0.
    int started = 0;
    bool failConversions = false;
    bool failEngineStarts = false;
    bool faPolicyExists = false;
    // Owns the engines, keyed by their own address; erasing an entry destroys the engine. Lookups
    // compare addresses and don't read through the pointer a caller passes in.
    std::map<const void*, std::unique_ptr<Engine>> engines;
    // Does not go back when an engine is released, so a number in the log stands for one engine
    // even if a later one gets the same address.
    int nextEngineId = 1;
    int badReleases = 0;
    // The last default-policy and enumeration texts handed to a conversion.
    std::string lastDefaultPolicy, lastEnumText;
    // One line per ScanFA: name|class|type|size|entity|field|kind.
    std::string faJournal;
};

State& state()
{
    // Built on the first call, and the language makes that initialization thread-safe, so entry
    // points may be called before this file's other statics are set up.
    static State s;
    return s;
}

std::string Text(const char* text)
{
    // Building a std::string from a null pointer is undefined, so null gets a visible text of its
    // own.
    return text ? text : "(null)";
}

// Common body of InitPravix and InitPravix4SaaS, which differ only in the name logged. The lock is
// held from the first piece of the log line to the last, so lines of other threads can't land in
// between.
int Init(const char* entry, const char* enumPath, const char* policyPath, const char* nameListPath,
         const char* etyvPath, const char* entityConfigPath, const PravixOptionMap& options)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log += std::string(entry) + "(" + Text(enumPath) + "," + Text(policyPath) + "," + Text(nameListPath) + "," +
             Text(etyvPath) + "," + Text(entityConfigPath) + ",{";
    // Empty before the first option and ";" afterwards, so two options are logged as {a=1;b=2} and
    // none as {}.
    const char* sep = "";
    for (const auto& [key, value] : options) {
        s.log += sep + key + "=" + value;
        sep = ";";
    }
    // The knob's value is passed on as it is: with 5 set and a successful global start, the caller
    // gets 5 rather than 1.
    int result = s.initResult;
    // The && skips the global start when the knob says 0, so a forced failure leaves no global
    // policy work behind. A nonzero answer from PravixStartGlobal turns the result into 0.
    if (result && PravixStartGlobal(policyPath, nameListPath, etyvPath, options) != 0)
        result = 0;
    s.log += "}) = " + std::to_string(result) + "\n";
    if (result)
        ++s.started;
    return result;
}

// Common body of both stop calls. They share one counter, so a start through one entry point can
// be balanced by a stop through the other.
int UnInit(const char* entry)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log += std::string(entry) + "() = 0\n";
    // A stop without a start leaves the counter at 0 instead of making it negative, which would
    // hide a later start.
    if (s.started > 0)
        --s.started;
    // Not tied to the counter, which only serves pravixstub_Started.
    PravixStopGlobal();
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

// Timers: the limits are the process's, the running timer each thread's own,
// as the engine keeps them.
namespace {

// Indexed by the timer id itself, 1 or 2, which is why there are three slots. Static storage
// starts at zero, so no timer has a limit until qx_setTimeOutToTimer sets one. Atomic because one
// thread may store a limit while others query it without the state lock.
std::atomic<int> g_timerLimits[3];  // seconds, 0 never expires
std::atomic<bool> g_forceTimeOut{false};

// A thread has at most one running timer: resetting timer 2 while timer 1 runs replaces it, since
// running and started exist once.
struct ThreadTimers {
    // Indexed by timer id like g_timerLimits.
    int resets[3] = {0, 0, 0};
    int clears = 0;
    int running = 0;  // the timer reset last, 0 after a clear
    // Has a meaning only while running is nonzero; a clear leaves the old value in place.
    std::chrono::steady_clock::time_point started;
};
// Static TLS: a dynamic TLS block of an unloaded module makes LeakSanitizer's
// tracer fault at exit in threads that never touched it.
thread_local ThreadTimers t_timers __attribute__((tls_model("initial-exec")));

// The timer a query is about: 1 or 2 when that one runs, any other id the
// one running now; 0 none.
int QueriedTimer(int timer)
{
    // With timer 1 running, a query for 1 gives 1, a query for 2 gives 0, and a query for 0 or 7
    // gives 1.
    if (timer == 1 || timer == 2)
        return t_timers.running == timer ? timer : 0;
    return t_timers.running;
}

// Seconds left of the running timer; INT_MAX without a limit.
int64_t Remaining(int timer)
{
    // Tested before the limit, so a forced timeout also hits a timer without one. A thread with no
    // running timer is not affected, because the callers return before they get here.
    if (g_forceTimeOut.load())
        return 0;
    // Loaded once, so the test for no limit and the subtraction below use the same value even if
    // another thread changes it meanwhile.
    const int limit = g_timerLimits[timer].load();
    if (limit <= 0)
        return INT_MAX;
    // The cast drops fractions: with a limit of 10, after 9.9 seconds elapsed is 9 and 1 second is
    // left; expiry comes at the full 10. The steady clock is not moved by changes to the system
    // time.
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                    t_timers.started);
    // Goes negative once the limit has passed, for example 5 - 8 = -3, so callers have to test for
    // <= 0 and not for == 0.
    return limit - elapsed.count();
}

}  // namespace

PRAVIX_EXPORT int qx_setTimeOutToTimer(int timer, int limit, int granularity)
{
    // Also protects the array access below: an id other than 1 or 2 stores nothing and gets -1,
    // but the call is still logged.
    const int result = (timer == 1 || timer == 2) ? 0 : -1;
    // Takes effect on timers already running in any thread, because Remaining reads the limit at
    // query time. A limit of 0 or less switches expiry off.
    if (result == 0)
        g_timerLimits[timer].store(limit);
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The granularity is logged and has no other effect.
    s.log += "qx_setTimeOutToTimer(" + std::to_string(timer) + "," + std::to_string(limit) + "," +
             std::to_string(granularity) + ") = " + std::to_string(result) + "\n";
    return result;
}

PRAVIX_EXPORT void qx_TimerReset(int timer)
{
    // Other ids are ignored without an error, which also keeps the index into resets in range.
    if (timer >= 1 && timer <= 2) {
        ++t_timers.resets[timer];
        t_timers.running = timer;
        // A reset of the timer already running starts its countdown again from the full limit.
        t_timers.started = std::chrono::steady_clock::now();
    }
}

PRAVIX_EXPORT void qx_TimerClear()
{
    ++t_timers.clears;
    // Enough to stop the timer, since every query goes through QueriedTimer, which then answers 0.
    t_timers.running = 0;
}

PRAVIX_EXPORT int qx_isTimeOut(int timer)
{
    const int queried = QueriedTimer(timer);
    // Without a matching running timer the answer is 0, not timed out, and Remaining is not called
    // with id 0.
    return queried && Remaining(queried) <= 0 ? 1 : 0;
}

// Answers 1 when a countdown is running and 0 otherwise. On 0 the caller's variable keeps its old
// value, so the return value has to be checked first.
PRAVIX_EXPORT int qx_getRemainedTime(int* remaining, int timer)
{
    const int queried = QueriedTimer(timer);
    if (!queried)
        return 0;
    const int64_t left = Remaining(queried);
    // INT_MAX is the value Remaining uses for a timer without a limit.
    if (left == INT_MAX)
        return 0;  // no limit: nothing to count down
    // A null pointer is allowed and asks only whether a countdown is running. The value stored may
    // be 0 or negative once the time is spent.
    if (remaining)
        *remaining = static_cast<int>(left);
    return 1;
}

namespace {

// Both pointers are set and cleared together under the state lock; pravixstub_Log reads the first.
PFN_PravixLog g_logFn = nullptr;
PFN_PravixLogEx g_logExFn = nullptr;

}  // namespace

PRAVIX_EXPORT void setPravixLogFunc(PFN_PravixLog log, PFN_PravixLogEx logEx)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Logs whether each function was given and not its address, which would differ between runs
    // and make the text useless to compare.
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

// Logs the four arguments and hands value back unchanged, so the arguments have no influence on
// the answer.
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

namespace {

// Class codes 1-6 and a few type codes of the engine's numbering.
constexpr const char* kClassNames[] = {"", "Document", "Compound Document", "Archive", "Encrypted Archive",
                                       "Protected Document", "Binary"};
struct TypeName {
    uint32_t code;
    const char* name;
};
// The codes are sparse, so getFileTypeName searches the rows instead of indexing by code.
constexpr TypeName kTypeNames[] = {{1, "Plain Text"}, {13, "Microsoft Word"}, {37, "ZIP"},
                                   {103, "Executable"}, {128, "Other"}};

}  // namespace

PRAVIX_EXPORT const char* getFileClassName(uint32_t code)
{
    // The empty entry at index 0 lets the code serve as the index. Code 3 gives "Archive"; 0 and 7
    // give the empty string. The result is a literal, so the caller must not free it.
    return code >= 1 && code < std::size(kClassNames) ? kClassNames[code] : "";
}

PRAVIX_EXPORT const char* getFileTypeName(uint32_t code)
{
    // A code without a row ends in the empty string, not in null, so callers can use the result as
    // text directly.
    for (const TypeName& row : kTypeNames)
        if (row.code == code)
            return row.name;
    return "";
}

// Policies and policy engines.
namespace {

// Keeps each logged text on one line and shows control bytes. For example, a, tab, b becomes
// a\x09b. It works by length, so a NUL inside the text appears as \x00 and does not end it.
std::string Escaped(const char* text, size_t length)
{
    if (!text)
        return "(null)";
    std::string out;
    // A lower bound only; escapes make the result longer than the input.
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the < 0x20 test. As
        // unsigned they are copied unchanged, so UTF-8 text stays readable.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Doubling the backslash keeps a backslash followed by n in the text distinct from a real
        // line break, which is logged as \n.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c == 0x7F) {
            // Room for the backslash, x, two digits and the NUL, 5 of the 8 bytes.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

std::string Escaped(const std::string& text)
{
    return Escaped(text.data(), text.size());
}

// Two names come out as {A;B} and an empty set as {}.
std::string Names(const PravixNameSet& names)
{
    std::string out = "{";
    const char* sep = "";
    for (const std::string& name : names) {
        out += sep + Escaped(name);
        sep = ";";
    }
    return out + "}";
}

// Takes the address as void*: argument-dependent lookup on the records' own
// types would instantiate templates over records this file does not see.
// Where the caller's object lives, as %p prints it.
template <class T>
std::string Address(const T& object)
{
    char text[32];
    // std::addressof gives the true address even if the type overloads the & operator.
    std::snprintf(text, sizeof text, "%p", static_cast<const void*>(std::addressof(object)));
    return text;
}

// Prints the value behind the pointer at the time of the call. The scans build their log line
// before they write results, so it shows what the caller passed in.
std::string Counter(const uint32_t* value)
{
    return value ? std::to_string(*value) : "(null)";
}

bool WellFormed(const std::string& xml)
{
    // The null second argument asks for the check alone; StartEngineLocked calls the same reader
    // with a place for the compiled policy. Conversions and engine starts therefore accept the
    // same texts.
    return PravixReadPolicy(xml, nullptr) == 0;
}

// Caller holds the state lock.
int ConvertLocked(State& s, const std::string& policyXml)
{
    // The knob is tested first, so a forced failure gives -1 without reading the policy.
    return !s.failConversions && WellFormed(policyXml) ? 0 : -1;
}

// Caller holds the state lock. Returns the engine's address as the handle, or null when the knob
// is set or the policy can't be read; the call is logged either way. The registry keeps ownership,
// so a handle is given back through UninitPolicyEngine and not deleted.
void* StartEngineLocked(State& s, const char* entry, const std::string& policy)
{
    void* handle = nullptr;
    std::shared_ptr<const PravixPolicy> compiled;
    if (!s.failEngineStarts && PravixReadPolicy(policy, &compiled) == 0) {
        auto engine = std::make_unique<Engine>();
        engine->compiled = std::move(compiled);
        // Taken only once the policy has been accepted, so a failed start uses up no number.
        engine->id = s.nextEngineId++;
        engine->policy = policy;
        // Must be read before the move in the next line, which leaves engine empty.
        handle = engine.get();
        s.engines.emplace(handle, std::move(engine));
    }
    s.log += std::string(entry) + "(" + Escaped(policy) + ") = ";
    // The + binds tighter than ?:, so the number and the line break belong to the first branch.
    // The cast back is valid because the handle was made from an Engine pointer in this function.
    s.log += handle ? "engine#" + std::to_string(static_cast<Engine*>(handle)->id) + "\n" : "null\n";
    return handle;
}

// "engine#N" for a live handle, "null", or "dead" for anything else.
std::string EngineName(const State& s, const void* handle)
{
    if (!handle)
        return "null";
    // Only compares addresses, so a released handle can be named without touching freed memory.
    auto it = s.engines.find(handle);
    return it == s.engines.end() ? "dead" : "engine#" + std::to_string(it->second->id);
}

// Common body of the conversions into a record. The serialized form is the XML text itself, which
// is what lets StartFromRecord read it again with the same reader. On failure the record is left
// as it was.
int ConvertToRecord(const char* entry, const std::string& policyXml, PravixPolicyRecord& record)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const int result = ConvertLocked(s, policyXml);
    if (result == 0)
        record.serialized = policyXml;
    s.log += std::string(entry) + "(" + Escaped(policyXml) + ") = " + std::to_string(result) + "\n";
    return result;
}

void* StartFromRecord(const char* entry, const PravixPolicyRecord& record)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return StartEngineLocked(s, entry, record.serialized);
}

}  // namespace

PRAVIX_EXPORT int ConvertXMLPolicyToSerializedPolicy(const std::string& defaultPolicy, const std::string& enumText,
                                                     const std::string& policyXml, std::string& serialized)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // On -1 the caller's serialized string keeps its old content.
    const int result = ConvertLocked(s, policyXml);
    if (result == 0)
        serialized = policyXml;
    // Kept even when the conversion fails, so a test can see the texts of a refused call too. They
    // play no part in the result.
    s.lastDefaultPolicy = defaultPolicy;
    s.lastEnumText = enumText;
    s.log += "ConvertXMLPolicyToSerializedPolicy(" + Escaped(defaultPolicy) + "," + Escaped(enumText) + "," +
             Escaped(policyXml) + ") = " + std::to_string(result) + "\n";
    return result;
}

PRAVIX_EXPORT void* InitPolicyEngine(const std::string& serialized, int flags)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The flags go into the logged name and nothing else: flags 3 logs InitPolicyEngine[3](...).
    // The temporary string lives until the end of the full expression, so the c_str() pointer
    // stays valid during the call.
    return StartEngineLocked(s, ("InitPolicyEngine[" + std::to_string(flags) + "]").c_str(), serialized);
}

PRAVIX_EXPORT int ConvertFullXMLPolicyToSerializedPolicy(const std::string& policyXml, PravixPolicyRecord& record)
{
    return ConvertToRecord("ConvertFullXMLPolicyToSerializedPolicy", policyXml, record);
}

PRAVIX_EXPORT void* InitPolicyEngineEx(PravixPolicyRecord& record)
{
    return StartFromRecord("InitPolicyEngineEx", record);
}

PRAVIX_EXPORT int ConvertFullXmlPolicyToPolColl4SaaS(const std::string& policyXml, PravixPolicyRecord& record)
{
    return ConvertToRecord("ConvertFullXmlPolicyToPolColl4SaaS", policyXml, record);
}

PRAVIX_EXPORT void* InitPolicyEngine4SaaS(PravixPolicyRecord& record)
{
    return StartFromRecord("InitPolicyEngine4SaaS", record);
}

PRAVIX_EXPORT int ConvertXmlPolicyToPolColl4SaaS(const std::string& policyXml, PravixPolicyRecord& record)
{
    return ConvertToRecord("ConvertXmlPolicyToPolColl4SaaS", policyXml, record);
}

// Checks and logs the policy but stores nothing, so engines already started keep the policy they
// have.
PRAVIX_EXPORT int UpdatePredefinedPolColl4SaaS(const std::string& policyXml)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const int result = ConvertLocked(s, policyXml);
    s.log += "UpdatePredefinedPolColl4SaaS(" + Escaped(policyXml) + ") = " + std::to_string(result) + "\n";
    return result;
}

// A handle that is not live (released twice, never started) is counted and
// answered -1; null does nothing.
PRAVIX_EXPORT int UninitPolicyEngine(void* policyEngine)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Taken before the erase; afterwards the lookup would say "dead" for a handle that was live.
    // The first release logs engine#N and a second one logs dead.
    const std::string name = EngineName(s, policyEngine);
    int result = 0;
    // erase both destroys the engine and reports how many entries went, so 0 means the handle was
    // not live. Null is tested first and is neither counted nor refused.
    if (policyEngine && !s.engines.erase(policyEngine)) {
        ++s.badReleases;
        result = -1;
    }
    s.log += "UninitPolicyEngine(" + name + ") = " + std::to_string(result) + "\n";
    return result;
}

// Canned answers, for tests of the library's evaluation (ScanFA among the
// scans, with the matched names and detail of ScanMemory3): set by the
// pravixstub_Canned* knobs, used by every scan until cleared. Guarded by the
// state lock.
namespace {

// One switch serves all the answers: setting any knob makes every scan on a live handle canned,
// and parts not set keep their defaults. With only a forensic text set, for instance, the scans
// report an empty set of matched names.
struct Canned {
    bool on = false;
    std::vector<int> templates, patterns, dictionaries;  // by list position
    PravixNameSet matched;
    DlpMatchDetail detail;
    std::string forensic;
    uint32_t forensicPosition = 0;
    bool fill = false;  // every byte offered, no NUL
    DlpMultipartDetails merged;
    PravixNameSet mergedNames;
    bool mergeFails = false;
};
Canned g_canned;

// Copies up to the shorter of the two lengths and leaves the remaining slots as the caller had
// them: answers {1,0} for a list of 3 write two slots and not the third. A null target is skipped.
void CannedList(const std::vector<int>& from, int* to, uint32_t count)
{
    for (uint32_t i = 0; to && i < count && i < from.size(); ++i)
        to[i] = from[i];
}

void CannedForensic(char* buffer, uint32_t max, uint32_t* length, uint32_t* position)
{
    // When nothing is to be written, length and position stay untouched as well.
    if (!g_canned.on || !buffer || (!g_canned.fill && g_canned.forensic.empty()))
        return;
    // Clips the text to the caller's limit: 10 bytes with a limit of 4 write 4. A fill takes the
    // whole limit and ignores the text.
    const uint32_t n = g_canned.fill ? max : std::min<uint32_t>(max, uint32_t(g_canned.forensic.size()));
    if (g_canned.fill)
        std::memset(buffer, 'F', n);
    else
        std::memcpy(buffer, g_canned.forensic.data(), n);
    // Ends the text only where there is room. With 3 bytes and a limit of 8 the NUL goes to index
    // 3 and the length stays 3; with n equal to max it would land one past the end.
    if (n < max)
        buffer[n] = 0;
    if (length)
        *length = n;
    if (position)
        *position = g_canned.forensicPosition;
}

}  // namespace

PRAVIX_EXPORT void pravixstub_CannedClear()
{
    std::lock_guard<std::mutex> guard(state().lock);
    // Also sets on back to false, so later scans go to the real matching again.
    g_canned = Canned{};
}

// Compliance answers: template flags, pattern and dictionary hit counts.
PRAVIX_EXPORT void pravixstub_CannedCompliance(const int* t, int nt, const int* p, int np, const int* d, int nd)
{
    std::lock_guard<std::mutex> guard(state().lock);
    g_canned.on = true;
    // The ranges are copied, so the caller's arrays need not outlive the call. Each pointer must
    // cover its count.
    g_canned.templates.assign(t, t + nt);
    g_canned.patterns.assign(p, p + np);
    g_canned.dictionaries.assign(d, d + nd);
}

// Matched names of ScanMemory2 and ScanMemory3, and the detail of the latter.
PRAVIX_EXPORT void pravixstub_CannedMatch(const PravixNameSet* names, const DlpMatchDetail* detail)
{
    std::lock_guard<std::mutex> guard(state().lock);
    g_canned.on = true;
    // names has to point to a set; a null detail stands for an empty one.
    g_canned.matched = *names;
    g_canned.detail = detail ? *detail : DlpMatchDetail{};
}

// The forensic window every scan writes; fill nonzero writes all it may.
PRAVIX_EXPORT void pravixstub_CannedForensic(const char* text, uint32_t position, int fill)
{
    std::lock_guard<std::mutex> guard(state().lock);
    g_canned.on = true;
    g_canned.forensic = text ? text : "";
    g_canned.forensicPosition = position;
    g_canned.fill = fill != 0;
}

// What ConstructMultipartScanResult answers.
PRAVIX_EXPORT void pravixstub_CannedMerge(const DlpMultipartDetails* merged, const PravixNameSet* names, int fails)
{
    std::lock_guard<std::mutex> guard(state().lock);
    g_canned.on = true;
    g_canned.merged = merged ? *merged : DlpMultipartDetails{};
    g_canned.mergedNames = names ? *names : PravixNameSet{};
    g_canned.mergeFails = fails != 0;
}

// Scans: every argument is logged, nothing matches. A scan on a handle that is
// not live answers -1.
namespace {

// Reads count elements, so the array must have at least that many; three values print as [1,0,2].
// A null array prints as (null), distinct from the empty [].
template <class T>
std::string List(const T* values, uint32_t count)
{
    if (!values)
        return "(null)";
    std::string out = "[";
    for (uint32_t i = 0; i < count; ++i)
        out += (i ? "," : "") + std::to_string(values[i]);
    return out + "]";
}

int EngineResult(const State& s, const void* handle)
{
    // Null gets -1 too, since only addresses of started engines are ever keys.
    return s.engines.count(handle) ? 0 : -1;
}

// The policy of a live handle.
const std::shared_ptr<const PravixPolicy>& Compiled(const State& s, const void* handle)
{
    // Precondition: the handle is live, as the result of find is used without a test. The scans
    // make sure by checking EngineResult first under the same lock. The reference lasts as long as
    // the engine stays registered, so the lock must be held while it is used.
    return s.engines.find(handle)->second->compiled;
}

}  // namespace

PRAVIX_EXPORT int ScanMemory(const char* text, uint32_t length, const DlpComplianceInput* input,
                             DlpComplianceOutput* output)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // This scan takes no engine handle; its result depends only on whether all three pointers were
    // given.
    const int result = text && input && output ? 0 : -1;
    s.log += "ScanMemory(" + Escaped(text, length) + "," + std::to_string(length) + ",";
    if (input)
        s.log += "{t=" + List(input->templateIds, input->templateCount) +
                 ";p=" + List(input->patternIds, input->patternCount) +
                 ";pmin=" + List(input->patternMinCounts, input->patternCount) +
                 ";d=" + List(input->dictionaryIds, input->dictionaryCount) +
                 ";dmin=" + List(input->dictionaryMinCounts, input->dictionaryCount) +
                 ";strict=" + std::to_string(input->strict) + "}";
    else
        s.log += "(null)";
    s.log += ",";
    // One letter for each output array the caller supplied: with template and pattern arrays but
    // no dictionary array the log shows {tp-}.
    if (output)
        s.log += std::string("{") + (output->templateMatched ? "t" : "-") + (output->patternHits ? "p" : "-") +
                 (output->dictionaryHits ? "d" : "-") + "}";
    else
        s.log += "(null)";
    s.log += ") = " + std::to_string(result) + "\n";
    // The canned lists are matched to the request by position, not by id, and the return value
    // remains the one worked out from the pointers above.
    if (g_canned.on && input && output) {
        CannedList(g_canned.templates, output->templateMatched, input->templateCount);
        CannedList(g_canned.patterns, output->patternHits, input->patternCount);
        CannedList(g_canned.dictionaries, output->dictionaryHits, input->dictionaryCount);
    } else if (result == 0) {
        PravixScanCompliance(text, length, *input, *output);
    }
    return result;
}

PRAVIX_EXPORT int ScanMemory2(void* policyEngine, const char* text, uint32_t length,
                              const PravixNameSet& templateNames, PravixNameSet& matchedNames, char* forensic,
                              uint32_t maxForensic, bool strict)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const int result = EngineResult(s, policyEngine);
    // Logged before matchedNames is replaced below, so the line shows the set as the caller passed
    // it.
    s.log += "ScanMemory2(" + EngineName(s, policyEngine) + "," + Escaped(text, length) + "," +
             std::to_string(length) + "," + Names(templateNames) + "," + Names(matchedNames) + "," +
             (forensic ? "buffer" : "(null)") + "," + std::to_string(maxForensic) + "," + (strict ? "1" : "0") +
             ") = " + std::to_string(result) + "\n";
    // Both branches require a live handle, so on -1 the names and the buffer stay as they were.
    if (g_canned.on && result == 0) {
        matchedNames = g_canned.matched;
        // This entry point has no outputs for length and position, hence the two nulls.
        CannedForensic(forensic, maxForensic, nullptr, nullptr);
    } else if (result == 0) {
        PravixScanNames(*Compiled(s, policyEngine), text, length, templateNames, matchedNames, forensic, maxForensic,
                        strict);
    }
    return result;
}

PRAVIX_EXPORT int ScanMemory3(void* policyEngine, const char* text, uint32_t length,
                              const PravixNameSet& templateNames, PravixNameSet& matchedNames,
                              DlpMatchDetail& detail, uint32_t* forensicLength, char* forensic,
                              uint32_t* forensicPosition, uint32_t maxForensic, DlpPartResultList& partResults,
                              DlpPartLocation& location, bool notSupported, int fileClass, int fileType,
                              int64_t fileSize, const std::string& fileName, uint32_t maxMasked)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // On a handle that is not live the one output written is the forensic length, set to 0 at the
    // end if the pointer was given.
    const int result = EngineResult(s, policyEngine);
    s.log += "ScanMemory3(" + EngineName(s, policyEngine) + "," + Escaped(text, length) + "," +
             std::to_string(length) + "," + Names(templateNames) + "," + Names(matchedNames) + ",detail@" +
             Address(detail) + "," + Counter(forensicLength) + "," + (forensic ? "buffer" : "(null)") + "," +
             Counter(forensicPosition) + "," + std::to_string(maxForensic) + ",parts=" +
             std::to_string(partResults.size()) + ",location@" + Address(location) + "," +
             (notSupported ? "1" : "0") + "," + std::to_string(fileClass) + "," + std::to_string(fileType) + "," +
             std::to_string(fileSize) + "," + Escaped(fileName) + "," + std::to_string(maxMasked) + ") = " +
             std::to_string(result) + "\n";
    if (g_canned.on && result == 0) {
        matchedNames = g_canned.matched;
        detail = g_canned.detail;
        // Appends one default part result, so the list grows by one with each canned scan; the
        // next call that gets the same list logs it in parts=.
        partResults.emplace_back();
        CannedForensic(forensic, maxForensic, forensicLength, forensicPosition);
    } else if (result == 0) {
        // The notSupported flag and the file's class, type, size and name are logged above but not
        // handed on to the matching; maxMasked is.
        PravixScanDetail(Compiled(s, policyEngine), text, length, templateNames, matchedNames, detail, forensicLength,
                         forensic, forensicPosition, maxForensic, partResults, location, maxMasked);
    } else if (forensicLength) {
        *forensicLength = 0;
    }
    return result;
}

PRAVIX_EXPORT int ScanFA(void* policyEngine, const PravixNameSet& templateNames, DlpMatchDetail& detail,
                         PravixNameSet& matchedNames, const std::string& fileName, DlpPartResultList& partResults,
                         DlpPartLocation& location, bool notSupported, int fileClass, int fileType,
                         int64_t fileSize)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const int result = EngineResult(s, policyEngine);
    s.log += "ScanFA(" + EngineName(s, policyEngine) + "," + Names(templateNames) + ",detail@" + Address(detail) +
             "," + Names(matchedNames) + "," + Escaped(fileName) + ",parts=" + std::to_string(partResults.size()) +
             ",location@" + Address(location) + "," + (notSupported ? "1" : "0") + "," +
             std::to_string(fileClass) + "," + std::to_string(fileType) + "," + std::to_string(fileSize) +
             ") = " + std::to_string(result) + "\n";
    // Written whatever the result, so a scan on a handle that is not live leaves a journal line
    // too. A file a.zip of class 3, type 37 and 120 bytes starts its line with a.zip|3|37|120.
    s.faJournal += Escaped(fileName) + "|" + std::to_string(fileClass) + "|" + std::to_string(fileType) + "|" +
                   std::to_string(fileSize) + "|" + Escaped(location.strEntityName) + "|" +
                   Escaped(location.strFieldName) + "|" + std::to_string(location.uiPartKind) + "\n";
    if (g_canned.on && result == 0) {
        matchedNames = g_canned.matched;
        detail = g_canned.detail;
        partResults.emplace_back();
    } else if (result == 0) {
        // Unlike ScanMemory3, this scan passes name, class, type and size on to the matching;
        // notSupported is only logged.
        PravixScanFileAttributes(Compiled(s, policyEngine), templateNames, detail, matchedNames, fileName,
                                 partResults, location, fileClass, fileType, fileSize);
    }
    return result;
}

PRAVIX_EXPORT bool ConstructMultipartScanResult(void* policyEngine, DlpMultipartDetails& merged,
                                                PravixNameSet& matchedNames, DlpPartResultList& partResults,
                                                const PravixNameSet& templateNames, uint32_t* forensicLength,
                                                char* forensic, uint32_t* forensicPosition)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Success is true here, while the scans above answer 0 for it.
    const bool result = EngineResult(s, policyEngine) == 0;
    s.log += "ConstructMultipartScanResult(" + EngineName(s, policyEngine) + ",merged@" + Address(merged) + "," +
             Names(matchedNames) + ",parts=" + std::to_string(partResults.size()) + "," + Names(templateNames) +
             "," + Counter(forensicLength) + "," + (forensic ? "buffer" : "(null)") + "," +
             Counter(forensicPosition) + ") = " + (result ? "1" : "0") + "\n";
    if (g_canned.on && result) {
        // Returns before any output is written, so a forced failure leaves the caller's merged
        // details, names and buffer alone.
        if (g_canned.mergeFails)
            return false;
        merged = g_canned.merged;
        matchedNames = g_canned.mergedNames;
        // The forensic length works both ways: on entry it is the room in the buffer, on return
        // the bytes written. Without the pointer the room counts as 0 and no byte goes into the
        // buffer.
        CannedForensic(forensic, forensicLength ? *forensicLength : 0, forensicLength, forensicPosition);
    } else if (result) {
        PravixMerge(Compiled(s, policyEngine), merged, matchedNames, partResults, templateNames, forensicLength,
                    forensic, forensicPosition);
    }
    return result;
}

PRAVIX_EXPORT bool IsExisFAPolicyForTemplates(const PravixNameSet& templateNames)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The knob can only force a yes. Otherwise the answer is yes as soon as one live engine has
    // file-attribute rules for the given templates, and the || then skips the check for the rest.
    bool exists = s.faPolicyExists;
    for (const auto& [handle, engine] : s.engines)
        exists = exists || (engine->compiled && PravixHasFileAttributeRules(*engine->compiled, templateNames));
    s.log += "IsExisFAPolicyForTemplates(" + Names(templateNames) + ") = " + (exists ? "1" : "0") + "\n";
    return exists;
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
    // The pointer is copied under the lock and called after its release. A log function that calls
    // back into this library, for example to clear itself, would otherwise deadlock on the state
    // lock.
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

// The file-attribute journal: one line per ScanFA with the name, class,
// type, size and the location's entity, field and part kind, '|'-separated
// (texts escaped as in the log).
PRAVIX_EXPORT void pravixstub_GetFAJournal(std::string* out)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    *out = s.faJournal;
}

PRAVIX_EXPORT void pravixstub_ClearFAJournal()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faJournal.clear();
}

PRAVIX_EXPORT void pravixstub_ClearLog()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The journal, the counters and the live engines are kept, and engine numbers go on from where
    // they were.
    s.log.clear();
}

// What InitPravix and InitPravix4SaaS answer from now on (1 at load).
PRAVIX_EXPORT void pravixstub_SetInitResult(int result)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Setting 0 also keeps Init from starting the global policy; any other value is returned as it
    // stands if that start succeeds.
    s.initResult = result;
}

// Starts not yet matched by a stop.
PRAVIX_EXPORT int pravixstub_Started()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.started;
}

// Conversions answer -1 from now on (nonzero) or check the XML again (0).
PRAVIX_EXPORT void pravixstub_SetConversionsFail(int fail)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Reaches every conversion and UpdatePredefinedPolColl4SaaS, since they all go through
    // ConvertLocked.
    s.failConversions = fail != 0;
}

// The starts of policy engines answer null from now on (nonzero).
PRAVIX_EXPORT void pravixstub_SetEngineStartsFail(int fail)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Engines already running are not affected and can still be scanned with and released.
    s.failEngineStarts = fail != 0;
}

// What IsExisFAPolicyForTemplates answers (false at load).
PRAVIX_EXPORT void pravixstub_SetFAPolicyExists(int exists)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Setting 0 does not force a no: a live engine with fitting rules still makes the answer true.
    s.faPolicyExists = exists != 0;
}

// Policy engines started and not released.
PRAVIX_EXPORT int pravixstub_LiveEngines()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.engines.size());
}

// Releases of handles that were not live.
PRAVIX_EXPORT int pravixstub_BadReleases()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.badReleases;
}

// The policy a live engine was started with; false when the handle is not live.
PRAVIX_EXPORT bool pravixstub_EnginePolicy(const void* policyEngine, std::string* policy)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Looks the handle up first, so a released one gives false and leaves the caller's string
    // unchanged.
    auto it = s.engines.find(policyEngine);
    if (it == s.engines.end())
        return false;
    *policy = it->second->policy;
    return true;
}

// The texts the last ConvertXMLPolicyToSerializedPolicy received, unescaped.
PRAVIX_EXPORT void pravixstub_LastConversionTexts(std::string* defaultPolicy, std::string* enumText)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    *defaultPolicy = s.lastDefaultPolicy;
    *enumText = s.lastEnumText;
}

// Every timer query reports the time as spent (nonzero) from now on.
PRAVIX_EXPORT void pravixstub_ForceTimeOut(int on)
{
    // Applies to all threads at once, though only to those with a running timer. Setting 0 returns
    // to the clock, and the start times are still there because forcing does not change them.
    g_forceTimeOut.store(on != 0);
}
