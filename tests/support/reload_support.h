// A virus-scan engine reload from inside a walk, and the status reports the
// host's callback records meanwhile.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dispatch/DynamicZqapi.h"
#include "qx_dedoz.h"
#include "support/standins.h"

namespace reloadtest {

// The reports of the status callback, in order.
inline std::vector<std::pair<int, std::string>> g_status;
inline void RecordStatus(QxEZqapiStatus status, const char* path)
{
    g_status.emplace_back(status, path ? path : "(null)");
}

inline std::string CurrentEnginePath()
{
    DynamicZqapi* engine = AcquireGlobalZqapi();
    std::string path = engine && engine->pszPath ? engine->pszPath : "(none)";
    ReleaseDynamicZqapi(engine);
    return path;
}

struct MidWalk {
    std::string to;
    int code = 0;
    bool done = false;
    std::vector<std::pair<int, std::string>> seen;  // the reports at the last member's start
};
// A member hook of the virus-scan stand-in: it runs before the first member
// of every processing call, nested ones too, and reloads once.
inline void ReloadOnce(void* argument)
{
    auto* reload = static_cast<MidWalk*>(argument);
    if (!reload->done)
        kvqx_hf_reloadZqapi(&reload->code, reload->to.c_str());
    reload->done = true;
    reload->seen = g_status;
}

using SetMemberHook = void (*)(int, void (*)(void*), void*);

// Arms the virus-scan stand-in held to reload the engine to `to` at the next
// walk, with the status reports recorded from none; the stand-in's hook
// setter, to disarm it with (0, nullptr, nullptr).
inline SetMemberHook ArmReload(const QxTestHold& hold, MidWalk& reload, const std::string& to)
{
    auto setHook = hold.Function<SetMemberHook>("zqstub_SetMemberHook");
    int code = 0;
    kvqx_hf_setZqapiCallback(&code, RecordStatus);
    g_status.clear();
    reload.to = to;
    setHook(0, ReloadOnce, &reload);
    return setHook;
}

}  // namespace reloadtest
