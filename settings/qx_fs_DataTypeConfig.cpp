/*
 * Converts between a caller's file types or extensions and the name and id entries of a data-type
 * configuration. The build functions look the input up in the static file-type tables and store
 * copies of the names with category ids beside them; the extract functions go back from the stored
 * names alone and do not look at the ids or the enable flags. Builders release the entry pair they
 * were filling when memory runs out. Temporary arrays only point into the tables, so just the
 * arrays are freed.
 */
#include "settings/qx_fs_DataTypeConfig.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "filetype/FileTypeTable.h"
#include "expr/qx_fs_Alloc.h"
#include "settings/qx_fs_TabList.h"

namespace {

constexpr char kEntryName[] = "Extension Type";
constexpr size_t kMaxPiece = 255;

// Table type numbers are compared as signed 16-bit values: 0xFFFF is -1.
int RowType(const SFileTypeInfo& row)
{
    return static_cast<int16_t>(row.usType);
}

// Labels both entries and sets their enable flags. On failure one label may already be allocated,
// so the callers release both entries.
bool NameEntries(tagQxSNameEntry& names, tagQxSTypeEntry& ids, uint32_t enable)
{
    names.szVecName = qx_fs_Strdup(kEntryName);
    ids.szVecName = qx_fs_Strdup(kEntryName);
    names.bEnableVecName = enable;
    ids.bEnableVecName = enable;
    return names.szVecName && ids.szVecName;
}

// Enabled entries holding copies of the names and, for the names whose
// category id is above 0, those ids.
bool FillEntries(tagQxSNameEntry& names, tagQxSTypeEntry& ids, const char* const* from, const int32_t* fromIds,
                 int32_t n)
{
    if (!NameEntries(names, ids, 1))
        return false;
    if (n <= 0)
        return true;
    // The zeroed array keeps the slots not yet reached null if a name copy fails midway.
    names.items = static_cast<char**>(qx_fs_Calloc(static_cast<size_t>(n), sizeof(char*)));
    ids.items = static_cast<uint32_t*>(qx_fs_Calloc(static_cast<size_t>(n), sizeof(uint32_t)));
    if (!names.items || !ids.items)
        return false;
    names.count = n;
    for (int32_t i = 0; i < n; ++i) {
        names.items[i] = qx_fs_Strdup(from[i]);
        if (!names.items[i])
            return false;
        // Ids are packed, so they need not line up with the names: ids 12, 0, 7 for three names
        // give items 12, 7 and a count of 2. The count rises from what the record already holds,
        // so the record must arrive with it at zero.
        if (fromIds[i] > 0)
            ids.items[ids.count++] = static_cast<uint32_t>(fromIds[i]);
    }
    if (ids.count == 0) {
        std::free(ids.items);
        ids.items = nullptr;
    }
    return true;
}

}  // namespace

// Without any types the entries are only labelled and left disabled. With types that match no
// table row they are enabled but empty. The inOLE entries are not touched here.
bool qx_fs_BuildDataTypeConfigByType(tagQxSDataTypeConfig& config, uint16_t PartOption, const int* fileTypes,
                                     int FileTypeNo)
{
    config.eApply2Data = PartOption;
    if (FileTypeNo < 1 || !fileTypes) {
        if (NameEntries(config.vec_strSubformat, config.vec_uiSubformatId, 0))
            return true;
        qx_fs_FreeNameEntry(config.vec_strSubformat);
        qx_fs_FreeTypeEntry(config.vec_uiSubformatId);
        return false;
    }

    int32_t n = 0;
    // Counts matches first to size the arrays; the filling pass below must use the same test. A
    // type found in several rows adds each of them, and a repeated type adds them again. Because
    // rows compare as signed 16-bit values, -1 finds a row stored as 0xFFFF while 65535 finds
    // none.
    for (int i = 0; i < FileTypeNo; ++i)
        for (const SFileTypeInfo& row : FileTypeTable)
            if (RowType(row) == fileTypes[i])
                ++n;

    const char** names = nullptr;
    int32_t* ids = nullptr;
    bool ok = true;
    if (n > 0) {
        names = static_cast<const char**>(qx_fs_Calloc(static_cast<size_t>(n), sizeof(char*)));
        ids = static_cast<int32_t*>(qx_fs_Calloc(static_cast<size_t>(n), sizeof(int32_t)));
        ok = names && ids;
    }
    if (ok) {
        int32_t next = 0;
        for (int i = 0; i < FileTypeNo; ++i)
            for (const SFileTypeInfo& row : FileTypeTable)
                if (RowType(row) == fileTypes[i]) {
                    // Borrowed from the table; FillEntries makes the copies the configuration
                    // owns.
                    names[next] = row.pszShortName;
                    ids[next++] = GetFileTypeIdByName(row.pszShortName);
                }
        ok = FillEntries(config.vec_strSubformat, config.vec_uiSubformatId, names, ids, n);
    }
    std::free(names);
    std::free(ids);
    if (!ok) {
        qx_fs_FreeNameEntry(config.vec_strSubformat);
        qx_fs_FreeTypeEntry(config.vec_uiSubformatId);
    }
    return ok;
}

bool qx_fs_BuildDataTypeConfigByExt(tagQxSDataTypeConfig& config, uint16_t PartOption, const char* FileExt,
                                    uint16_t PartOption_inOLE, const char* FileExt_inOLE)
{
    config.eApply2Data = PartOption;
    config.eApply2Data_inOLE = PartOption_inOLE;
    // The second list is handled only if the first succeeded. When the second fails, its own
    // entries are released but the first pair stays filled in config.
    return qx_fs_BuildExtensionTypeEntries(config.vec_strSubformat, config.vec_uiSubformatId, FileExt) &&
           qx_fs_BuildExtensionTypeEntries(config.vec_strSubformat_inOLE, config.vec_uiSubformatId_inOLE,
                                           FileExt_inOLE);
}

// Looks each piece up without regard to case and keeps the order of the list, including repeats;
// unknown pieces are dropped. The caller frees the returned array but not the rows, which belong
// to the table. True with null rows and a count of 0 means that nothing matched, while false means
// that memory ran out.
bool qx_fs_ParseExtensionList(const char* extensionList, const SFileTypeName*** rows, int32_t* count)
{
    *rows = nullptr;
    *count = 0;
    const int pieces = qx_fs_CountTabPieces(extensionList);
    if (pieces == 0)
        return true;
    // One slot per piece is enough, because the search below stops at the first matching row.
    auto* found = static_cast<const SFileTypeName**>(qx_fs_Calloc(static_cast<size_t>(pieces), sizeof(void*)));
    if (!found)
        return false;
    int32_t n = 0;
    qx_fs_ForEachTabPiece(extensionList, [&](const char* piece, size_t length) {
        char key[kMaxPiece + 1];
        // A longer piece is cut to its first 255 bytes, which leaves room for the terminator in
        // key.
        if (length > kMaxPiece)
            length = kMaxPiece;
        std::memcpy(key, piece, length);
        key[length] = '\0';
        for (const SFileTypeName& row : FileTypeNameTable)
            if (strcasecmp(row.pszName, key) == 0) {
                found[n++] = &row;
                break;
            }
        return true;
    });
    if (n == 0) {
        std::free(found);
        found = nullptr;
    }
    *rows = found;
    *count = n;
    return true;
}

// Unlike the build by type, ids stay parallel to names here: every row's category id is stored at
// the same index, zero included.
bool qx_fs_BuildExtensionTypeEntries(tagQxSNameEntry& names, tagQxSTypeEntry& ids, const char* extensionList)
{
    const SFileTypeName** rows = nullptr;
    int32_t n = 0;
    if (!qx_fs_ParseExtensionList(extensionList, &rows, &n))
        return false;
    bool ok = NameEntries(names, ids, 1);
    if (ok && n > 0) {
        names.items = static_cast<char**>(qx_fs_Calloc(static_cast<size_t>(n), sizeof(char*)));
        ids.items = static_cast<uint32_t*>(qx_fs_Calloc(static_cast<size_t>(n), sizeof(uint32_t)));
        ok = names.items && ids.items;
        if (ok) {
            // The counts are set only once both arrays exist, so they never describe a missing
            // array.
            names.count = n;
            ids.count = n;
        }
        for (int32_t i = 0; ok && i < n; ++i) {
            names.items[i] = qx_fs_Strdup(rows[i]->pszName);
            ids.items[i] = rows[i]->uiCategoryId;
            ok = names.items[i] != nullptr;
        }
    }
    std::free(rows);
    if (!ok) {
        qx_fs_FreeNameEntry(names);
        qx_fs_FreeTypeEntry(ids);
    }
    return ok;
}

// Returns the number of types and hands over an array the caller frees. Zero can mean no
// configuration, no match, a null fileTypes or no memory; only the last sets failed. Names must
// match a table's short name exactly, case included, and a name shared by several rows yields the
// type of each.
uint32_t qx_fs_ExtractFileTypes(const tagQxSDataTypeConfig* config, uint16_t* PartOption, int** fileTypes,
                                bool* failed)
{
    if (failed)
        *failed = false;
    if (fileTypes)
        *fileTypes = nullptr;
    if (!config)
        return 0;
    if (PartOption)
        *PartOption = static_cast<uint16_t>(config->eApply2Data & 0xFFFF);
    const tagQxSNameEntry& names = config->vec_strSubformat;
    uint32_t n = 0;
    for (int32_t i = 0; names.items && i < names.count; ++i)
        for (const SFileTypeInfo& row : FileTypeTable)
            if (names.items[i] && std::strcmp(row.pszShortName, names.items[i]) == 0)
                ++n;
    if (n == 0 || !fileTypes)
        return 0;
    int* types = static_cast<int*>(qx_fs_Calloc(n, sizeof(int)));
    if (!types) {
        if (failed)
            *failed = true;
        return 0;
    }
    uint32_t next = 0;
    // The null check on names.items is not needed again, as n above 0 proves the array exists.
    for (int32_t i = 0; i < names.count; ++i)
        for (const SFileTypeInfo& row : FileTypeTable)
            if (names.items[i] && std::strcmp(row.pszShortName, names.items[i]) == 0)
                types[next++] = RowType(row);
    *fileTypes = types;
    return n;
}

// Both joins finish before any output is written, so a false return leaves the caller's variables
// unchanged. On success a text may still be null, when its entry has no names; the caller frees
// both texts.
bool qx_fs_ExtractFileExtensions(const tagQxSDataTypeConfig* config, uint16_t* PartOption, char** FileExt,
                                 uint16_t* PartOption_inOLE, char** FileExt_inOLE)
{
    if (!config)
        return false;
    // A join that should give a text but gives none ran out of memory.
    auto join = [](const tagQxSNameEntry& entry, char*& out) {
        out = qx_fs_JoinTexts(entry.items, entry.count > 0 ? static_cast<uint32_t>(entry.count) : 0, '\t');
        // A null text counts as success only where qx_fs_JoinTexts gives null by rule: no array,
        // no count or a null first item.
        return out || !entry.items || entry.count < 1 || !entry.items[0];
    };
    char* ext = nullptr;
    char* extOle = nullptr;
    if (!join(config->vec_strSubformat, ext) || !join(config->vec_strSubformat_inOLE, extOle)) {
        std::free(ext);
        std::free(extOle);
        return false;
    }
    *PartOption = static_cast<uint16_t>(config->eApply2Data & 0xFFFF);
    *FileExt = ext;
    *PartOption_inOLE = static_cast<uint16_t>(config->eApply2Data_inOLE & 0xFFFF);
    *FileExt_inOLE = extOle;
    return true;
}

// Null items after the first are left out together with their separator, so "a", null, "b" becomes
// "a", separator, "b".
char* qx_fs_JoinTexts(char** items, uint32_t count, char separator)
{
    if (!items || !items[0] || count < 1 || separator == '\0')
        return nullptr;
    size_t length = 0;
    // Each item after the first also counts its separator: "doc" and "xls" need 3 + 4 = 7 bytes,
    // and the allocation adds one for the terminator.
    for (uint32_t i = 0; i < count; ++i)
        if (items[i])
            length += std::strlen(items[i]) + (i ? 1 : 0);
    auto* out = static_cast<char*>(qx_fs_Malloc(length + 1));
    if (!out)
        return nullptr;
    char* p = out;
    for (uint32_t i = 0; i < count; ++i) {
        if (!items[i])
            continue;
        // Testing the index is enough, because the first item is known to be present and so
        // something always precedes the separator.
        if (i)
            *p++ = separator;
        const size_t n = std::strlen(items[i]);
        std::memcpy(p, items[i], n);
        p += n;
    }
    *p = '\0';
    return out;
}
