// Named definitions and the texts of bracket expressions already read, each
// in a chained hash table of 101 buckets. Keys and texts are own copies.
#pragma once

#include <cstdint>

class LexSymbolTables {
public:
    static constexpr uint32_t kBuckets = 101;

    LexSymbolTables() = default;
    ~LexSymbolTables();
    LexSymbolTables(const LexSymbolTables&) = delete;
    LexSymbolTables& operator=(const LexSymbolTables&) = delete;

    // False when memory ran out (nothing is recorded then).
    bool defineName(const char* name, const char* definition);
    // Definition text, or null when name is not defined.
    const char* lookupName(const char* name) const;
    bool installClassText(const char* text, int32_t classNumber);
    // Class recorded for text, 0 when none.
    int32_t lookupClassText(const char* text) const;

    static uint32_t hashSymbol(const char* key, uint32_t tableSize);

private:
    struct Entry {
        Entry* previous;
        Entry* next;
        char* key;
        char* text;
        int32_t classNumber;
    };

    static bool insert(Entry** table, const char* key, const char* text, int32_t classNumber);
    static const Entry* find(Entry* const* table, const char* key);
    static void freeTable(Entry** table);

    Entry* names_[kBuckets] = {};
    Entry* classes_[kBuckets] = {};
};
