// Case forms of the non-ASCII characters (Unicode 3.0 simple mappings) that
// the case-insensitive rewrite offers as alternations. The rows are made by
// tools/gen_case_table.py.
#pragma once

#include <cstddef>
#include <cstdint>

struct QxCaseRow {
    uint32_t codePoint;
    char self[4];   // UTF-8, NUL-padded
    char upper[4];  // simple upper-case mapping, or the character itself
    char lower[4];  // simple lower-case mapping, or the character itself
    uint32_t threeForms;  // 1 when self, upper and lower all differ
};

constexpr size_t QX_CASE_TABLE_ROWS = 1346;
extern const QxCaseRow QxCaseTable[QX_CASE_TABLE_ROWS];

// The row of a code point (bisection), NULL when it has none.
const QxCaseRow* qx_Pattern_FindCaseRow(uint32_t codePoint);
