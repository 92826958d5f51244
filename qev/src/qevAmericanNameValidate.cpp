/*
 * Loads American first and last names from a file into two hash tables and judges whether a text
 * reads as a full name. The name strings sit in one pool, and the bucket entries point into it.
 * The validator cuts words out of the text and looks them up in the shared g_table, which has no
 * lock: set-up must be over before matching begins, and release must wait until it has ended.
 * Hashing and comparison both ignore ASCII case and have to stay in step, or stored names would
 * not be found.
 */
#include "qev/src/qevAmericanNameValidate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qev/src/qevEntityUtil.h"
#include "qev/src/qevLog.h"

namespace {

// Word lengths the validator accepts. Its word buffer is sized from kMaxWord, so Copy relies on
// this limit.
constexpr int kMinWord = 2, kMaxWord = 15;

// Loaded at set-up, read while matching.
AmericanNameTable* g_table = nullptr;

// The first name of a bucket goes into the table's own array, and later ones are allocated and
// linked right behind it. Adding A, B and C gives the chain A, C, B. Only the pointer is kept, so
// the name must stay in the pool as long as the entry.
int Insert(AmericanNameTable* table, QevNameEntry* bucket, char* name)
{
    if (!bucket->name) {
        bucket->name = name;
        return 0;
    }
    auto* entry = static_cast<QevNameEntry*>(std::malloc(sizeof(QevNameEntry)));
    if (!entry)
        return -1;
    *entry = {name, bucket->next};
    bucket->next = entry;
    ++table->chainedCount;
    return 0;
}

// Starts at next because the first entry of each bucket is part of the table and was not
// allocated. The names belong to the pool and are not freed here.
void FreeChains(QevNameEntry* buckets, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        QevNameEntry* entry = buckets[i].next;
        while (entry) {
            QevNameEntry* next = entry->next;
            std::free(entry);
            entry = next;
        }
    }
}

// One section: "<key>=<count>" and that many names into the pool.
int LoadSection(AmericanNameTable* table, FILE* file, char** line, size_t* capacity, const char* format,
                QevNameEntry* buckets, uint32_t bucketCount)
{
    unsigned total = 0;
    // The count in the header alone decides how many lines are taken as names, so the next
    // section's header must follow directly after them.
    if (qevReadLine(file, line, capacity) < 0 || std::sscanf(*line, format, &total) != 1) {
        QEV_LOG_NULL(QEV_LOG_DETAIL, "bad american name file header");
        return -1;
    }
    for (unsigned i = 0; i < total; ++i) {
        long n = qevReadLine(file, line, capacity);
        if (n < 0) {
            n = 0;  // an empty read leaves an empty name
            (*line)[0] = '\0';
        }
        // A name goes in whole with its NUL or the load stops.
        if (static_cast<uint64_t>(n) + 1 > kAmericanNamePoolSize - table->poolEnd) {
            QEV_LOG_NULL(QEV_LOG_DETAIL, "american name pool full at name %u", i);
            return -1;
        }
        char* name = table->pool + table->poolEnd;
        std::memcpy(name, *line, static_cast<size_t>(n) + 1);
        // An empty name lands in bucket 0 and uses one pool byte for its NUL.
        const uint32_t bucket = table->hash(reinterpret_cast<const uint8_t*>(name), bucketCount);
        if (Insert(table, &buckets[bucket], name) != 0) {
            QEV_LOG_NULL(QEV_LOG_DETAIL, "failed to alloc memory for american name validation");
            return -1;
        }
        ++table->nameCount;
        // The check above keeps poolEnd within the pool size, so its subtraction cannot wrap. A
        // three-letter name moves poolEnd by 4.
        table->poolEnd += static_cast<uint64_t>(n) + 1;
    }
    return 0;
}

// Hashes directly, while loading goes through table->hash. Both must be the same function, and
// count must be the bucket count used at loading, or names would be sought in the wrong bucket.
int Lookup(const QevNameEntry* buckets, uint32_t count, const char* name)
{
    return lookupNameChain(&buckets[hashAmericanName(reinterpret_cast<const uint8_t*>(name), count)], name);
}

void PrintChain(const QevNameEntry* entry)
{
    for (; entry; entry = entry->next) {
        if (entry->name)
            std::printf("%s\t", entry->name);
    }
    std::printf("\n");
}

// The next run of ASCII letters at or after `from`: its start, or -1.
int NextWord(const uint8_t* v, int from, int end, int* length)
{
    int i = from;
    while (i < end && !isQevAsciiLetter(v[i]))
        ++i;
    if (i >= end)
        return -1;
    int j = i;
    while (j < end && isQevAsciiLetter(v[j]))
        ++j;
    *length = j - i;
    return i;
}

bool Fits(int length)
{
    return length >= kMinWord && length <= kMaxWord;
}

// The word as a C string; the caller has checked it fits.
void Copy(char* out, const uint8_t* v, int start, int length)
{
    std::memcpy(out, v + start, static_cast<size_t>(length));
    out[length] = '\0';
}

}  // namespace

// The sum wraps at 32 bits. "Al" and "AL" both give (5381 * 33 + 97) * 33 + 108 = 5863218, which
// is bucket 3015 of the 5237 for first names.
uint32_t qevNameHash(const uint8_t* name)
{
    uint32_t h = 5381;
    for (; *name; ++name)
        h = h * 33 + toLowerAscii(*name);
    return h;
}

uint32_t hashAmericanName(const uint8_t* name, uint32_t buckets)
{
    // The test for zero buckets also keeps the modulo below from dividing by zero.
    if (!name || !*name || buckets == 0)
        return 0;
    return qevNameHash(name) % buckets;
}

uint8_t toLowerAscii(uint8_t c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c;
}

// Both arrays must hold at least n bytes; with n of 0 the result is a match.
int equalsIgnoreCaseBackward(const uint8_t* a, const uint8_t* b, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        if (toLowerAscii(a[i]) != toLowerAscii(b[i]))
            return 0;
    }
    return 1;
}

int hash_create(AmericanNameTable* table, const char* path)
{
    // Whatever the table held is overwritten, not freed, so a loaded table must go through
    // hash_free first.
    std::memset(table, 0, sizeof *table);
    table->hash = hashAmericanName;
    table->pool = static_cast<char*>(std::malloc(kAmericanNamePoolSize));
    if (!table->pool) {
        QEV_LOG_NULL(QEV_LOG_DETAIL, "failed to alloc memory for american name validation");
        return -1;
    }
    // A null path takes the same way out as a file that does not open.
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) {
        QEV_LOG_NULL(QEV_LOG_DETAIL, "can not open american name file");
        hash_free(table);
        return -1;
    }
    char* line = nullptr;
    size_t capacity = 0;
    int result = LoadSection(table, file, &line, &capacity, "FIRST-NAME-TOTAL=%u", table->firstNames,
                             kAmericanFirstNameBuckets);
    // The file must hold the first names before the last names.
    if (result == 0)
        result = LoadSection(table, file, &line, &capacity, "LAST-NAME-TOTAL=%u", table->lastNames,
                             kAmericanLastNameBuckets);
    std::free(line);
    std::fclose(file);
    // Also drops a first section that loaded well when the second one fails.
    if (result != 0)
        hash_free(table);
    return result;
}

void hash_free(AmericanNameTable* table)
{
    if (!table)
        return;
    FreeChains(table->firstNames, kAmericanFirstNameBuckets);
    FreeChains(table->lastNames, kAmericanLastNameBuckets);
    std::free(table->pool);
    // The hash pointer is kept across the clearing. The table itself is not freed, and as its
    // pointers are now null a second call does no harm.
    auto* hash = table->hash;
    std::memset(table, 0, sizeof *table);
    table->hash = hash;
}

// The caller owns the result and must call hash_free before freeing the table.
AmericanNameTable* createAmericanNameTable(const char* path)
{
    auto* table = static_cast<AmericanNameTable*>(std::calloc(1, sizeof(AmericanNameTable)));
    if (!table)
        return nullptr;
    if (hash_create(table, path) != 0) {
        std::free(table);
        return nullptr;
    }
    return table;
}

// A second call keeps the loaded table, ignores its path and still returns 0; release first to
// load another file. After a failure g_table is null, so the call can be repeated.
int initialAmericanNameValidation(const char* path)
{
    if (g_table) {
        QEV_LOG_NULL(QEV_LOG_WARNING, "AmericanNameValidation already initialized.");
        return 0;
    }
    g_table = createAmericanNameTable(path);
    return g_table ? 0 : -1;
}

void releaseAmericanNameValidation()
{
    if (!g_table)
        return;
    hash_free(g_table);
    std::free(g_table);
    g_table = nullptr;
}

int lookupNameChain(const QevNameEntry* entry, const char* name)
{
    if (!name)
        return 0;
    const size_t length = std::strlen(name);
    for (; entry; entry = entry->next) {
        // An empty bucket has a null name in its first entry. Lengths are compared first so that
        // the byte comparison stays inside both strings.
        if (entry->name && std::strlen(entry->name) == length &&
            equalsIgnoreCaseBackward(reinterpret_cast<const uint8_t*>(entry->name),
                                     reinterpret_cast<const uint8_t*>(name), static_cast<int>(length)))
            return 1;
    }
    return 0;
}

int lookupAmericanFirstName(const AmericanNameTable* table, const char* name)
{
    // Without a table no name is found, so validateAmericanName returns 0 until set-up has
    // succeeded.
    return table ? Lookup(table->firstNames, kAmericanFirstNameBuckets, name) : 0;
}

int lookupAmericanLastName(const AmericanNameTable* table, const char* name)
{
    return table ? Lookup(table->lastNames, kAmericanLastNameBuckets, name) : 0;
}

void printNameChain(const QevNameEntry* entry)
{
    PrintChain(entry);
}

void printNameChainIfLinked(const QevNameEntry* entry)
{
    if (entry && entry->next)
        PrintChain(entry);
}

void printNameTableCollisions(const AmericanNameTable* table)
{
    if (!table)
        return;
    for (const QevNameEntry& bucket : table->firstNames)
        printNameChainIfLinked(&bucket);
    for (const QevNameEntry& bucket : table->lastNames)
        printNameChainIfLinked(&bucket);
}

// Judges the first and last runs of letters, plus the first run between them. In "John Smith" the
// words start at 0 and 5, and the result is 1 if the lists hold John as a first name and Smith as
// a last name.
int validateAmericanName(const uint8_t* value, int length)
{
    if (!value || length < 2)
        return 0;
    int firstLength = 0;
    const int first = NextWord(value, 0, length, &firstLength);
    if (first < 0)
        return 0;
    // The last run of letters.
    int end = length;
    while (end > 0 && !isQevAsciiLetter(value[end - 1]))
        --end;
    int last = end;
    while (last > 0 && isQevAsciiLetter(value[last - 1]))
        --last;
    const int lastLength = end - last;
    // With a single word both runs are the same, so last lies before the end of the first and the
    // text is refused. "O'Brien" fails because its first run has one letter.
    if (!Fits(firstLength) || !Fits(lastLength) || last < first + firstLength)
        return 0;
    const int gapStart = first + firstLength;
    int middleLength = 0;
    int middle = -1;
    // Four characters are the least that hold a separator, two letters and a separator, as in
    // "John Al Smith". In "John A Smith" the gap is 3, so the initial is ignored.
    if (last - gapStart >= 4)
        middle = NextWord(value, gapStart, last, &middleLength);

    const AmericanNameTable* table = g_table;
    char word[kMaxWord + 1];
    Copy(word, value, first, firstLength);
    const bool firstIsFirst = lookupAmericanFirstName(table, word);
    // A word on both lists counts as a first name only. The order last name, then first name is
    // tried only when the opening word is no first name.
    const bool firstIsLast = !firstIsFirst && lookupAmericanLastName(table, word);
    if (!firstIsFirst && !firstIsLast)
        return 0;
    Copy(word, value, last, lastLength);
    const bool lastIsLast = firstIsFirst && lookupAmericanLastName(table, word);
    const bool lastIsFirst = firstIsLast && lookupAmericanFirstName(table, word);
    const bool valid = firstIsFirst ? lastIsLast : lastIsFirst;
    // Applies once one outer word is a first name. If the other is a last name, the middle word
    // may be on either list, but a middle word on neither refuses the whole name. If the closing
    // word is no last name, the middle one must be, so "John Smith Xyz" can pass. A middle word of
    // unfit length is ignored.
    if (middle >= 0 && Fits(middleLength) && (firstIsFirst || lastIsFirst)) {
        const bool lastNameFound = firstIsLast || lastIsLast;
        Copy(word, value, middle, middleLength);
        if (lastNameFound && lookupAmericanFirstName(table, word))
            return 1;
        return lookupAmericanLastName(table, word) ? 1 : 0;
    }
    return valid ? 1 : 0;
}
