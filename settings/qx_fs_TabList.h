// TAB-separated lists as the host passes them.
#pragma once

#include <cstddef>
#include <cstring>

// Calls f(piece, length) for every non-empty piece of a TAB-separated text, in
// order, until f returns false; false then. NULL has no pieces.
template <typename F>
bool qx_fs_ForEachTabPiece(const char* text, F&& f)
{
    if (!text)
        return true;
    const char* p = text;
    for (;;) {
        const char* tab = std::strchr(p, '\t');
        const size_t n = tab ? static_cast<size_t>(tab - p) : std::strlen(p);
        if (n > 0 && !f(p, n))
            return false;
        if (!tab)
            return true;
        p = tab + 1;
    }
}

// The number of non-empty pieces.
inline int qx_fs_CountTabPieces(const char* text)
{
    int n = 0;
    qx_fs_ForEachTabPiece(text, [&n](const char*, size_t) {
        ++n;
        return true;
    });
    return n;
}
