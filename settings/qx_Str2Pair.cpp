/*
 * Turns TAB-separated header text into chains of fixed ten-slot blocks made of plain C strings.
 * addStr2Pair parses the field and its parameters into temporary vectors first, then copies them
 * into the first free slot, adding blocks as the chain fills. A null name marks a free slot, and
 * slots fill from the front, which both the search for a place and the release of the chain depend
 * on. The allocation hook is the one piece of shared state; it is atomic, but the lists themselves
 * have no lock.
 */
#include "settings/qx_Str2Pair.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"

namespace {

std::atomic<QxFnPairAlloc> g_pairAlloc{nullptr};

void* pairAlloc(size_t size)
{
    QxFnPairAlloc fn = g_pairAlloc.load(std::memory_order_relaxed);
    return fn ? fn(size) : std::malloc(size);
}

// Zeroing matters beyond tidiness: null pointers in a new block are what mark its slots as free
// and its chain as ended.
template <class T>
T* allocZeroed()
{
    void* p = pairAlloc(sizeof(T));
    if (p)
        std::memset(p, 0, sizeof(T));
    return static_cast<T*>(p);
}

// Copies length + 1 bytes, so the terminator comes along with the text.
char* copyText(const cString& s)
{
    char* p = static_cast<char*>(pairAlloc(static_cast<size_t>(s.length) + 1));
    if (p)
        std::memcpy(p, s.data, static_cast<size_t>(s.length) + 1);
    return p;
}

void lowerAscii(cString& s)
{
    for (int32_t i = 0; i < s.length; ++i)
        if (s.data[i] >= 'A' && s.data[i] <= 'Z')
            s.data[i] = static_cast<char>(s.data[i] - 'A' + 'a');
}

// The key is lowered before the comparison, so "Charset" with "Unicode-1-1-UTF-7" is stored as
// "charset" with "utf-7". Both strings are moved into out, so the caller must assign them again
// before using them further.
void completePair(cString& key, cString& value, std::vector<QxParsedPair>& out)
{
    lowerAscii(key);
    if (std::strcmp(key.data, "charset") == 0) {
        lowerAscii(value);
        if (std::strcmp(value.data, "unicode-1-1-utf-7") == 0)
            value = "utf-7";
    }
    out.emplace_back(std::move(key), std::move(value));
}

// Visits all ten slots whatever their state, because free accepts null; a slot with only its key
// or only its value copied is released too.
void freePairChain(tagQxSPairLink* p)
{
    while (p) {
        tagQxSPairLink* next = p->next;
        for (int i = 0; i < 10; ++i) {
            std::free(p->key[i]);
            std::free(p->value[i]);
        }
        std::free(p);
        p = next;
    }
}

// Releases field slot i of a block and leaves it free.
void clearField(tagQxSStr2PairLink* block, int i)
{
    std::free(block->name[i]);
    std::free(block->value[i]);
    freePairChain(block->params[i]);
    block->name[i] = nullptr;
    block->value[i] = nullptr;
    block->params[i] = nullptr;
}

const char* orNull(const char* s) { return s ? s : "null"; }

} // namespace

// A pair needs a TAB after its key, while its value may end with the text. "a TAB b TAB c" gives
// only (a, b), since the trailing "c" never becomes a key; "a TAB" gives (a, "").
void parseStr2Pairs(const char* text, std::vector<QxParsedPair>& out, bool single)
{
    if (!text)
        return;
    const char* pos = text;
    bool atKey = true;
    bool pending = false;
    cString key;
    cString value;
    for (;;) {
        const char* tab = std::strchr(pos, '\t');
        if (!tab)
            break;
        const int32_t n = static_cast<int32_t>(tab - pos);
        if (atKey) {
            key.Assign(pos, n);
            value = "";
            pending = true;
            pos = tab + 1;
            // Leaving here with pending set and pos behind the TAB makes the code after the loop
            // take the whole rest as the value.
            if (single)
                break;
        } else {
            value.Assign(pos, n);
            completePair(key, value, out);
            key = "";
            value = "";
            pending = false;
            pos = tab + 1;
        }
        atKey = !atKey;
    }
    if (pending) {
        value = pos;
        completePair(key, value, out);
    }
}

extern "C" {

tagQxSStr2PairLink* allocStr2PairLink(void)
{
    return allocZeroed<tagQxSStr2PairLink>();
}

bool addStr2Pair(tagQxSStr2PairLink* list, const char* cszField, const char* cszVecSubField)
{
    if (!list)
        return false;
    // Both texts are parsed before the list is touched, so a CQxError while parsing leaves the
    // list as it was.
    std::vector<QxParsedPair> field;
    std::vector<QxParsedPair> params;
    try {
        parseStr2Pairs(cszField, field, true);
        if (field.empty())
            return true;
        parseStr2Pairs(cszVecSubField, params, false);
    } catch (const CQxError& err) {
        QX_LOG_QXERROR(err);
        return false;
    }

    tagQxSStr2PairLink* block = list;
    // Slots fill in order, so a used slot 9 means a full block. The eleventh field therefore lands
    // in slot 0 of the second block.
    while (block->name[9]) {
        if (!block->next) {
            block->next = allocStr2PairLink();
            if (!block->next)
                return false;
        }
        block = block->next;
    }
    int i = 0;
    while (block->name[i])
        ++i;

    block->name[i] = copyText(field[0].first);
    block->value[i] = copyText(field[0].second);
    if (!block->name[i] || !block->value[i]) {
        clearField(block, i);
        return false;
    }

    tagQxSPairLink* cur = nullptr;
    int used = 0;
    for (const QxParsedPair& p : params) {
        // Ten parameters fit one link, so the eleventh opens a second. Each new link is hooked
        // into the chain before it is filled, which lets clearField reach it if a copy then fails.
        if (!cur || used == 10) {
            tagQxSPairLink* fresh = allocZeroed<tagQxSPairLink>();
            if (!fresh)
                return false;
            if (cur)
                cur->next = fresh;
            else
                block->params[i] = fresh;
            cur = fresh;
            used = 0;
        }
        cur->key[used] = copyText(p.first);
        cur->value[used] = copyText(p.second);
        if (!cur->key[used] || !cur->value[used]) {
            clearField(block, i);
            return false;
        }
        ++used;
    }
    return true;
}

void freeStr2PairLink(tagQxSStr2PairLink* list)
{
    while (list) {
        tagQxSStr2PairLink* next = list->next;
        // Stopping at the first null name misses nothing, because slots fill from the front and
        // clearField empties a failed slot completely.
        for (int i = 0; i < 10 && list->name[i]; ++i) {
            std::free(list->name[i]);
            std::free(list->value[i]);
            freePairChain(list->params[i]);
        }
        std::free(list);
        list = next;
    }
}

void dump_str_2_pair(const tagQxSStr2PairLink* list)
{
    if (!qxDebugTestLevel(QX_LOG_TRACE) || !list)
        return;
    QX_LOG(QX_LOG_TRACE, "  {");
    for (const tagQxSStr2PairLink* b = list; b; b = b->next) {
        for (int i = 0; i < 10; ++i) {
            QX_LOG(QX_LOG_TRACE, "    [%s]", orNull(b->name[i]));
            dump_a_pair(b->params[i]);
        }
    }
    QX_LOG(QX_LOG_TRACE, "  }");
}

void dump_a_pair(const tagQxSPairLink* pairs)
{
    if (!qxDebugTestLevel(QX_LOG_TRACE) || !pairs)
        return;
    // Slots with neither key nor value are skipped here, whereas dump_str_2_pair prints all ten
    // field slots and shows free ones as "null".
    for (const tagQxSPairLink* b = pairs; b; b = b->next)
        for (int i = 0; i < 10; ++i)
            if (b->key[i] || b->value[i])
                QX_LOG(QX_LOG_TRACE, "      [%s:%s]", orNull(b->key[i]), orNull(b->value[i]));
}

void qx_SetPairAllocator(QxFnPairAlloc fn)
{
    g_pairAlloc.store(fn, std::memory_order_relaxed);
}

} // extern "C"
