/*
 * Rewrites text in place into the compact form the patterns run on: a run of blanks becomes one
 * space, blanks at either end go, and broken UTF-8 sequences are dropped. A 256-entry table gives
 * each byte its class, and one walk serves the three normalisers, which pass it a sink to record
 * positions. The table must be started first, since without it each byte counts as printable and
 * text passes unchanged. Scans read the table without the mutex, so it may be freed or reset only
 * when none is running.
 */
#include "qev/src/qevUTF8EntityMatch.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "qev/src/qevLog.h"

namespace {

constexpr int kTableSize = 256;
constexpr uint64_t kInitialPositions = 1024;

// Scan threads start the table themselves: built once under the mutex,
// published through the pointer.
std::mutex g_tableMutex;
std::atomic<uint16_t*> g_table{nullptr};
std::atomic<uint32_t> g_ignoreZwnj{0};

void FillTable(uint16_t* table, uint32_t option)
{
    for (int b = 0; b < kTableSize; ++b)
        table[b] = classifyUTF8Byte(static_cast<uint8_t>(b));
    // Option 2 keeps tab and carriage return as text, so they neither collapse nor turn into
    // spaces.
    if (option == 2) {
        table['\t'] = QEV_UTF8_PRINTABLE;
        table['\r'] = QEV_UTF8_PRINTABLE;
    }
}

// What the walk reports besides the text; the three normalisers differ only
// here.
struct PlainSink {
    void Char(uint64_t, unsigned) {}
    void Blank(uint64_t, bool) {}
    void Dropped() {}
    void Trim() {}
};

// Writes one entry per output byte, so an output offset indexes it directly: a 3-byte character at
// offset 5 fills entries 5 to 7 with {5, 3}. A kept blank also arrives through Char, which is why
// Trim takes one entry back.
struct InfoSink {
    UTF8CharInfo* info;
    uint64_t count = 0;
    void Char(uint64_t at, unsigned length)
    {
        for (unsigned k = 0; k < length; ++k)
            info[count++] = {static_cast<uint32_t>(at), static_cast<uint8_t>(length)};
    }
    void Blank(uint64_t, bool) {}
    void Dropped() {}
    void Trim() { --count; }
};

// Records where blanks were merged. Three blanks after "a" give one element with position 1 and
// count 3, the kept blank included; a single blank gives none. Trim leaves the vector alone, so a
// trailing run stays recorded at the position where the text now ends.
struct RunSink {
    QJatePositionVector* vector;
    uint64_t leading = 0;
    void Char(uint64_t, unsigned) {}
    void Blank(uint64_t at, bool runFollows)
    {
        if (runFollows)
            insertElement_QJatePositionVector(vector, at);
    }
    void Dropped()
    {
        if (vector->size > 0)
            ++vector->elements[vector->size - 1].count;
        else
            ++leading;
    }
    void Trim() {}
};

// The write index w never passes r, so the output overwrites only bytes already read. "  a  b "
// becomes "a b" and returns 3; no terminator is written.
template <bool Keep4, class Sink>
uint64_t Normalize(uint8_t* t, uint64_t n, Sink& sink)
{
    const uint16_t* table = g_table.load(std::memory_order_acquire);
    const bool dropZwnj = g_ignoreZwnj.load(std::memory_order_relaxed) == 1;
    auto cls = [table](uint8_t b) -> uint16_t { return table ? table[b] : static_cast<uint16_t>(QEV_UTF8_PRINTABLE); };
    uint64_t r = 0, w = 0;
    bool written = false;  // text since the last blank
    while (r < n) {
        const uint16_t c = cls(t[r]);
        if (c == QEV_UTF8_PRINTABLE) {
            t[w] = t[r];
            sink.Char(w, 1);
            ++w;
            ++r;
            written = true;
            continue;
        }
        if (c == QEV_UTF8_BLANK) {
            if (written) {
                t[w] = ' ';
                sink.Blank(w, r + 1 < n && cls(t[r + 1]) == QEV_UTF8_BLANK);
                sink.Char(w, 1);
                ++w;
                written = false;
            } else {
                sink.Dropped();
            }
            ++r;
            continue;
        }
        // Classes 5 and 6, and class 4 without Keep4, give 0: that single byte is skipped and the
        // walk goes on.
        const unsigned length = c == 2 ? 2 : c == 3 ? 3 : (Keep4 && c == 4) ? 4 : 0;
        if (length == 0) {
            ++r;
            continue;
        }
        // A lead byte that claims more bytes than are left ends the walk, so the check below never
        // reads past n; the rest of the text is dropped.
        if (n - r < length)
            break;
        bool whole = true;
        for (unsigned k = 1; k < length; ++k)
            whole = whole && cls(t[r + k]) == QEV_UTF8_CONTINUATION;
        if (!whole) {
            ++r;  // only the lead byte goes
            continue;
        }
        // Dropped without marking text as written, so letters on both sides join and blanks on
        // both sides merge.
        if (length == 3 && dropZwnj && t[r] == 0xE2 && t[r + 1] == 0x80 && t[r + 2] == 0x8C) {
            r += 3;
            continue;
        }
        for (unsigned k = 0; k < length; ++k)
            t[w + k] = t[r + k];
        sink.Char(w, length);
        w += length;
        r += length;
        written = true;
    }
    // Without text after it, the last byte written is a blank.
    if (!written && w > 0) {
        --w;
        sink.Trim();
    }
    return w;
}

}  // namespace

// Goes by byte ranges alone, so an overlong pair such as C0 80 still passes as a 2-byte character.
// ASCII outside 0x21 to 0x7E, control bytes and NUL included, counts as blank.
uint16_t classifyUTF8Byte(uint8_t b)
{
    if (b >= 0x21 && b <= 0x7E)
        return QEV_UTF8_PRINTABLE;
    if (b < 0x80)
        return QEV_UTF8_BLANK;
    if (b <= 0xBF)
        return QEV_UTF8_CONTINUATION;
    if (b <= 0xDF)
        return 2;
    if (b <= 0xEF)
        return 3;
    if (b <= 0xF7)
        return 4;
    if (b <= 0xFB)
        return 5;
    if (b <= 0xFD)
        return 6;
    return QEV_UTF8_INVALID;
}

int startUTF8EntityMatcher()
{
    return startUTF8EntityMatcherWithOptions();
}

int startUTF8EntityMatcherWithOptions()
{
    if (g_table.load(std::memory_order_acquire))
        return 0;
    std::lock_guard<std::mutex> lock(g_tableMutex);
    if (g_table.load(std::memory_order_relaxed))
        return 0;
    auto* table = static_cast<uint16_t*>(std::malloc(kTableSize * sizeof(uint16_t)));
    if (!table)
        return -4;
    // Filled before the release store, so a thread that sees the pointer sees finished classes.
    FillTable(table, 1);
    g_table.store(table, std::memory_order_release);
    return 0;
}

int setUTF8EntityMatcherWithOptions(uint32_t option)
{
    std::lock_guard<std::mutex> lock(g_tableMutex);
    uint16_t* table = g_table.load(std::memory_order_relaxed);
    if (!table) {
        table = static_cast<uint16_t*>(std::malloc(kTableSize * sizeof(uint16_t)));
        if (!table)
            return -4;
        FillTable(table, option);
        g_table.store(table, std::memory_order_release);
        return 0;
    }
    FillTable(table, option);
    return 0;
}

int freeUTF8EntityMatcher()
{
    std::lock_guard<std::mutex> lock(g_tableMutex);
    std::free(g_table.exchange(nullptr, std::memory_order_acq_rel));
    return 0;
}

bool isUTF8EntityMatcherStarted()
{
    return g_table.load(std::memory_order_acquire) != nullptr;
}

uint16_t getUTF8CharType(uint8_t byte)
{
    const uint16_t* table = g_table.load(std::memory_order_acquire);
    return table ? table[byte] : 0;
}

int setUTF8IgnoreZeroWidthNonJoiner(uint32_t value)
{
    g_ignoreZwnj.store(value, std::memory_order_relaxed);
    return 0;
}

int normalizeUTF8Text4PatternMatch(uint8_t* text, int* length)
{
    if (!length)
        return -1;
    if (*length <= 0 || !text) {
        *length = 0;
        return 0;
    }
    PlainSink sink;
    *length = static_cast<int>(Normalize<false>(text, static_cast<uint64_t>(*length), sink));
    return 0;
}

int normalizeUTF8Text4PatternMatch2(uint8_t* text, uint32_t* length, UTF8CharInfo** out, uint32_t* infoCount)
{
    if (!length || !out || !infoCount)
        return -1;
    *out = nullptr;
    *infoCount = 0;
    if (*length == 0 || !text) {
        *length = 0;
        return 0;
    }
    // The text never grows, so one entry per input byte is enough. On success the caller owns the
    // array and releases it with free.
    auto* info = static_cast<UTF8CharInfo*>(std::malloc((static_cast<size_t>(*length) + 1) * sizeof(UTF8CharInfo)));
    if (!info) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "no mem for info");
        return -4;
    }
    InfoSink sink{info};
    *length = static_cast<uint32_t>(Normalize<true>(text, *length, sink));
    *out = info;
    *infoCount = static_cast<uint32_t>(sink.count);
    return 0;
}

int normalizeUTF8Text4PatternMatch3(uint8_t* text, uint64_t* length, QJatePositionVector* vector)
{
    if (!length)
        return 0;
    if (!text) {
        *length = 0;
        return 0;
    }
    if (!vector) {
        PlainSink sink;
        *length = Normalize<true>(text, *length, sink);
        return 0;
    }
    // The vector is not cleared here: pass an empty one, or leading blanks would be added to its
    // last old element.
    RunSink sink{vector};
    *length = Normalize<true>(text, *length, sink);
    vector->leadingBlanks = sink.leading;
    return 0;
}

QJatePositionVector* create_QJatePositionVector()
{
    auto* vector = static_cast<QJatePositionVector*>(std::calloc(1, sizeof(QJatePositionVector)));
    if (!vector) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "no mem for QJatePositionVector");
        return nullptr;
    }
    vector->elements = static_cast<QJatePosition*>(std::malloc(kInitialPositions * sizeof(QJatePosition)));
    if (!vector->elements) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "no mem for QJatePosition with size = %lu",
                     static_cast<unsigned long>(kInitialPositions));
        std::free(vector);
        return nullptr;
    }
    vector->capacity = kInitialPositions;
    return vector;
}

void free_QJatePositionVector(QJatePositionVector* vector)
{
    if (!vector)
        return;
    std::free(vector->elements);
    std::free(vector);
}

// The pointer is good only until the next insert, which may move the array.
QJatePosition* getElement_QJatePositionVector(QJatePositionVector* vector, uint64_t index)
{
    if (!vector || index >= vector->size)
        return nullptr;
    return &vector->elements[index];
}

// Leaves at least one slot free after each successful growth check, so the next write needs no
// test of its own. If growth fails, the new element stays, the old block remains usable and the
// failed flag blocks further inserts.
int64_t insertElement_QJatePositionVector(QJatePositionVector* vector, uint64_t position)
{
    if (!vector || !vector->elements || vector->failed) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "Insertion element %lu failed, full vector capacity with no memory can be allocated",
                     static_cast<unsigned long>(position));
        return -1;
    }
    const uint64_t index = vector->size;
    vector->elements[index] = {position, 1};
    ++vector->size;
    if (vector->size == vector->capacity) {
        // Full at 1024 elements, the array grows to 1536.
        const uint64_t capacity = vector->size * 3 / 2;
        auto* grown = static_cast<QJatePosition*>(std::realloc(vector->elements, capacity * sizeof(QJatePosition)));
        if (!grown) {
            QEV_LOG_NULL(QEV_LOG_ERROR, "no mem for re-allocate QJatePosition with size %lu",
                         static_cast<unsigned long>(capacity));
            vector->failed = 1;
        } else {
            vector->elements = grown;
            vector->capacity = capacity;
        }
    }
    return static_cast<int64_t>(index);
}
