// Filters and tagged records for the tests of the scan option, the compiled
// filter set and the handle table.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "qx_dedoz.h"
#include "settings/qx_fs_FilterHolder.h"

namespace scanopt {

struct Expr {
    std::string text;
    bool caseSensitive = false;
    bool enabled = true;
};

// A content filter over the body.
inline tagQxSFilterOption* Content(const std::vector<Expr>& exprs, const char* separator = "",
                                   const char* name = "content", const char* charset = "utf-8")
{
    std::vector<tagQxExpParm> parms;
    for (const Expr& e : exprs)
        parms.push_back({static_cast<int8_t>(e.caseSensitive), static_cast<int8_t>(e.enabled), 0, 1,
                         const_cast<char*>(e.text.c_str())});
    tagQxExpVecParm list{static_cast<int32_t>(parms.size()), parms.empty() ? nullptr : parms.data()};
    return qx_fs_ComposeContentFilterOption(charset, name, 1, "", 0, separator, &list, 0, 0, 1, 0);
}

inline void Free(tagQxSFilterOption* holder)
{
    if (!holder)
        return;
    qx_fs_ReleaseFilterOption(holder);
    std::free(holder);
}

// A type 2 record as the compose exports make it (malloc'd).
inline tagQxData* Wrap(tagQxSFilterOption* holder)
{
    auto* record = static_cast<tagQxData*>(std::malloc(sizeof(tagQxData)));
    record->mType = 2;
    record->mpData = holder;
    return record;
}

}  // namespace scanopt
