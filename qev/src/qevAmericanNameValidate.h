// The American first- and last-name table and the full-name validator.
#pragma once

#include <cstdint>

struct QevNameEntry {
    char* name;
    QevNameEntry* next;
};

constexpr uint32_t kAmericanFirstNameBuckets = 5237;
constexpr uint32_t kAmericanLastNameBuckets = 99989;
constexpr uint64_t kAmericanNamePoolSize = 0x100000;

struct AmericanNameTable {
    char* pool;  // every name, NUL-terminated
    uint64_t poolEnd;
    uint64_t nameCount;
    uint64_t chainedCount;
    QevNameEntry firstNames[kAmericanFirstNameBuckets];
    QevNameEntry lastNames[kAmericanLastNameBuckets];
    uint32_t (*hash)(const uint8_t* name, uint32_t buckets);
};

// djb2 with A-Z folded to lower case.
uint32_t qevNameHash(const uint8_t* name);
// The bucket of a name; 0 for a null or empty one.
uint32_t hashAmericanName(const uint8_t* name, uint32_t buckets);

int initialAmericanNameValidation(const char* path);
void releaseAmericanNameValidation();
// 0 or -1; on failure the table holds nothing.
int hash_create(AmericanNameTable* table, const char* path);
void hash_free(AmericanNameTable* table);
AmericanNameTable* createAmericanNameTable(const char* path);
int lookupAmericanFirstName(const AmericanNameTable* table, const char* name);
int lookupAmericanLastName(const AmericanNameTable* table, const char* name);
int lookupNameChain(const QevNameEntry* entry, const char* name);
void printNameChain(const QevNameEntry* entry);
void printNameChainIfLinked(const QevNameEntry* entry);
void printNameTableCollisions(const AmericanNameTable* table);

uint8_t toLowerAscii(uint8_t c);
int equalsIgnoreCaseBackward(const uint8_t* a, const uint8_t* b, int n);

// A first and last name, either way round, with an optional middle word.
int validateAmericanName(const uint8_t* value, int length);
