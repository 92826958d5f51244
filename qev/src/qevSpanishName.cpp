/*
 * Decides whether a text is a Spanish full name by looking its words up in two sorted lists, first
 * names and last names, read from one text file. Entries and candidate words go through the same
 * folding, which is what makes the binary search comparable. The lists are shared globals without
 * a lock, so they must be loaded before matching starts and freed only after it ends; with no
 * lists loaded nothing validates.
 */
#include "qev/src/qevSpanishName.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "qev/src/qevAmericanNameValidate.h"
#include "qev/src/qevEntityUtil.h"
#include "qev/src/qevEntityValidation.h"
#include "qev/src/qevLog.h"

namespace {

constexpr int kMaxNames = 10000000;

using Entry = char[kSpanishNameEntry];

// Loaded at set-up, read while matching.
struct List {
    Entry* names = nullptr;
    int count = 0;
};
List g_first, g_last;
bool g_loaded = false;

void Free(List& list)
{
    std::free(list.names);
    list = {};
}

// Serves both the sort and the search, which must agree on the order; each entry begins with its
// text, so an entry pointer is also a string pointer.
int Compare(const void* a, const void* b)
{
    return strcasecmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// "<key>=<count>" and that many names, folded and sorted.
int LoadList(FILE* file, char** line, size_t* capacity, const char* format, List& list)
{
    int total = 0;
    if (qevReadLine(file, line, capacity) < 0 || std::sscanf(*line, format, &total) != 1 || total < 1 ||
        total > kMaxNames) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "bad spanish name count");
        return -1;
    }
    list.names = static_cast<Entry*>(std::calloc(static_cast<size_t>(total), sizeof(Entry)));
    if (!list.names) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "no mem for spanish names");
        return -1;
    }
    for (int i = 0; i < total; ++i) {
        long n = qevReadLine(file, line, capacity);
        if (n < 0) {
            QEV_LOG_NULL(QEV_LOG_ERROR, "spanish name file ends after %d names", i);
            return -1;
        }
        if (n > kSpanishNameEntry - 1)
            n = kSpanishNameEntry - 1;
        std::memcpy(list.names[i], *line, static_cast<size_t>(n));
        list.names[i][n] = '\0';
        foldSpanishName(reinterpret_cast<uint8_t*>(list.names[i]), static_cast<uint32_t>(n));
        list.count = i + 1;
    }
    std::qsort(list.names, static_cast<size_t>(list.count), sizeof(Entry), Compare);
    return 0;
}

bool Find(const List& list, const char* name)
{
    return list.names && std::bsearch(name, list.names, static_cast<size_t>(list.count), sizeof(Entry), Compare);
}

// Folded copy of the bytes into out (room for 2 x kSpanishNameEntry); false
// when it is too long to be in a list.
bool Folded(const uint8_t* v, int length, char* out)
{
    if (length >= 2 * kSpanishNameEntry)
        return false;  // folding at most halves it: longer than any entry
    std::memcpy(out, v, static_cast<size_t>(length));
    out[length] = '\0';
    foldSpanishName(reinterpret_cast<uint8_t*>(out), static_cast<uint32_t>(length));
    return true;
}

}  // namespace

int loadSpanishNameLists()
{
    if (g_loaded)
        return 0;
    const std::string path = std::string(qevDataDirectory()) + "spanish-name.txt";
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "Can not open file %s", path.c_str());
        return -1;
    }
    freeSpanishNameLists();
    char* line = nullptr;
    size_t capacity = 0;
    // The order is fixed by the file: the first-name block must come before the last-name block.
    int result = LoadList(file, &line, &capacity, "FIRST-NAME-TOTAL=%d", g_first);
    if (result == 0)
        result = LoadList(file, &line, &capacity, "LAST-NAME-TOTAL=%d", g_last);
    std::free(line);
    std::fclose(file);
    if (result != 0) {
        // A failure in either list drops both, so the next call starts afresh.
        freeSpanishNameLists();
        return -1;
    }
    g_loaded = true;
    return 0;
}

void freeSpanishNameLists()
{
    Free(g_first);
    Free(g_last);
    g_loaded = false;
}

// Letter case is ignored by the comparison, but accents are not: the caller folds the name first.
int isSpanishName(const char* name, int list)
{
    if (!name)
        return 0;
    return Find(list == 1 ? g_first : g_last, name) ? 1 : 0;
}

// Works in place because each step writes at most as many bytes as it reads, so w never passes r.
// For example C3 8D C3 B1 "igo" becomes "inigo", 7 bytes to 5.
uint32_t foldSpanishName(uint8_t* name, uint32_t length)
{
    if (!name)
        return 0;
    uint32_t r = 0, w = 0;
    while (r < length) {
        const uint8_t c = name[r];
        if (c != 0xC3 || r + 1 >= length) {
            name[w++] = toLowerAscii(c);
            ++r;
            continue;
        }
        const uint8_t x = name[r + 1];
        char plain = 0;
        switch (x) {
        case 0x80: case 0x81: case 0xA0: case 0xA1: plain = 'a'; break;
        case 0x88: case 0x89: case 0xA8: case 0xA9: plain = 'e'; break;
        case 0x8C: case 0x8D: case 0xAC: case 0xAD: plain = 'i'; break;
        case 0x91: case 0xB1: plain = 'n'; break;
        case 0x92: case 0x93: case 0xB2: case 0xB3: plain = 'o'; break;
        case 0x99: case 0x9A: case 0x9C: case 0xB9: case 0xBA: case 0xBC: plain = 'u'; break;
        default: break;
        }
        // A pair outside the table still shrinks to one byte: C3 A7 leaves A7 inside a name and C3
        // at its start. List entries shrink the same way, so they still compare equal.
        if (plain)
            name[w++] = static_cast<uint8_t>(plain);
        else
            name[w++] = r == 0 ? c : x;  // one of the two goes
        r += 2;
    }
    // The terminator is written only into space the folding freed; without shrinkage the caller's
    // byte at length stays untouched.
    if (w < length)
        name[w] = '\0';
    return w;
}

int validateSpanishName(const uint8_t* value, int length)
{
    if (!value || length < 3)
        return 0;
    int end = 0;
    while (end < length && value[end] != '\r' && value[end] != '\n')
        ++end;
    if (!std::memchr(value, ' ', static_cast<size_t>(end)))
        return 0;
    char buffer[2 * kSpanishNameEntry];
    // The first word that is a first name.
    int start = 0, found = -1, foundEnd = 0;
    while (start <= end) {
        const auto* blank = static_cast<const uint8_t*>(std::memchr(value + start, ' ', static_cast<size_t>(end - start)));
        const int wordEnd = blank ? static_cast<int>(blank - value) : end;
        // An empty word between two blanks is skipped. The search stops at the first hit, and
        // later words are not tried as first names even if no last name follows.
        if (wordEnd > start && Folded(value + start, wordEnd - start, buffer) && isSpanishName(buffer, 1)) {
            found = start;
            foundEnd = wordEnd;
            break;
        }
        start = wordEnd + 1;
    }
    if (found < 0 || foundEnd == end)
        return 0;
    // Last names: one word after it, then two, ..., then the whole rest.
    const int from = foundEnd + 1;
    int to = from;
    // With "Ana de la Cruz" the tries are "de", "de la" and "de la Cruz"; the first one in the
    // list ends the loop.
    while (true) {
        const auto* blank = static_cast<const uint8_t*>(std::memchr(value + to, ' ', static_cast<size_t>(end - to)));
        to = blank ? static_cast<int>(blank - value) : end;
        if (Folded(value + from, to - from, buffer) && isSpanishName(buffer, 2))
            return 1;
        if (to >= end)
            return 0;
        ++to;
    }
}
