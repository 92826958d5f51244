/*
 * Keeps a growing array of pattern records and orders it three ways without moving the records:
 * each view is one third of a single pointer block and is refilled and sorted on its own. Patterns
 * are all added first, because growing the array may move the records the views point to, and a
 * changed count shifts where each third begins. The keyword sort also builds the folded texts its
 * comparison reads. Lookups then use the node view, and the id view yields the largest id.
 */
#include "engine/QxRegExprMgr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "expr/QxTextBuf.h"
#include "int_common/src/Utf8Cvt.h"

namespace {
// Room is added in fixed steps: the 129th pattern takes the capacity from 128 to 256.
constexpr uint32_t kRecordStep = 128;

enum View { kKeywordView = 0, kIdView = 1, kNodeView = 2 };

// With 5 records the keyword view starts at slot 0, the id view at 5 and the node view at 10.
QxPatternRecord** ViewOf(QxRegExprMgr* mgr, View v) { return mgr->views + size_t{mgr->count} * v; }

template <class Less>
void SortView(QxRegExprMgr* mgr, View v, Less less)
{
    if (!mgr || !mgr->views)
        return;
    QxPatternRecord** view = ViewOf(mgr, v);
    // Refilled from the records on every sort, so the result doesn't depend on what the view held
    // before.
    for (uint32_t i = 0; i < mgr->count; ++i)
        view[i] = &mgr->records[i];
    std::sort(view, view + mgr->count, less);
}

// memcmp promises just a sign, not a size; compareKeyword doubles this result and needs exactly
// -1, 0 or 1.
int Sign(int v) { return (v > 0) - (v < 0); }

int CompareBytes(const char* a, uint32_t na, const char* b, uint32_t nb)
{
    int c = std::memcmp(a, b, std::min(na, nb));
    if (c)
        return Sign(c);
    // When one text is a prefix of the other the shorter comes first: "ab" against "abc" gives -1.
    return na < nb ? -1 : na > nb ? 1 : 0;
}

bool CaseSensitive(const QxPatternRecord* r) { return r->tree && r->tree->caseSensitive; }

// The text as the automaton folds it: A-Z as a-z, except a letter right
// after a backslash.
void FoldAscii(const char* text, uint32_t n, char* out)
{
    bool escaped = false;
    for (uint32_t i = 0; i < n; ++i) {
        char c = text[i];
        out[i] = (!escaped && c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
        // An escaped backslash escapes nothing itself: in \D the letter stays, in \\D it is folded
        // to d.
        escaped = !escaped && c == '\\';
    }
    out[n] = '\0';
}

// UTF-16 of the text through ICU, NUL-terminated; false when it fails.
bool ToUtf16(UConverter* utf8, const char* text, uint32_t n, char16_t* out, uint32_t units)
{
    const auto& icu = CUtf8Converter::CICUConv::funcs;
    UErrorCode err = U_ZERO_ERROR;
    UChar* target = reinterpret_cast<UChar*>(out);
    const char* src = text;
    // The converter is shared by all patterns of a sort, so state left by the previous text is
    // cleared first.
    icu.ucnv_reset(utf8);
    // The limit holds back one unit for the terminator. UTF-8 never yields more units than it has
    // bytes, so n + 1 units suffice.
    icu.ucnv_toUnicode(utf8, &target, reinterpret_cast<UChar*>(out) + units - 1, &src, text + n, nullptr, true,
                       &err);
    *target = 0;
    // ICU warnings are negative and pass. The source check makes sure the whole text was consumed.
    return err <= U_ZERO_ERROR && src == text + n;
}

// Strict order of the keyword view: compareKeyword's, then the raw bytes and
// the record's place, so that equal texts come in one fixed order.
bool KeywordLess(const QxPatternRecord* a, const QxPatternRecord* b)
{
    int c = compareKeyword(a, b);
    if (c)
        return c < 0;
    c = CompareBytes(a->node->pattern, a->node->patternLength, b->node->pattern, b->node->patternLength);
    if (c)
        return c < 0;
    // std::sort isn't stable; the address decides, which within one array is the order of adding.
    return std::less<const QxPatternRecord*>()(a, b);
}
}  // namespace

QxRegExprMgr* qx_core_RegExprMgr_init(QxRegExprMgr* mgr)
{
    QxRegExprMgr* m = mgr;
    if (!m) {
        m = static_cast<QxRegExprMgr*>(qx_Pattern_Malloc(sizeof(QxRegExprMgr)));
        if (!m)
            return nullptr;
    }
    // Clears without freeing, so a manager passed in must not own arrays any more.
    std::memset(m, 0, sizeof(QxRegExprMgr));
    m->ownsSelf = mgr ? 0 : 1;
    m->records = static_cast<QxPatternRecord*>(qx_Pattern_Malloc(kRecordStep * sizeof(QxPatternRecord)));
    if (!m->records) {
        if (!mgr)
            std::free(m);
        return nullptr;
    }
    m->capacity = kRecordStep;
    return m;
}

bool qx_core_RegExprMgr_addPattern(QxRegExprMgr* mgr, QxExpTree* tree, QxExpTreeNode* node)
{
    if (!mgr || !tree || !node || !mgr->records)
        return false;
    // The pointer and capacity change only once the larger block is there, so a failed growth
    // leaves the list as it was.
    if (mgr->count == mgr->capacity) {
        uint32_t grown = mgr->capacity + kRecordStep;
        auto* records =
            static_cast<QxPatternRecord*>(qx_Pattern_Realloc(mgr->records, size_t{grown} * sizeof(QxPatternRecord)));
        if (!records)
            return false;
        mgr->records = records;
        mgr->capacity = grown;
    }
    mgr->records[mgr->count++] = QxPatternRecord{0, 0, tree, node, nullptr, nullptr};
    return true;
}

bool qx_core_RegExprMgr_addEntry(QxRegExprMgr* mgr, const QxRegExprEntry* entry)
{
    return entry && qx_core_RegExprMgr_addPattern(mgr, entry->tree, entry->node);
}

int compareKeyword(const QxPatternRecord* previous, const QxPatternRecord* current)
{
    const QxPatternRecord* a = previous;
    const QxPatternRecord* b = current;
    // The sort leaves keys on all records or on none, so one sort never mixes the two ways of
    // comparing.
    if (a->icuKey && b->icuKey) {
        int c = CUtf8Converter::CICUConv::funcs.u_strcasecmp(reinterpret_cast<const UChar*>(a->icuKey),
                                                              reinterpret_cast<const UChar*>(b->icuKey), 0);
        if (c)
            return c < 0 ? -2 : 2;
    }
    // Still needed after an ICU tie: "É" and "é" tie there, but their bytes C3 89 and C3 A9 aren't
    // folded and give -2. Folding keeps the length, so the pattern length fits the key too.
    int c = CompareBytes(a->foldKey, a->node->patternLength, b->foldKey, b->node->patternLength);
    if (c)
        return 2 * c;
    const bool csA = CaseSensitive(a), csB = CaseSensitive(b);
    if (!csA && !csB)
        return 0;
    if (csA != csB)
        return csA ? 1 : -1;
    // Two case-sensitive patterns "Foo" and "foo" share a fold key, and F (0x46) before f (0x66)
    // gives -1.
    return CompareBytes(a->node->pattern, a->node->patternLength, b->node->pattern, b->node->patternLength);
}

int compareById(const QxPatternRecord* a, const QxPatternRecord* b)
{
    return a->id < b->id ? -1 : a->id > b->id ? 1 : 0;
}

int compareByNode(const QxPatternRecord* a, const QxPatternRecord* b)
{
    // std::less orders pointers into different trees' node arrays, which a plain < need not do.
    std::less<const QxExpTreeNode*> less;
    return less(a->node, b->node) ? -1 : less(b->node, a->node) ? 1 : 0;
}

bool qx_core_RegExprMgr_sortByKeyword(QxRegExprMgr* mgr)
{
    if (!mgr || !mgr->views)
        return false;
    std::free(mgr->keyBlock);
    mgr->keyBlock = nullptr;
    size_t foldBytes = 0, units = 0;
    for (uint32_t i = 0; i < mgr->count; ++i) {
        foldBytes += mgr->records[i].node->patternLength + 1;
        units += mgr->records[i].node->patternLength + 1;
    }
    CUtf8Converter utf8("utf-8");
    const bool icu = utf8.conv && utf8.error == 0 && utf8.conv->fromCharset && CUtf8Converter::CICUConv::funcs.u_strcasecmp;
    // Rounded up to even for the UTF-16 part. Patterns of 3 and 2 bytes need 4 + 3 = 7 fold bytes,
    // so the units start at 8.
    const size_t unitOffset = (foldBytes + 1) & ~size_t{1};
    // The extra byte keeps the request above zero when there are no records.
    auto* block = static_cast<char*>(qx_Pattern_Malloc(unitOffset + (icu ? units * sizeof(char16_t) : 0) + 1));
    if (!block)
        return false;
    mgr->keyBlock = block;
    char* fold = block;
    auto* wide = reinterpret_cast<char16_t*>(block + unitOffset);
    bool allWide = icu;
    for (uint32_t i = 0; i < mgr->count; ++i) {
        QxPatternRecord& r = mgr->records[i];
        const uint32_t n = r.node->patternLength;
        FoldAscii(r.node->pattern, n, fold);
        r.foldKey = fold;
        fold += n + 1;
        r.icuKey = nullptr;
        if (allWide) {
            allWide = ToUtf16(utf8.conv->fromCharset, r.node->pattern, n, wide, n + 1);
            r.icuKey = wide;
            wide += n + 1;
        }
    }
    // One failed conversion drops the UTF-16 keys of all records: comparing some pairs by ICU and
    // others by bytes would not give std::sort a consistent order.
    if (!allWide) {
        for (uint32_t i = 0; i < mgr->count; ++i)
            mgr->records[i].icuKey = nullptr;
    }
    SortView(mgr, kKeywordView, KeywordLess);
    return true;
}

void qx_core_RegExprMgr_sortById(QxRegExprMgr* mgr)
{
    SortView(mgr, kIdView, [](const QxPatternRecord* a, const QxPatternRecord* b) { return compareById(a, b) < 0; });
}

void qx_core_RegExprMgr_sortByNode(QxRegExprMgr* mgr)
{
    SortView(mgr, kNodeView,
             [](const QxPatternRecord* a, const QxPatternRecord* b) { return compareByNode(a, b) < 0; });
}

QxPatternRecord* qx_core_RegExprMgr_findByNode(const QxRegExprMgr* mgr, const QxExpTreeNode* node)
{
    if (!mgr || !node)
        return nullptr;
    // Works before the views exist by walking the records. Both searches are linear, and the view
    // walk steps over null slots.
    if (!mgr->views) {
        for (uint32_t i = 0; i < mgr->count; ++i)
            if (mgr->records[i].node == node)
                return &mgr->records[i];
        return nullptr;
    }
    QxPatternRecord* const* view = mgr->views + size_t{mgr->count} * kNodeView;
    for (uint32_t i = 0; i < mgr->count; ++i)
        if (view[i] && view[i]->node == node)
            return view[i];
    return nullptr;
}

uint32_t qx_core_RegExprMgr_getPatternId(const QxRegExprMgr* mgr, const QxExpTreeNode* node)
{
    const QxPatternRecord* r = qx_core_RegExprMgr_findByNode(mgr, node);
    // 0 means not found, but also a record whose id hasn't been assigned yet.
    return r ? r->id : 0;
}

uint32_t qx_core_RegExprMgr_maxPatternId(const QxRegExprMgr* mgr)
{
    if (!mgr || !mgr->views || mgr->count == 0)
        return 0;
    // The last slot of the id view holds the largest id only once sortById has run. With 5 records
    // that is slot 5 + 4 = 9.
    const QxPatternRecord* last = mgr->views[size_t{mgr->count} * kIdView + mgr->count - 1];
    return last ? last->id : 0;
}

uint32_t qx_core_RegExprMgr_mergeFlags(uint32_t current, uint32_t nodeFlags, uint8_t caseSensitive)
{
    // Patterns sharing an id are merged so that no hit is lost: a boundary bit survives only if
    // every pattern has it, while the other bits add up. The boundary bits are never set here, so
    // the starting value must carry them. Both case bits may end up set.
    uint32_t flags = current;
    if (!(nodeFlags & QX_EXP_FLAG_WORD_START))
        flags &= ~uint32_t{QX_EXP_FLAG_WORD_START};
    if (!(nodeFlags & QX_EXP_FLAG_WORD_END))
        flags &= ~uint32_t{QX_EXP_FLAG_WORD_END};
    flags |= nodeFlags & (uint32_t{QX_PATTERN_FLAG_EOL} | uint32_t{QX_EXP_FLAG_TRAILING} | uint32_t{QX_EXP_FLAG_NEAR});
    flags |= caseSensitive ? QX_PATTERN_FLAG_CASE_SENSITIVE : QX_PATTERN_FLAG_CASE_INSENSITIVE;
    return flags;
}

void qx_core_RegExprMgr_free(QxRegExprMgr* mgr)
{
    if (!mgr)
        return;
    std::free(mgr->records);
    std::free(mgr->views);
    std::free(mgr->flags);
    std::free(mgr->keyBlock);
    // Clearing the fields makes a second free harmless for a manager embedded in another object;
    // one that owns itself is gone after this call.
    mgr->records = nullptr;
    mgr->views = nullptr;
    mgr->flags = nullptr;
    mgr->keyBlock = nullptr;
    mgr->count = mgr->capacity = 0;
    if (mgr->ownsSelf)
        std::free(mgr);
}
