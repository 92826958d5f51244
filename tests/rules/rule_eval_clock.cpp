// Evaluates a size filter of Monday 11:00-11:59 (message size above 1000)
// against a message of 2000 bytes at the system's local time, and says
// whether it matched. Run under faketime to check the clock the size
// filters use.
#include <cstdio>
#include <cstdlib>

#include "state/ClassifyInfo.h"
#include "rules/qx_ResultEval.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterHolder.h"

int main()
{
    if (!InitOptionVariables())
        return 2;
    tagQxSFilterOption* holder = qx_fs_ComposeSizeFilterOption("utf-8", "size", 2, "MON:11", 4, 1000, 0);
    if (!holder)
        return 2;
    const tagQxSGlobalMsgInfo message{2000, 0};
    auto* info = new CClassifyInfo(&message, 1, nullptr, nullptr);
    if (!info)
        return 2;
    info->m_strEntityName = "MAILBODY";
    const int32_t matched =
        _evalSizeFilter(info, static_cast<const tagQxSSizeFilter*>(holder->pFilterStruc), 0, 1);
    std::printf("size filter %s\n", matched ? "matched" : "did not match");
    delete info;
    qx_fs_ReleaseFilterOption(holder);
    std::free(holder);
    FreeOptionVariables();
    return 0;
}
