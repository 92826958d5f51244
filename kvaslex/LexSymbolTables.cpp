/*
 * Stores names with their definitions, and class texts with their numbers, in two tables that
 * share the same insert, find and free code. An entry carries either a text or a class number, and
 * the unused one stays null or 0.
 */
#include "kvaslex/LexSymbolTables.h"

#include <cstdlib>
#include <cstring>

LexSymbolTables::~LexSymbolTables()
{
    freeTable(names_);
    freeTable(classes_);
}

uint32_t LexSymbolTables::hashSymbol(const char* key, uint32_t tableSize)
{
    uint32_t h = 0;
    // Reducing at each step keeps h below tableSize. For "ab" and 101 buckets, h goes from 97 to
    // (194 + 98) % 101 = 90.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p)
        h = (2 * h + *p) % tableSize;
    return h;
}

bool LexSymbolTables::insert(Entry** table, const char* key, const char* text, int32_t classNumber)
{
    auto* e = static_cast<Entry*>(std::malloc(sizeof(Entry)));
    char* keyCopy = strdup(key);
    char* textCopy = text ? strdup(text) : nullptr;
    // Nothing is linked until all allocations have succeeded, so a failure leaves the chain
    // unchanged.
    if (!e || !keyCopy || (text && !textCopy)) {
        std::free(e);
        std::free(keyCopy);
        std::free(textCopy);
        return false;
    }
    Entry*& head = table[hashSymbol(key, kBuckets)];
    *e = Entry{nullptr, head, keyCopy, textCopy, classNumber};
    // New entries go to the front and find stops at the first match, so a later definition of a
    // key hides the earlier one.
    if (head)
        head->previous = e;
    head = e;
    return true;
}

const LexSymbolTables::Entry* LexSymbolTables::find(Entry* const* table, const char* key)
{
    for (const Entry* e = table[hashSymbol(key, kBuckets)]; e; e = e->next)
        if (std::strcmp(e->key, key) == 0)
            return e;
    return nullptr;
}

void LexSymbolTables::freeTable(Entry** table)
{
    for (uint32_t b = 0; b < kBuckets; ++b) {
        for (Entry* e = table[b]; e;) {
            Entry* next = e->next;
            std::free(e->key);
            std::free(e->text);
            std::free(e);
            e = next;
        }
        table[b] = nullptr;
    }
}

bool LexSymbolTables::defineName(const char* name, const char* definition)
{
    return name && definition && insert(names_, name, definition, 0);
}

const char* LexSymbolTables::lookupName(const char* name) const
{
    const Entry* e = name ? find(names_, name) : nullptr;
    return e ? e->text : nullptr;
}

bool LexSymbolTables::installClassText(const char* text, int32_t classNumber)
{
    return text && insert(classes_, text, nullptr, classNumber);
}

int32_t LexSymbolTables::lookupClassText(const char* text) const
{
    const Entry* e = text ? find(classes_, text) : nullptr;
    return e ? e->classNumber : 0;
}
