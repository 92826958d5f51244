/*
 * Resolves a charset name to its row of conversion settings, ignoring the case of ASCII letters.
 * The fixed table keeps the rows in their own order, while CharsetAliasIndex holds pointers to
 * them, sorted once when instance() is first called and not changed afterwards. find runs a binary
 * search over those pointers, and lookup adds the fallback to row 0. Sorting and searching must
 * share compareNames: with two different orders the binary search could miss names that are in the
 * table.
 */
#include "int_common/src/CharsetAlias.h"

#include <algorithm>

namespace {

// One comparison for sorting and searching: letters folded to lower case, so
// '_' sorts below every letter.
int compareNames(const char* a, const char* b)
{
    // Folds A to Z by hand, so the order does not depend on the C locale. The result is an int,
    // which lets the subtraction below go negative.
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    // Read as unsigned, so bytes from 0x80 up sort after all ASCII characters whether or not plain
    // char is signed.
    const auto* p = reinterpret_cast<const unsigned char*>(a);
    const auto* q = reinterpret_cast<const unsigned char*>(b);
    for (;; ++p, ++q) {
        // The first difference decides. "latin1" against "LATIN_1" runs equal through the n, then
        // gives '1' - '_' = 49 - 95 = -46, so "latin1" sorts first and the two stay different
        // names. If one name ends early, its 0 differs from the other's character and the loop
        // stops there; d is 0 at a terminator only when both names end together. So neither
        // pointer runs past its string.
        int d = fold(*p) - fold(*q);
        if (d != 0 || *p == 0)
            return d;
    }
}

} // namespace

// The numbers in the comments between the rows are row indexes. The order matters in two places:
// row 0 is the fallback of lookup, and of two equal names the earlier row wins. "windows-1251"
// stands at rows 117 and 242, so a search returns row 117 with class 1 and width 1, and the values
// of row 242 are not reached by name. kCharsetAliasCount must equal the number of rows: more rows
// do not compile, and fewer would leave trailing rows with a null name, which the sort would then
// read through.
const std::array<CharsetAliasRow, kCharsetAliasCount> CharsetAliasTable = {{
    // 0-10
    {"US-ASCII", 0, 1, 0},
    {"ascii", 0, 1, 0},
    {"ascii-7", 0, 1, 0},
    {"ANSI_X3.4-1968", 0, 1, 0},
    {"ANSI_X3.4-1986", 0, 1, 0},
    {"ISO_646.irv:1991", 0, 1, 0},
    {"iso646-us", 0, 1, 0},
    {"us", 0, 1, 0},
    {"csASCII", 0, 1, 0},
    {"646", 0, 1, 0},
    {"iso-ir-6", 0, 1, 0},
    // 11-119
    {"LATIN_1", 1, 1, 0},
    {"iso-8859-1", 1, 1, 0},
    {"ibm-819", 1, 1, 0},
    {"cp819", 1, 1, 0},
    {"latin1", 1, 1, 0},
    {"8859-1", 1, 1, 0},
    {"csisolatin1", 1, 1, 0},
    {"iso-ir-100", 1, 1, 0},
    {"cp367", 1, 1, 0},
    {"ISO_8859-1:1987", 1, 1, 0},
    {"l1", 1, 1, 0},
    {"ANSI_X3.110-1983", 1, 1, 0},
    {"819", 1, 1, 0},
    {"ibm-912", 1, 1, 0},
    {"iso-8859-2", 1, 1, 0},
    {"cp912", 1, 1, 0},
    {"latin2", 1, 1, 0},
    {"8859-2", 1, 1, 0},
    {"csisolatin2", 1, 1, 0},
    {"iso-ir-101", 1, 1, 0},
    {"ISO_8859-2:1987", 1, 1, 0},
    {"l2", 1, 1, 0},
    {"912", 1, 1, 0},
    {"ibm-913", 1, 1, 0},
    {"iso-8859-3", 1, 1, 0},
    {"latin3", 1, 1, 0},
    {"cp913", 1, 1, 0},
    {"8859-3", 1, 1, 0},
    {"csisolatin3", 1, 1, 0},
    {"iso-ir-109", 1, 1, 0},
    {"ISO_8859-3:1988", 1, 1, 0},
    {"l3", 1, 1, 0},
    {"913", 1, 1, 0},
    {"ibm-914", 1, 1, 0},
    {"iso-8859-4", 1, 1, 0},
    {"latin4", 1, 1, 0},
    {"cp914", 1, 1, 0},
    {"8859-4", 1, 1, 0},
    {"csisolatin4", 1, 1, 0},
    {"iso-ir-110", 1, 1, 0},
    {"ISO_8859-4:1988", 1, 1, 0},
    {"l4", 1, 1, 0},
    {"914", 1, 1, 0},
    {"ibm-915", 1, 1, 0},
    {"iso-8859-5", 1, 1, 0},
    {"cyrillic", 1, 1, 0},
    {"cp915", 1, 1, 0},
    {"8859-5", 1, 1, 0},
    {"csisolatincyrillic", 1, 1, 0},
    {"iso-ir-144", 1, 1, 0},
    {"ISO_8859-5:1988", 1, 1, 0},
    {"915", 1, 1, 0},
    {"ibm-1089", 1, 1, 0},
    {"iso-8859-6", 1, 1, 0},
    {"arabic", 1, 1, 0},
    {"cp1089", 1, 1, 0},
    {"8859-6", 1, 1, 0},
    {"csisolatinarabic", 1, 1, 0},
    {"iso-ir-127", 1, 1, 0},
    {"ISO_8859-6:1987", 1, 1, 0},
    {"ecma-114", 1, 1, 0},
    {"asmo-708", 1, 1, 0},
    {"1089", 1, 1, 0},
    {"ibm-4909", 1, 1, 0},
    {"cp813", 1, 1, 0},
    {"iso-8859-7", 1, 1, 0},
    {"greek", 1, 1, 0},
    {"greek8", 1, 1, 0},
    {"elot_928", 1, 1, 0},
    {"ecma-118", 1, 1, 0},
    {"8859-7", 1, 1, 0},
    {"csisolatingreek", 1, 1, 0},
    {"iso-ir-126", 1, 1, 0},
    {"ISO_8859-7:1987", 1, 1, 0},
    {"813", 1, 1, 0},
    {"ibm-916", 1, 1, 0},
    {"iso-8859-8", 1, 1, 0},
    {"hebrew", 1, 1, 0},
    {"cp916", 1, 1, 0},
    {"8859-8", 1, 1, 0},
    {"csisolatinhebrew", 1, 1, 0},
    {"iso-ir-138", 1, 1, 0},
    {"ISO_8859-8:1988", 1, 1, 0},
    {"916", 1, 1, 0},
    {"ibm-920", 1, 1, 0},
    {"iso-8859-9", 1, 1, 0},
    {"ECMA-128", 1, 1, 0},
    {"latin5", 1, 1, 0},
    {"cp920", 1, 1, 0},
    {"8859-9", 1, 1, 0},
    {"csisolatin5", 1, 1, 0},
    {"iso-ir-148", 1, 1, 0},
    {"ISO_8859-9:1989", 1, 1, 0},
    {"l5", 1, 1, 0},
    {"920", 1, 1, 0},
    {"ibm-923", 1, 1, 0},
    {"iso-8859-15", 1, 1, 0},
    {"latin9", 1, 1, 0},
    {"cp923", 1, 1, 0},
    {"8859-15", 1, 1, 0},
    {"latin0", 1, 1, 0},
    {"csisolatin0", 1, 1, 0},
    {"csisolatin0", 1, 1, 0},
    {"iso8859_15_fdis", 1, 1, 0},
    {"csisolatin9", 1, 1, 0},
    {"923", 1, 1, 0},
    {"windows-1251", 1, 1, 0},
    {"KOI8-R", 1, 1, 0},
    {"Windows-1257", 1, 1, 0},
    // 120-179
    {"ibm-943_P14A-2000", 2, 2, 0},
    {"ibm-943_VSUB_VPUA", 2, 2, 0},
    {"Shift_JIS", 2, 2, 0},
    {"csWindows31J", 2, 2, 0},
    {"sjis", 2, 2, 0},
    {"cp943", 2, 2, 0},
    {"cp932", 2, 2, 0},
    {"ms_kanji", 2, 2, 0},
    {"csshiftjis", 2, 2, 0},
    {"windows-31j", 2, 2, 0},
    {"x-sjis", 2, 2, 0},
    {"943", 2, 2, 0},
    {"ibm-33722", 2, 2, 0},
    {"EUC-JP", 2, 2, 0},
    {"ibm-eucJP", 2, 2, 0},
    {"eucjis", 2, 2, 0},
    {"extended_unix_code_packed_format_for_japanese", 2, 2, 0},
    {"cseucpkdfmtjapanese", 2, 2, 0},
    {"X-EUC-JP", 2, 2, 0},
    {"cp33722", 2, 2, 0},
    {"33722", 2, 2, 0},
    {"ISO_2022", 2, 2, 0},
    {"ISO-2022", 2, 2, 0},
    {"2022", 2, 2, 0},
    {"cp2022", 2, 2, 0},
    {"ISO_2022,locale=ja,version=0", 2, 2, 0},
    {"ISO-2022-JP", 2, 2, 0},
    {"csISO2022JP", 2, 2, 0},
    {"ISO_2022,locale=ko,version=0", 2, 2, 0},
    {"ISO-2022-KR", 2, 2, 0},
    {"csISO2022KR", 2, 2, 0},
    {"KS_C_5601-1987", 2, 2, 0},
    {"ibm-949_P11A-2000", 2, 2, 0},
    {"ibm-949_VSUB_VPUA", 2, 2, 0},
    {"iso-ir-149", 2, 2, 0},
    {"KS_C_5601-1989", 2, 2, 0},
    {"csKSC56011987", 2, 2, 0},
    {"KSC_5601", 2, 2, 0},
    {"johab", 2, 2, 0},
    {"ks_x_1001:1992", 2, 2, 0},
    {"949", 2, 2, 0},
    {"ksc5601_1992", 2, 2, 0},
    {"ISO_2022,locale=ja,version=1", 2, 2, 0},
    {"ISO-2022-JP-1", 2, 2, 0},
    {"JIS", 2, 2, 0},
    {"JIS_Encoding", 2, 2, 0},
    {"ISO_2022,locale=ja,version=2", 2, 2, 0},
    {"ISO-2022-JP-2", 2, 2, 0},
    {"csISO2022JP2", 2, 2, 0},
    {"ISO_2022,locale=ja,version=3", 2, 2, 0},
    {"JIS7", 2, 2, 0},
    {"ISO_2022,locale=ja,version=4", 2, 2, 0},
    {"JIS8", 2, 2, 0},
    {"ibm-1370", 2, 2, 0},
    {"big5", 2, 2, 0},
    {"csBig5", 2, 2, 0},
    {"x-big5", 2, 2, 0},
    {"cp950", 2, 2, 0},
    {"950", 2, 2, 0},
    {"ibm-950", 2, 2, 0},
    // 180-192
    {"ibm-1383", 2, 2, 1},
    {"EUC-CN", 2, 2, 1},
    {"ibm-eucCN", 2, 2, 1},
    {"GB_2312-80", 2, 2, 1},
    {"chinese", 2, 2, 1},
    {"gb", 2, 2, 1},
    {"iso-ir-58", 2, 2, 1},
    {"csISO58GB231280", 2, 2, 1},
    {"GB2312", 2, 2, 1},
    {"gb2312-1980", 2, 2, 1},
    {"cp1383", 2, 2, 1},
    {"1383", 2, 2, 1},
    {"GB-2312", 2, 2, 1},
    // 193-210
    {"ibm-1386", 2, 2, 0},
    {"gbk", 2, 2, 0},
    {"cp936", 2, 2, 0},
    {"zh_cn", 2, 2, 0},
    {"gb18030", 2, 2, 0},
    {"ibm1392", 2, 2, 0},
    {"ibm-1392", 2, 2, 0},
    {"ibm-970", 2, 2, 0},
    {"EUC-KR", 2, 2, 0},
    {"ibm-eucKR", 2, 2, 0},
    {"csEUCKR", 2, 2, 0},
    {"ibm-1363_P11B-2000", 2, 2, 0},
    {"ibm-1363_VSUB_VPUA", 2, 2, 0},
    {"windows-949", 2, 2, 0},
    {"cp949", 2, 2, 0},
    {"cp1363", 2, 2, 0},
    {"ksc", 2, 2, 0},
    {"korean", 2, 2, 0},
    // 211-214
    {"UTF8", 0, 2, 0},
    {"utf-8", 0, 2, 0},
    {"ibm-1208", 0, 2, 0},
    {"cp1208", 0, 2, 0},
    // 215-239
    {"UTF16_BigEndian", 2, 2, 0},
    {"utf-16be", 2, 2, 0},
    {"UTF16_LittleEndian", 2, 2, 0},
    {"utf-16le", 2, 2, 0},
    {"UTF16_PlatformEndian", 2, 2, 0},
    {"ISO-10646-UCS-2", 2, 2, 0},
    {"csUnicode", 2, 2, 0},
    {"utf-16", 2, 2, 0},
    {"ibm-1200", 2, 2, 0},
    {"cp1200", 2, 2, 0},
    {"ucs-2", 2, 2, 0},
    {"UTF16_OppositeEndian", 2, 2, 0},
    {"LMBCS-1", 2, 2, 0},
    {"lmbcs", 2, 2, 0},
    {"LMBCS-2", 2, 2, 0},
    {"LMBCS-3", 2, 2, 0},
    {"LMBCS-4", 2, 2, 0},
    {"LMBCS-5", 2, 2, 0},
    {"LMBCS-6", 2, 2, 0},
    {"LMBCS-8", 2, 2, 0},
    {"LMBCS-11", 2, 2, 0},
    {"LMBCS-16", 2, 2, 0},
    {"LMBCS-17", 2, 2, 0},
    {"LMBCS-18", 2, 2, 0},
    {"LMBCS-19", 2, 2, 0},
    // 240-241
    {"utf-7", 2, 1, 0},
    {"unicode-1-1-utf-7", 2, 1, 0},
    // 242-246
    {"windows-1251", 2, 2, 0},
    {"koi8-r", 2, 2, 0},
    {"koi8-u", 2, 2, 0},
    {"ibm-1168_P100-2002", 2, 2, 0},
    {"windows-1255", 2, 2, 0},
}};

// Fills the array with the address of each table row and then sorts the addresses only. The table
// itself stays in place, so the pointers stay valid for the whole run and row numbers keep their
// meaning.
CharsetAliasIndex::CharsetAliasIndex()
{
    for (size_t i = 0; i < kCharsetAliasCount; ++i)
        rows[i] = &CharsetAliasTable[i];
    // Stable, so that of two equal names the earlier row comes first and a
    // lookup meets the same row every time.
    std::stable_sort(rows.begin(), rows.end(), [](const CharsetAliasRow* x, const CharsetAliasRow* y) {
        // Strictly less than, as the sort requires: equal names must compare false in both
        // directions. That is also what leaves duplicates in table order.
        return compareNames(x->name, y->name) < 0;
    });
}

// The index is built on the first call, and the language guarantees that this happens once even
// when several threads arrive together. After that it is only read, so callers need no lock.
const CharsetAliasIndex& CharsetAliasIndex::instance()
{
    static const CharsetAliasIndex index;
    return index;
}

// Returns a pointer into the static table, which the caller must not free. The name has to match
// in full apart from letter case; punctuation counts, so "utf8" finds row 211 and "utf-8" finds
// row 212.
const CharsetAliasRow* CharsetAliasIndex::find(const char* name) const
{
    if (!name)
        return nullptr;
    // Finds the first row whose name is not below the key, in at most 8 comparisons for 247 rows.
    // Among equal names this is the leftmost one, which the stable sort made the earliest in the
    // table.
    auto it = std::lower_bound(rows.begin(), rows.end(), name, [](const CharsetAliasRow* row, const char* key) {
        return compareNames(row->name, key) < 0;
    });
    // lower_bound gives only the place where the name would stand. It may be the end, which must
    // be ruled out before the row is read, or the next larger name, which the comparison rejects.
    if (it == rows.end() || compareNames((*it)->name, name) != 0)
        return nullptr;
    return *it;
}

// Does not return null: a null or unknown name yields the "US-ASCII" row with class 0 and width 1.
// A caller that must tell an unknown name from a real "US-ASCII" has to use find.
const CharsetAliasRow* CharsetAliasIndex::lookup(const char* name) const
{
    const CharsetAliasRow* row = find(name);
    return row ? row : &CharsetAliasTable[0];
}
