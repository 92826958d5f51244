/*
 * Holds the process-wide default separators, the containers that own parsed expression trees, and
 * two in-place string helpers. Freeing a set frees its vectors, and these free their trees.
 */
#include "expr/QxExpTreeList.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "expr/QxExpTree.h"
#include "expr/qx_fs_Alloc.h"

namespace {

std::mutex g_defaultLock;
std::string g_defaultSeparators;

}  // namespace

cString qx_GetDefaultSeparators()
{
    // The result is built under the lock, since a concurrent set could invalidate the pointer from
    // c_str().
    std::lock_guard<std::mutex> lock(g_defaultLock);
    return cString(g_defaultSeparators.c_str());
}

void qx_SetDefaultSeparators(const char* separators)
{
    std::lock_guard<std::mutex> lock(g_defaultLock);
    // A std::string cannot be assigned from NULL, so NULL is stored as an empty string.
    g_defaultSeparators = separators ? separators : "";
}

QxExpTreeSet* qx_ExpTreeSet_New()
{
    return static_cast<QxExpTreeSet*>(qx_fs_Calloc(1, sizeof(QxExpTreeSet)));
}

void qx_ExpTreeSet_Free(QxExpTreeSet* set)
{
    if (!set)
        return;
    for (QxExpTreeVec* vec : set->slots)
        qx_ExpTreeVec_Free(vec);
    std::free(set);
}

QxExpTreeVec* qx_ExpTreeVec_New(uint32_t count)
{
    auto* vec = static_cast<QxExpTreeVec*>(qx_fs_Calloc(1, sizeof(QxExpTreeVec)));
    if (!vec)
        return nullptr;
    if (count > 0) {
        vec->trees = static_cast<QxExpTree**>(qx_fs_Calloc(count, sizeof(QxExpTree*)));
        if (!vec->trees) {
            std::free(vec);
            return nullptr;
        }
    }
    vec->count = count;
    return vec;
}

void qx_ExpTreeVec_Free(QxExpTreeVec* vec)
{
    if (!vec)
        return;
    if (vec->trees) {
        // Trees chained through next go too, so a tree must be reachable from one slot only.
        for (uint32_t i = 0; i < vec->count; ++i)
            qx_ExpTree_Free(vec->trees[i]);
        std::free(vec->trees);
    }
    std::free(vec);
}



// Marks the bytes present, then writes them back in ascending order: "b,a,b" becomes ",ab". The
// result is never longer than the input, and an empty text skips the loop because low stays above
// high.
char* qx_SortUniqueSeparators(char* text)
{
    if (!text)
        return nullptr;
    bool seen[256] = {};
    int low = 256, high = -1;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        seen[*p] = true;
        if (*p < low)
            low = *p;
        if (*p > high)
            high = *p;
    }
    char* out = text;
    for (int c = low; c <= high; ++c)
        if (seen[c])
            *out++ = static_cast<char>(c);
    *out = '\0';
    return text;
}

void qx_StrLowerAscii(char* text)
{
    if (!text)
        return;
    // Bytes outside A to Z stay as they are, so UTF-8 sequences survive.
    for (char* p = text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
}
