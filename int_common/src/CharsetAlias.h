// The charset names the converter accepts, with what each one needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct CharsetAliasRow {
    const char* name;         // as accepted, and as handed to ICU
    uint32_t conversionClass; // 0 passed through, 1 single-byte, 2 multi-byte or other
    uint32_t byteWidth;       // 1 or 2, reported to callers
    uint32_t openAsGb18030;   // GB2312 family: opened as "gb18030"
};

inline constexpr size_t kCharsetAliasCount = 247;

// Row 0 ("US-ASCII") stands for every name not in the table.
extern const std::array<CharsetAliasRow, kCharsetAliasCount> CharsetAliasTable;

// The table's rows sorted by name, compared with ASCII letters folded to
// lower case. Names that stand twice ("windows-1251", "KOI8-R") always
// resolve to their first row in table order.
class CharsetAliasIndex {
public:
    static const CharsetAliasIndex& instance();

    // The row of the name, or null when it is not in the table.
    const CharsetAliasRow* find(const char* name) const;
    // The row of the name, or row 0 when it is not in the table.
    const CharsetAliasRow* lookup(const char* name) const;

private:
    CharsetAliasIndex();
    std::array<const CharsetAliasRow*, kCharsetAliasCount> rows;
};
