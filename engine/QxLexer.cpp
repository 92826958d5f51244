/*
 * Keeps, for automaton states that accept several rules, the ids that fall within the lexer's
 * range, and stores them in a cache file. Records arrive from the build callback or from the file;
 * both go through qx_core_Lexer_addAcceptRecord, so lowId and highId must be set beforehand. That
 * function keeps the array ordered by state, which the bisection in
 * qx_core_Lexer_findExtraPatterns depends on. The lexer owns the records and their id lists until
 * they are cleared.
 */
#include "engine/QxLexer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "expr/QxTextBuf.h"
#include "kvaslex/DFA_TableFile.h"

namespace {
// The pointer array grows by this many entries whenever count reaches capacity: 0, 10, 20 and so
// on.
constexpr uint32_t kRecordStep = 10;

void FreeRecord(QxAcceptRecord* r)
{
    if (r) {
        std::free(r->ids);
        std::free(r);
    }
}

// Shifting fixes the byte order whatever the host uses: 0x01020304 is stored as 04 03 02 01.
void PutU32(std::vector<unsigned char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

bool GetU32(FILE* f, uint32_t* v)
{
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4)
        return false;
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}
}  // namespace

QxLexer* qx_core_Lexer_alloc()
{
    auto* lexer = static_cast<QxLexer*>(qx_Pattern_Malloc(sizeof(QxLexer)));
    // The zeroed fields form a valid empty lexer: with count and capacity both 0, the first record
    // added makes the array grow.
    if (lexer)
        std::memset(lexer, 0, sizeof(QxLexer));
    return lexer;
}

int qx_core_Lexer_acceptCallback(uint32_t state, const int32_t* rules, uint32_t count, void* lexer)
{
    if (count < 2 || !lexer)
        return 0;
    return qx_core_Lexer_addAcceptRecord(static_cast<QxLexer*>(lexer), state, rules, count);
}

int qx_core_Lexer_addAcceptRecord(QxLexer* lexer, uint32_t state, const int32_t* rules, uint32_t count)
{
    if (!lexer || !rules)
        return -1;
    if (lexer->count == lexer->capacity) {
        uint32_t grown = lexer->capacity + kRecordStep;
        // The result goes into a separate variable so that on failure the lexer still owns its old
        // array and the records in it.
        auto* records = static_cast<QxAcceptRecord**>(
            qx_Pattern_Realloc(lexer->records, size_t{grown} * sizeof(QxAcceptRecord*)));
        if (!records)
            return -1;
        lexer->records = records;
        lexer->capacity = grown;
    }
    auto inRange = [lexer](int32_t rule) { return rule >= lexer->lowId && rule <= lexer->highId; };
    // Finds the first rule in range, which also bounds the id list. With range 5 to 8 and rules 2,
    // 6, 9, 7 from index 1, position is 2, room for 4 values is reserved, and 6, 7, 0 are stored.
    uint32_t position = 1;
    while (position <= count && !inRange(rules[position]))
        ++position;
    // A state without any rule in range counts as success but adds no record.
    if (position > count)
        return 0;

    auto* record = static_cast<QxAcceptRecord*>(qx_Pattern_Malloc(sizeof(QxAcceptRecord)));
    auto* ids = static_cast<uint32_t*>(qx_Pattern_Malloc(size_t{count - position + 2} * sizeof(uint32_t)));
    if (!record || !ids) {
        std::free(record);
        std::free(ids);
        return -1;
    }
    uint32_t n = 0;
    for (uint32_t i = position; i <= count; ++i) {
        if (inRange(rules[i]))
            ids[n++] = uint32_t(rules[i]);
    }
    // The 0 ends the list for readers, so 0 cannot serve as an id.
    ids[n] = 0;
    record->state = state;
    record->ids = ids;
    // States come in ascending order; one out of order is put in its place
    // so that the lookup's bisection holds.
    QxAcceptRecord** end = lexer->records + lexer->count;
    // With states 3 and 7 present, state 5 goes in at index 1 and 7 moves up to index 2. The
    // growth step above guarantees the spare entry that the move needs.
    QxAcceptRecord** at = std::upper_bound(lexer->records, end, state,
                                           [](uint32_t s, const QxAcceptRecord* r) { return s < r->state; });
    std::memmove(at + 1, at, size_t(end - at) * sizeof(QxAcceptRecord*));
    *at = record;
    ++lexer->count;
    return 0;
}

int compareAcceptState(const QxAcceptRecord* a, const QxAcceptRecord* b)
{
    return a->state < b->state ? -1 : a->state > b->state ? 1 : 0;
}

const uint32_t* qx_core_Lexer_findExtraPatterns(const QxLexer* lexer, uint32_t state)
{
    if (!lexer || !lexer->records)
        return nullptr;
    QxAcceptRecord key{state, nullptr};
    // The search covers low up to but not including high, so an empty array ends it at once.
    uint32_t low = 0, high = lexer->count;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        int c = compareAcceptState(&key, lexer->records[mid]);
        // The list still belongs to the record; it is valid until the records are cleared or the
        // lexer is freed.
        if (c == 0)
            return lexer->records[mid]->ids;
        if (c < 0)
            high = mid;
        else
            low = mid + 1;
    }
    return nullptr;
}

void qx_core_Lexer_clearAcceptRecords(QxLexer* lexer)
{
    if (!lexer)
        return;
    for (uint32_t i = 0; i < lexer->count; ++i)
        FreeRecord(lexer->records[i]);
    std::free(lexer->records);
    // Resetting the fields lets the lexer be filled again; qx_core_Lexer_readAcceptFile insists on
    // a count of 0.
    lexer->records = nullptr;
    lexer->capacity = lexer->count = 0;
}

void qx_core_Lexer_free(QxLexer* lexer)
{
    if (!lexer)
        return;
    qx_core_Lexer_clearAcceptRecords(lexer);
    DFA_FreeTables(&lexer->tables);
    std::free(lexer);
}

int32_t qx_core_Lexer_writeAcceptFile(const QxLexer* lexer, const char* path)
{
    if (!lexer || !path)
        return 0;
    // The file is composed in memory first. One record for state 5 with ids 6 and 7 gives the
    // values 1, 5, 2, 6, 7, which is 20 bytes.
    std::vector<unsigned char> bytes;
    PutU32(bytes, lexer->count);
    for (uint32_t i = 0; i < lexer->count; ++i) {
        const QxAcceptRecord* r = lexer->records[i];
        uint32_t n = 0;
        while (r->ids[n])
            ++n;
        PutU32(bytes, r->state);
        PutU32(bytes, n);
        for (uint32_t k = 0; k < n; ++k)
            PutU32(bytes, r->ids[k]);
    }
    // A new file of its own (never an entry someone else put there), then
    // renamed over the target.
    std::string temp = std::string(path) + ".tmpXXXXXX";
    // The temporary name shares the target's directory, so the rename stays within one file system
    // and replaces the target in one step.
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return 0;
    // mkstemp creates the file for its owner alone; this lets other users read it.
    fchmod(fd, 0644);
    FILE* f = fdopen(fd, "wb");
    // Until fdopen succeeds the descriptor has to be closed by itself; afterwards fclose closes it
    // along with the stream.
    if (!f) {
        close(fd);
        unlink(temp.c_str());
        return 0;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that it runs even after a failed write. Its result
    // counts because buffered bytes may be written only now.
    ok = (std::fclose(f) == 0) && ok;
    ok = ok && std::rename(temp.c_str(), path) == 0;
    if (!ok)
        std::remove(temp.c_str());
    return ok ? 1 : 0;
}

int32_t qx_core_Lexer_readAcceptFile(QxLexer* lexer, const char* path, const DfaTables& tables)
{
    if (!lexer || !path || lexer->count)
        return 0;
    // The record count at least.
    FILE* f = DFA_OpenCacheFile(path, 4, UINT64_MAX, nullptr);
    if (!f)
        return 0;
    bool ok = true;
    uint32_t records = 0;
    ok = GetU32(f, &records);
    // Starting at 0 with a strict comparison rules out state 0 and repeated states. Ascending
    // order also means each new record lands at the end, at index before.
    uint32_t previous = 0;
    std::vector<int32_t> rules;
    for (uint32_t i = 0; ok && i < records; ++i) {
        uint32_t state, n;
        ok = GetU32(f, &state) && GetU32(f, &n) && state > previous && state < tables.acceptSize && n > 0;
        previous = state;
        // Index 0 is a filler, since qx_core_Lexer_addAcceptRecord reads rules from index 1.
        rules.assign(1, 0);
        for (uint32_t k = 0; ok && k < n; ++k) {
            uint32_t id;
            ok = GetU32(f, &id) && id > 0 && id < tables.ruleCount;
            rules.push_back(int32_t(id));
        }
        if (!ok)
            break;
        const uint32_t before = lexer->count;
        // The records are those the build kept: every id lies in range.
        ok = qx_core_Lexer_addAcceptRecord(lexer, state, rules.data(), n) == 0 && lexer->count == before + 1;
        if (ok) {
            // Had an id been dropped as out of range, the stored list would be shorter, and the
            // comparison would stop at its 0 terminator at the latest, because ids from the file
            // are above 0.
            const uint32_t* ids = lexer->records[before]->ids;
            for (uint32_t k = 0; ok && k < n; ++k)
                ok = ids[k] == uint32_t(rules[k + 1]);
        }
    }
    // Bytes left over after the last record make the file invalid too.
    ok = ok && std::fgetc(f) == EOF;
    std::fclose(f);
    // Records accepted before the failure are dropped as well, so the caller never gets a partial
    // set.
    if (!ok)
        qx_core_Lexer_clearAcceptRecords(lexer);
    return ok ? 1 : 0;
}
