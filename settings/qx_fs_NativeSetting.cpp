/*
 * Converts filter records to and from a tree of named setting folders, and wraps a record read
 * from such a folder in a filter option. Writing starts at qx_fs_MakeSettingRoot, which gives each
 * option its own folder and passes it down through nested Write functions. Reading starts at
 * qx_fs_FillFilterOptionFromFolder, which finds the kind in the folder, lets the matching Compose
 * function copy the values and build expression trees, then fills the scan summary. Both
 * directions must agree on the entry names. Readers own their copies and release partial results
 * on failure, while the tree stays untouched.
 */
#include "settings/qx_fs_NativeSetting.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "filetype/FileTypeTable.h"
#include "settings/qx_fs_ExpTrees.h"
#include "expr/TokenParser.h"
#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "expr/qx_fs_Alloc.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_Synonym.h"

namespace {

// Written into each fBasicInfo folder in place of the record's own strSignature. The reader copies
// whatever signature the folder holds and doesn't compare it with this one.
constexpr char kSignature[] = "Qdrx";

// ---- Writing ----

bool addDword(tagQxSFolder* folder, const char* name, uint32_t value)
{
    // The value travels as hexadecimal digits without a prefix, so 255 becomes "ff". A 32-bit
    // value needs at most eight digits and the terminator, which fits well within the buffer.
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return qxreg_AddDword(folder, name, text);
}

// A null text is stored as an empty string, so after a round trip the field comes back as an
// allocated empty string and no longer as null.
bool addString(tagQxSFolder* folder, const char* name, const char* text)
{
    return qxreg_AddString(folder, name, text ? text : "");
}

// Builds an entry name from a prefix and an index padded to three digits: "vec_" with 7 gives
// "vec_007", with 1000 it gives "vec_1000". Callers use it as a temporary, so its text is valid
// only until the end of the statement that creates it.
struct NumberedName {
    char text[32];
    NumberedName(const char* prefix, int32_t index) { std::snprintf(text, sizeof text, "%s%03d", prefix, index); }
};

// Adds the named sub-folder and fills it with write(subFolder, part).
template <typename Part, typename Write>
bool writeFolder(tagQxSFolder* folder, const char* name, const Part* part, Write write)
{
    // The sub-folder is already attached when write runs, so a failing write leaves it behind half
    // filled. It then goes away with the parent folder that the caller deletes.
    tagQxSFolder* sub = qxreg_AddFolder(folder, name);
    return sub && write(sub, part);
}

// The embedded-object part of a configuration, written only when it holds
// anything so that configurations without it keep the plain layout.
bool hasOlePart(const tagQxSDataTypeConfig& config)
{
    return config.eApply2Data_inOLE != 0 || config.vec_strSubformat_inOLE.szVecName ||
           config.vec_strSubformat_inOLE.count > 0;
}

// ---- Reading ----

const void* findChild(const tagQxSFolder* folder, uint32_t tag, const char* name)
{
    return qxreg_FindChild(folder, tag, name);
}

// A missing value reads as 0, so callers can't tell it from a stored zero.
uint32_t readDword(const tagQxSFolder* folder, const char* name)
{
    auto* d = static_cast<const tagQxSDword*>(findChild(folder, QXREG_TAG_DWORD, name));
    return d ? d->value : 0;
}

// The tag passed to the lookup is what makes the cast valid; a node of the same name but another
// kind must not be returned here as a string.
const tagQxSString* findString(const tagQxSFolder* folder, const char* name)
{
    return static_cast<const tagQxSString*>(findChild(folder, QXREG_TAG_STRING, name));
}

const tagQxSFolder* findFolder(const tagQxSFolder* folder, const char* name)
{
    return static_cast<const tagQxSFolder*>(findChild(folder, QXREG_TAG_FOLDER, name));
}

// A copy of the named string into *out; true also when it is absent.
bool readString(const tagQxSFolder* folder, const char* name, char** out)
{
    const tagQxSString* s = findString(folder, name);
    // An absent string leaves *out as it was, so the caller must have zeroed the field beforehand
    // or it would later free a stray pointer.
    if (!s)
        return true;
    *out = qx_fs_Strdup(s->text ? s->text : "");
    return *out != nullptr;
}

// The number that ends a name; names without one sort after all numbered
// ones, in their own order.
uint64_t numericSuffix(const char* name)
{
    // Nodes without a name get the largest key and so end up behind the numbered ones.
    if (!name)
        return UINT64_MAX;
    size_t n = std::strlen(name);
    size_t start = n;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    // Eighteen decimal digits always fit into 64 bits, so the loop below can't overflow. Longer
    // digit runs are treated like names without a number.
    if (start == n || n - start > 18)
        return UINT64_MAX;
    uint64_t v = 0;
    // For "vec_012" the digits start at index 4 and v goes 0, 1, 12; leading zeros have no effect
    // on the order.
    for (size_t i = start; i < n; ++i)
        v = v * 10 + static_cast<uint64_t>(name[i] - '0');
    return v;
}

// The tag decides which struct the node is, so it has to be read before the cast. Kinds not listed
// here, such as binary values, yield null.
const char* nodeName(const void* node)
{
    switch (qxreg_Tag(node)) {
    case QXREG_TAG_FOLDER:
        return static_cast<const tagQxSFolder*>(node)->name;
    case QXREG_TAG_DWORD:
        return static_cast<const tagQxSDword*>(node)->name;
    case QXREG_TAG_STRING:
        return static_cast<const tagQxSString*>(node)->name;
    default:
        return nullptr;
    }
}

// The children of one kind, continuations included, in the numeric order of
// their names' suffixes (the ini text keeps them in byte order, which puts
// 1000 before 999). skipName leaves out children of that exact name.
bool collectNumbered(const tagQxSFolder* folder, uint32_t tag, const char* skipName, std::vector<const void*>& out)
{
    try {
        // A folder's children may be spread over several parts linked by next, so each part has to
        // be walked to see them all.
        for (const tagQxSFolder* part = folder; part; part = part->next)
            for (const void* child : part->child) {
                if (qxreg_Tag(child) != tag)
                    continue;
                const char* name = nodeName(child);
                if (skipName && name && std::strcmp(name, skipName) == 0)
                    continue;
                // The vector borrows nodes of the tree and must not outlive it.
                out.push_back(child);
            }
        // The sort is stable so that children with equal keys, including all those without a
        // usable number, keep the order in which they were stored.
        std::stable_sort(out.begin(), out.end(), [](const void* a, const void* b) {
            return numericSuffix(nodeName(a)) < numericSuffix(nodeName(b));
        });
        return true;
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes a plain false, in line with the other readers. The vector
        // may then be partly filled and must not be used.
        return false;
    }
}

// Releases count strings and then the array itself. A smaller count than the array's size is
// allowed, which is how a partly filled array is cleaned up.
void freeTexts(char** items, int32_t count)
{
    if (!items)
        return;
    for (int32_t i = 0; i < count; ++i)
        std::free(items[i]);
    std::free(items);
}

// Copies of the strings of an entry folder other than szVecName.
bool readItems(const tagQxSFolder* folder, char*** items, int32_t* count)
{
    *items = nullptr;
    *count = 0;
    std::vector<const void*> strings;
    // The entry's own name is a string child as well, so it is left out here; otherwise it would
    // turn up as an extra item.
    if (!collectNumbered(folder, QXREG_TAG_STRING, "szVecName", strings))
        return false;
    if (strings.empty())
        return true;
    char** copies = static_cast<char**>(qx_fs_Calloc(strings.size(), sizeof(char*)));
    if (!copies)
        return false;
    for (size_t i = 0; i < strings.size(); ++i) {
        const char* text = static_cast<const tagQxSString*>(strings[i])->text;
        copies[i] = qx_fs_Strdup(text ? text : "");
        if (!copies[i]) {
            // Only the first i copies exist at this point. The outputs still hold null and 0, so
            // the caller has nothing to release.
            freeTexts(copies, static_cast<int32_t>(i));
            return false;
        }
    }
    *items = copies;
    *count = static_cast<int32_t>(strings.size());
    return true;
}

// Borrows the release code of the enclosing struct: the list is placed in an otherwise zeroed
// analysis, which is then freed as a whole. Clearing the list afterwards keeps its dangling
// pointer from being freed a second time.
void freeExpressionList(tagQxSExpressionList& list)
{
    tagQxSLexAnalysis analysis{};
    analysis.f_vecExpression = list;
    qx_fs_FreeLexAnalysis(analysis);
    list = {};
}

// Works like freeExpressionList, with a zeroed scan part as the temporary owner of the list.
void freeFieldList(tagQxSFieldList& list)
{
    tagQxSScanPart part{};
    part.f_map_strExportedFields = list;
    qx_fs_FreeScanPart(part);
    list = {};
}

// Releases a single entry together with its struct. It is meant for an entry that has not been
// stored in a list yet, since a list releases its own entries.
void freeSynonymEntry(tagQxSSynonymEntry* entry)
{
    if (!entry)
        return;
    std::free(entry->szVecName);
    freeTexts(entry->items, entry->count);
    std::free(entry->szSynonymExpression);
    std::free(entry);
}

// The list is released through a temporary analysis here too, and then cleared.
void freeSynonymList(QxSynonymList& list)
{
    tagQxSLexAnalysis analysis{};
    analysis.f_map_wtrSynonyms = list;
    qx_fs_FreeLexAnalysis(analysis);
    list = {};
}

// A list whose entries are stored in place, one per child folder in
// numbered order; none give a null list with count 0.
template <typename List, typename Entry>
bool readListInPlace(List& list, const tagQxSFolder* folder, bool (*readEntry)(Entry&, const tagQxSFolder*),
                     void (*freeList)(List&))
{
    list = {};
    std::vector<const void*> folders;
    if (!collectNumbered(folder, QXREG_TAG_FOLDER, nullptr, folders))
        return false;
    if (folders.empty())
        return true;
    list.entries = static_cast<Entry*>(qx_fs_Calloc(folders.size(), sizeof(Entry)));
    if (!list.entries)
        return false;
    // The count is set before the entries are read, so that freeList covers the whole array when
    // one of them fails. Entries not reached yet are still zero-filled and hold nothing.
    list.count = static_cast<int32_t>(folders.size());
    for (size_t i = 0; i < folders.size(); ++i)
        if (!readEntry(list.entries[i], static_cast<const tagQxSFolder*>(folders[i]))) {
            freeList(list);
            return false;
        }
    return true;
}

// The zero-filled record of a reader; its kind is the reader's, whatever
// the folder says, so that it is always released by the right operation.
template <typename T>
T* newRecord(uint32_t kind, const tagQxSFolder* folder)
{
    if (!folder)
        return nullptr;
    auto* record = static_cast<T*>(qx_fs_Calloc(1, sizeof(T)));
    if (!record)
        return nullptr;
    // Set before the basic info is read and again after it, because qx_fs_ReadBasicInfo overwrites
    // the field with the number stored in the folder.
    record->fBasicInfo.eFilterType = kind;
    const tagQxSFolder* basic = findFolder(folder, "fBasicInfo");
    if (basic && !qx_fs_ReadBasicInfo(record->fBasicInfo, basic)) {
        // Freeing the bare struct is enough: the basic info reader fails either before it
        // allocates or because its only allocation failed, so the record owns nothing yet.
        std::free(record);
        return nullptr;
    }
    record->fBasicInfo.eFilterType = kind;
    return record;
}

// A missing folder counts as success and leaves the analysis zeroed. A folder that is present has
// to be readable, but may lack its separator string.
bool readOptionalAnalysis(tagQxSLexAnalysis& analysis, const tagQxSFolder* folder, const char* name)
{
    const tagQxSFolder* sub = findFolder(folder, name);
    return !sub || qx_fs_ReadLexAnalysis(analysis, sub, false);
}

}  // namespace

// Formats the sixteen bytes in memory order as comma-separated hex pairs, so bytes 0x0a, 0xff
// begin the text with "0a,ff,". A null id gives sixteen "00" pairs.
cString qx_fs_GuidToHexText(const tagQxUuidStruc* id)
{
    uint8_t bytes[16] = {0};
    if (id)
        std::memcpy(bytes, id, sizeof bytes);
    // Fifteen groups of three characters, one of two and the terminator add up to exactly 48, so
    // there is no spare room for a longer format.
    char text[48];
    char* p = text;
    for (int i = 0; i < 16; ++i) {
        std::snprintf(p, 4, i < 15 ? "%02x," : "%02x", bytes[i]);
        // Advances past the characters just written but not the terminator, which the next group
        // overwrites.
        p += i < 15 ? 3 : 2;
    }
    return cString(text);
}

// ---- Writers ----

bool qx_fs_WriteBasicInfo(tagQxSFolder* folder, const tagQxSBasicInfo* info)
{
    if (!info)
        return false;
    // eFilterType must stay the first number in this folder: qx_fs_GetFolderFilterType takes the
    // first number it meets there, without looking at its name.
    return addString(folder, "strSignature", kSignature) && addDword(folder, "eFilterType", info->eFilterType) &&
           qxreg_AddBinary(folder, "eUUID", qx_fs_GuidToHexText(&info->eUUID).data);
}

bool qx_fs_WriteSizeThreshold(tagQxSFolder* folder, const tagQxSSizeThreshold* threshold)
{
    return threshold && addDword(folder, "bEnableThreshold", threshold->bEnableThreshold) &&
           addDword(folder, "eCompare", threshold->eCompare) && addDword(folder, "uiThreshold", threshold->uiThreshold);
}

bool qx_fs_WriteExpression(tagQxSFolder* folder, const tagQxSExpression* e)
{
    return e && addDword(folder, "bEnable", e->bEnable) && addDword(folder, "bCaseSensitive", e->bCaseSensitive) &&
           addDword(folder, "bEnableSynonym", e->bEnableSynonym) &&
           addString(folder, "op_wtrExpression", e->op_wtrExpression) && addDword(folder, "uiWeight", e->uiWeight);
}

// Numbers the sub-folders by position, and that number alone restores the order on reading. An
// empty list, or a null array with a non-zero count, writes nothing and still succeeds.
bool qx_fs_WriteExpressionList(tagQxSFolder* folder, const tagQxSExpressionList* list)
{
    if (!list)
        return false;
    for (int32_t i = 0; i < list->count && list->entries; ++i)
        if (!writeFolder(folder, NumberedName("f_exp_", i).text, &list->entries[i], qx_fs_WriteExpression))
            return false;
    return true;
}

// Stores the entry name and the items as strings side by side in one folder. The reader tells them
// apart by the exact name "szVecName", so the item prefix must never produce that name.
bool qx_fs_WriteNameEntry(tagQxSFolder* folder, const tagQxSNameEntry* entry)
{
    if (!entry || !addString(folder, "szVecName", entry->szVecName) ||
        !addDword(folder, "bEnableVecName", entry->bEnableVecName))
        return false;
    for (int32_t i = 0; i < entry->count && entry->items; ++i)
        if (!addString(folder, NumberedName("sz_", i).text, entry->items[i]))
            return false;
    return true;
}

bool qx_fs_WriteSynonymEntry(tagQxSFolder* folder, const tagQxSSynonymEntry* entry)
{
    if (!entry)
        return false;
    // The temporary head only borrows the entry's pointers and frees nothing. The combined synonym
    // expression is not stored, because qx_fs_ReadSynonymEntry builds it again from the word and
    // its items.
    tagQxSNameEntry head{entry->szVecName, entry->bEnableVecName, entry->items, entry->count};
    return qx_fs_WriteNameEntry(folder, &head);
}

bool qx_fs_WriteFieldList(tagQxSFolder* folder, const tagQxSFieldList* list)
{
    if (!list)
        return false;
    for (int32_t i = 0; i < list->count && list->entries; ++i)
        if (!writeFolder(folder, NumberedName("vec_", i).text, &list->entries[i], qx_fs_WriteNameEntry))
            return false;
    return true;
}

bool qx_fs_WriteSynonymList(tagQxSFolder* folder, const QxSynonymList* list)
{
    if (!list)
        return false;
    // Null entries are skipped but still use up their number. Entries a, null, b are written as
    // vec_000 and vec_002 and read back as a list of two.
    for (int32_t i = 0; i < list->count && list->entries; ++i)
        if (list->entries[i] &&
            !writeFolder(folder, NumberedName("vec_", i).text, list->entries[i], qx_fs_WriteSynonymEntry))
            return false;
    return true;
}

// Both field lists get a folder even when they are empty; the reader turns an empty folder into a
// null list with count 0.
bool qx_fs_WriteScanPart(tagQxSFolder* folder, const tagQxSScanPart* part)
{
    return part && addDword(folder, "bScanHeader", part->bScanHeader) &&
           addDword(folder, "bScanBody", part->bScanBody) && addDword(folder, "bScanAttachment", part->bScanAttachment) &&
           addDword(folder, "bScanAttachHeadInfo", part->bScanAttachHeadInfo) &&
           writeFolder(folder, "f_map_strExportedFields", &part->f_map_strExportedFields, qx_fs_WriteFieldList) &&
           writeFolder(folder, "f_map_strAttachFields", &part->f_map_strAttachFields, qx_fs_WriteFieldList);
}

// The separator is written even when it is null, as an empty string. A content filter refuses an
// analysis without this entry, so leaving it out would make the written folder unreadable for that
// kind.
bool qx_fs_WriteLexAnalysis(tagQxSFolder* folder, const tagQxSLexAnalysis* a)
{
    return a && addDword(folder, "uiSearchThreshold", a->uiSearchThreshold) &&
           writeFolder(folder, "f_vecExpression", &a->f_vecExpression, qx_fs_WriteExpressionList) &&
           addDword(folder, "uiNearness", a->uiNearness) && addDword(folder, "uiOccurrence", a->uiOccurrence) &&
           addString(folder, "wtrSeparator", a->wtrSeparator) &&
           writeFolder(folder, "fScanPart", &a->fScanPart, qx_fs_WriteScanPart) &&
           writeFolder(folder, "f_map_wtrSynonyms", &a->f_map_wtrSynonyms, qx_fs_WriteSynonymList);
}

// Only the subformat names are stored. The numeric ids are left out and looked up again from the
// names when the configuration is read.
bool qx_fs_WriteDataTypeConfig(tagQxSFolder* folder, const tagQxSDataTypeConfig* config)
{
    if (!config || !addDword(folder, "eApply2Data", config->eApply2Data) ||
        !writeFolder(folder, "vec_strSubformat", &config->vec_strSubformat, qx_fs_WriteNameEntry))
        return false;
    if (!hasOlePart(*config))
        return true;
    return addDword(folder, "eApply2DataInOle", config->eApply2Data_inOLE) &&
           writeFolder(folder, "vec_strSubformatInOle", &config->vec_strSubformat_inOLE, qx_fs_WriteNameEntry);
}

// Like the other filter writers, it stops at the first failing step and leaves the folder partly
// filled. The caller is expected to delete the folder then, as qx_fs_MakeSettingRoot does.
bool qx_fs_WriteSizeFilterStruc(tagQxSFolder* folder, const tagQxSSizeFilter* r)
{
    return r && writeFolder(folder, "fBasicInfo", &r->fBasicInfo, qx_fs_WriteBasicInfo) &&
           addDword(folder, "eSizeOptions", r->eSizeOptions) &&
           addString(folder, "strTimeRestriction", r->strTimeRestriction) &&
           writeFolder(folder, "fSizeThreshold", &r->fSizeThreshold, qx_fs_WriteSizeThreshold) &&
           addDword(folder, "bStripWhenTrigger", r->bStripWhenTrigger);
}

// Stores just the path of the imported file, not what was loaded from it; reading the folder back
// loads the file again when the provided data is switched off.
bool qx_fs_WriteSpamFilterStruc(tagQxSFolder* folder, const tagQxSSpamFilter* r)
{
    return r && writeFolder(folder, "fBasicInfo", &r->fBasicInfo, qx_fs_WriteBasicInfo) &&
           addDword(folder, "bEnableKorvelProvided", r->bEnableKorvelProvided) &&
           addDword(folder, "bEnableContentScan", r->bEnableContentScan) &&
           addString(folder, "strImportPath", r->strImportPath);
}

// Each of the three analyses gets its own folder with the same inner layout, so only the outer
// name tells subject, content and attachment apart.
bool qx_fs_WriteRivazidiFilterStruc(tagQxSFolder* folder, const tagQxSRivazidiFilter* r)
{
    return r && writeFolder(folder, "fBasicInfo", &r->fBasicInfo, qx_fs_WriteBasicInfo) &&
           writeFolder(folder, "fSubjectAnalysis", &r->fSubjectAnalysis, qx_fs_WriteLexAnalysis) &&
           writeFolder(folder, "fContentAnalysis", &r->fContentAnalysis, qx_fs_WriteLexAnalysis) &&
           writeFolder(folder, "fAttachAnalysis", &r->fAttachAnalysis, qx_fs_WriteLexAnalysis) &&
           writeFolder(folder, "fSizeThreshold", &r->fSizeThreshold, qx_fs_WriteSizeThreshold);
}

bool qx_fs_WriteAttachmentFilterStruc(tagQxSFolder* folder, const tagQxSAttachmentFilter* r)
{
    return r && writeFolder(folder, "fBasicInfo", &r->fBasicInfo, qx_fs_WriteBasicInfo) &&
           addDword(folder, "eDetectOptions", r->eDetectOptions) &&
           writeFolder(folder, "fLexAnalysis", &r->fLexAnalysis, qx_fs_WriteLexAnalysis) &&
           writeFolder(folder, "fDataTypeConfig", &r->fDataTypeConfig, qx_fs_WriteDataTypeConfig) &&
           addDword(folder, "bStripWhenTrigger", r->bStripWhenTrigger);
}

bool qx_fs_WriteContentFilterStruc(tagQxSFolder* folder, const tagQxSContentFilter* r)
{
    return r && writeFolder(folder, "fBasicInfo", &r->fBasicInfo, qx_fs_WriteBasicInfo) &&
           writeFolder(folder, "fLexAnalysis", &r->fLexAnalysis, qx_fs_WriteLexAnalysis) &&
           addDword(folder, "bStripWhenTrigger", r->bStripWhenTrigger);
}

// ---- Sub-readers ----

bool qx_fs_ReadBasicInfo(tagQxSBasicInfo& info, const tagQxSFolder* folder)
{
    // This check comes before any allocation, so a node of the wrong kind is refused with nothing
    // to clean up.
    if (qxreg_Tag(folder) != QXREG_TAG_FOLDER)
        return false;
    info.eFilterType = readDword(folder, "eFilterType");
    for (const tagQxSFolder* part = folder; part; part = part->next) {
        // The first binary child is taken as the id, whatever its name. Without one, eUUID keeps
        // the value the caller gave it, which is zero for a fresh record.
        auto it = std::find_if(std::begin(part->child), std::end(part->child),
                               [](const void* c) { return qxreg_Tag(c) == QXREG_TAG_BINARY; });
        if (it != std::end(part->child)) {
            std::memcpy(&info.eUUID, static_cast<const tagQxSBinary*>(*it)->bytes, sizeof info.eUUID);
            break;
        }
    }
    return readString(folder, "strSignature", &info.strSignature);
}

// Missing values become 0 and the result is always true, which is why the filter readers don't
// check it.
bool qx_fs_ReadSizeThreshold(tagQxSSizeThreshold& threshold, const tagQxSFolder* folder)
{
    threshold.bEnableThreshold = readDword(folder, "bEnableThreshold");
    threshold.eCompare = readDword(folder, "eCompare");
    threshold.uiThreshold = readDword(folder, "uiThreshold");
    return true;
}

// Doesn't clear the expression first. A missing text leaves op_wtrExpression unchanged, so the
// entry has to be zero-filled, as it is when it comes from qx_fs_ReadExpressionList.
bool qx_fs_ReadExpression(tagQxSExpression& expression, const tagQxSFolder* folder)
{
    expression.bEnable = readDword(folder, "bEnable");
    expression.bCaseSensitive = readDword(folder, "bCaseSensitive");
    expression.bEnableSynonym = readDword(folder, "bEnableSynonym");
    expression.uiWeight = readDword(folder, "uiWeight");
    return readString(folder, "op_wtrExpression", &expression.op_wtrExpression);
}

bool qx_fs_ReadExpressionList(tagQxSExpressionList& list, const tagQxSFolder* folder)
{
    return readListInPlace(list, folder, qx_fs_ReadExpression, freeExpressionList);
}

bool qx_fs_ReadNameEntry(tagQxSNameEntry& entry, const tagQxSFolder* folder)
{
    // Clears the entry without releasing it, so an entry that still owns memory must not be passed
    // in. It also lets the failure path free the entry wherever the reading stopped.
    entry = {};
    entry.bEnableVecName = readDword(folder, "bEnableVecName");
    if (readString(folder, "szVecName", &entry.szVecName) && readItems(folder, &entry.items, &entry.count))
        return true;
    qx_fs_FreeNameEntry(entry);
    return false;
}

// Reads the folder as names first and then maps each name to its file type id at the same index,
// so three names give three ids in the same order. The temporary names are released on both
// outcomes.
bool qx_fs_ReadFileTypeIdEntry(tagQxSTypeEntry& entry, const tagQxSFolder* folder)
{
    tagQxSNameEntry names;
    if (!qx_fs_ReadNameEntry(names, folder))
        return false;
    entry = {};
    entry.bEnableVecName = names.bEnableVecName;
    entry.szVecName = names.szVecName;
    // The name now belongs to the new entry. Without this reset, releasing the temporary names
    // would free it as well.
    names.szVecName = nullptr;
    bool ok = true;
    if (names.count > 0) {
        entry.items = static_cast<uint32_t*>(qx_fs_Calloc(static_cast<size_t>(names.count), sizeof(uint32_t)));
        ok = entry.items != nullptr;
        for (int32_t i = 0; ok && i < names.count; ++i)
            entry.items[i] = static_cast<uint32_t>(GetFileTypeIdByName(names.items[i]));
        // The count is set only once the ids are filled in, so it stays 0 when the array could not
        // be allocated.
        if (ok)
            entry.count = names.count;
    }
    qx_fs_FreeNameEntry(names);
    if (!ok)
        qx_fs_FreeTypeEntry(entry);
    return ok;
}

bool qx_fs_ReadFieldList(tagQxSFieldList& list, const tagQxSFolder* folder)
{
    return readListInPlace(list, folder, qx_fs_ReadNameEntry, freeFieldList);
}

// Takes over the strings read by qx_fs_ReadNameEntry and joins the word and its synonyms into one
// quoted alternation. For the word big with the items large and huge the result is
// ("big"|"large"|"huge").
bool qx_fs_ReadSynonymEntry(tagQxSSynonymEntry& entry, const tagQxSFolder* folder)
{
    tagQxSNameEntry head;
    if (!qx_fs_ReadNameEntry(head, folder))
        return false;
    entry = {};
    // Ownership moves from head to entry here, so head must not be freed on any later path.
    entry.szVecName = head.szVecName;
    entry.bEnableVecName = head.bEnableVecName;
    entry.items = head.items;
    entry.count = head.count;
    // A word without synonyms needs no alternation; its expression stays null with length 0.
    if (entry.count == 0)
        return true;
    // The stored synonyms are escaped already; the word is escaped the same
    // way before it goes into the alternation.
    try {
        cString word(entry.szVecName ? entry.szVecName : "");
        qx_fs_EscapeQuotes(word);
        cString expression("(\"");
        expression += word;
        for (int32_t i = 0; i < entry.count; ++i) {
            // Closes the previous quote and opens the next, which is why the text starts with an
            // open quote and the last one is closed after the loop.
            expression += "\"|\"";
            expression += entry.items[i];
        }
        expression += "\")";
        entry.szSynonymExpression = qx_fs_Strndup(expression.data, static_cast<size_t>(expression.length));
        entry.uiSynonymExpressionLength = static_cast<uint32_t>(expression.length);
    } catch (const CQxError&) {
        // An error while building the text and a failed copy both leave a null expression, so the
        // one check below handles both.
        entry.szSynonymExpression = nullptr;
    }
    if (entry.szSynonymExpression)
        return true;
    std::free(entry.szVecName);
    freeTexts(entry.items, entry.count);
    // The caller still releases the entry after a failure. Zeroing it keeps the pointers freed
    // above from being freed again.
    entry = {};
    return false;
}

// Unlike the lists stored in place, this one holds pointers to entries that are allocated one by
// one, so it has its own loop instead of using readListInPlace.
bool qx_fs_ReadSynonymList(QxSynonymList& list, const tagQxSFolder* folder)
{
    list = {};
    std::vector<const void*> folders;
    if (!collectNumbered(folder, QXREG_TAG_FOLDER, nullptr, folders))
        return false;
    if (folders.empty())
        return true;
    list.entries = static_cast<tagQxSSynonymEntry**>(qx_fs_Calloc(folders.size(), sizeof(tagQxSSynonymEntry*)));
    if (!list.entries)
        return false;
    list.count = static_cast<int32_t>(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) {
        auto* entry = static_cast<tagQxSSynonymEntry*>(qx_fs_Calloc(1, sizeof(tagQxSSynonymEntry)));
        if (!entry || !qx_fs_ReadSynonymEntry(*entry, static_cast<const tagQxSFolder*>(folders[i]))) {
            // The failed entry is not in the list yet, so it is released separately. The entries
            // read before it are released with the list.
            freeSynonymEntry(entry);
            freeSynonymList(list);
            return false;
        }
        // Stored only after a successful read, so at any moment an entry has a single owner: this
        // loop or the list.
        list.entries[i] = entry;
    }
    return true;
}

bool qx_fs_ReadScanPart(tagQxSScanPart& part, const tagQxSFolder* folder)
{
    part = {};
    part.bScanHeader = readDword(folder, "bScanHeader");
    part.bScanBody = readDword(folder, "bScanBody");
    part.bScanAttachHeadInfo = readDword(folder, "bScanAttachHeadInfo");
    part.bScanAttachment = readDword(folder, "bScanAttachment");
    const tagQxSFolder* exported = findFolder(folder, "f_map_strExportedFields");
    const tagQxSFolder* attach = findFolder(folder, "f_map_strAttachFields");
    if ((!exported || qx_fs_ReadFieldList(part.f_map_strExportedFields, exported)) &&
        (!attach || qx_fs_ReadFieldList(part.f_map_strAttachFields, attach)))
        return true;
    // The part was zeroed at the start, so this releases whichever of the two lists was read and
    // finds the other one empty.
    qx_fs_FreeScanPart(part);
    return false;
}

// With required set, a missing separator string is a failure; an empty one is still accepted. The
// sub-folders stay optional either way. On failure the parts already read are released here.
bool qx_fs_ReadLexAnalysis(tagQxSLexAnalysis& analysis, const tagQxSFolder* folder, bool required)
{
    analysis = {};
    if (qxreg_Tag(folder) != QXREG_TAG_FOLDER)
        return false;
    analysis.uiSearchThreshold = readDword(folder, "uiSearchThreshold");
    analysis.uiNearness = readDword(folder, "uiNearness");
    analysis.uiOccurrence = readDword(folder, "uiOccurrence");
    bool ok = true;
    if (const tagQxSString* separator = findString(folder, "wtrSeparator")) {
        try {
            // The parser is used only to bring the separators into its own form: it gets an empty
            // text, and what GetSeparators returns is stored instead of the folder's text.
            TokenParser parser("", 0, cString(separator->text ? separator->text : ""), 0, 0);
            cString normalised;
            parser.GetSeparators(normalised);
            analysis.wtrSeparator = qx_fs_Strndup(normalised.data, static_cast<size_t>(normalised.length));
            ok = analysis.wtrSeparator != nullptr;
        } catch (const CQxError&) {
            ok = false;
        }
    } else if (required) {
        ok = false;
    }
    const tagQxSFolder* expressions = findFolder(folder, "f_vecExpression");
    const tagQxSFolder* scanPart = findFolder(folder, "fScanPart");
    const tagQxSFolder* synonyms = findFolder(folder, "f_map_wtrSynonyms");
    // After a separator failure ok is false and none of the sub-folders is read. Otherwise they
    // are read in turn until one fails, and a missing folder leaves its part zeroed.
    ok = ok && (!expressions || qx_fs_ReadExpressionList(analysis.f_vecExpression, expressions)) &&
         (!scanPart || qx_fs_ReadScanPart(analysis.fScanPart, scanPart)) &&
         (!synonyms || qx_fs_ReadSynonymList(analysis.f_map_wtrSynonyms, synonyms));
    if (!ok)
        qx_fs_FreeLexAnalysis(analysis);
    return ok;
}

// Each name folder is read twice, once as text and once as ids, so both entries have matching
// items. The text is what qx_fs_WriteDataTypeConfig stores later.
bool qx_fs_ReadDataTypeConfig(tagQxSDataTypeConfig& config, const tagQxSFolder* folder)
{
    config = {};
    config.eApply2Data = readDword(folder, "eApply2Data");
    config.eApply2Data_inOLE = readDword(folder, "eApply2DataInOle");
    const tagQxSFolder* names = findFolder(folder, "vec_strSubformat");
    const tagQxSFolder* oleNames = findFolder(folder, "vec_strSubformatInOle");
    bool ok = (!names || (qx_fs_ReadNameEntry(config.vec_strSubformat, names) &&
                          qx_fs_ReadFileTypeIdEntry(config.vec_uiSubformatId, names))) &&
              (!oleNames || (qx_fs_ReadNameEntry(config.vec_strSubformat_inOLE, oleNames) &&
                             qx_fs_ReadFileTypeIdEntry(config.vec_uiSubformatId_inOLE, oleNames)));
    if (!ok) {
        qx_fs_FreeNameEntry(config.vec_strSubformat);
        qx_fs_FreeTypeEntry(config.vec_uiSubformatId);
        qx_fs_FreeNameEntry(config.vec_strSubformat_inOLE);
        qx_fs_FreeTypeEntry(config.vec_uiSubformatId_inOLE);
        // The owning record is freed after a failure here too, so the configuration must not keep
        // pointers that were just released.
        config = {};
    }
    return ok;
}

// ---- Filter readers ----

tagQxSSizeFilter* qx_fs_ComposeSizeFilterStruc(const tagQxSFolder* folder)
{
    auto* record = newRecord<tagQxSSizeFilter>(QX_FS_KIND_SIZE, folder);
    if (!record)
        return nullptr;
    if (const tagQxSFolder* threshold = findFolder(folder, "fSizeThreshold"))
        qx_fs_ReadSizeThreshold(record->fSizeThreshold, threshold);
    record->eSizeOptions = readDword(folder, "eSizeOptions");
    record->bStripWhenTrigger = readDword(folder, "bStripWhenTrigger");
    if (!readString(folder, "strTimeRestriction", &record->strTimeRestriction) ||
        qx_fs_BuildSizeExpTrees(record) < 0) {
        qx_fs_FreeSizeFilterStruc(record);
        return nullptr;
    }
    return record;
}

tagQxSSpamFilter* qx_fs_ComposeSpamFilterStruc(const tagQxSFolder* folder)
{
    auto* record = newRecord<tagQxSSpamFilter>(QX_FS_KIND_SPAM, folder);
    if (!record)
        return nullptr;
    record->bEnableKorvelProvided = readDword(folder, "bEnableKorvelProvided");
    record->bEnableContentScan = readDword(folder, "bEnableContentScan");
    bool ok = readString(folder, "strImportPath", &record->strImportPath);
    // The imported file is loaded only when the provided data is switched off; otherwise the path
    // is kept but not opened.
    if (ok && !record->bEnableKorvelProvided) {
        try {
            ok = qx_fs_LoadImportedFile(record);
        } catch (const CQxError& err) {
            // The caller learns why (missing file, unusable package).
            qx_fs_FreeSpamFilterStruc(record);
            QX_LOG_QXERROR(err);
            // The rethrow passes the original error on, and the record is already freed by then.
            // Callers must therefore expect an exception from this reader as well as a null
            // result.
            throw;
        }
    }
    if (!ok) {
        qx_fs_FreeSpamFilterStruc(record);
        return nullptr;
    }
    return record;
}

tagQxSRivazidiFilter* qx_fs_ComposeRivazidiFilterStruc(const tagQxSFolder* folder)
{
    auto* record = newRecord<tagQxSRivazidiFilter>(QX_FS_KIND_RIVAZIDI, folder);
    if (!record)
        return nullptr;
    if (const tagQxSFolder* threshold = findFolder(folder, "fSizeThreshold"))
        qx_fs_ReadSizeThreshold(record->fSizeThreshold, threshold);
    // All three analyses may be missing, which leaves them zeroed. The checks run in order, so the
    // trees are built only when each analysis that is present was read.
    if (!readOptionalAnalysis(record->fSubjectAnalysis, folder, "fSubjectAnalysis") ||
        !readOptionalAnalysis(record->fContentAnalysis, folder, "fContentAnalysis") ||
        !readOptionalAnalysis(record->fAttachAnalysis, folder, "fAttachAnalysis") ||
        qx_fs_BuildRivazidiExpTrees(record) < 0) {
        qx_fs_FreeRivazidiFilterStruc(record);
        return nullptr;
    }
    return record;
}

tagQxSAttachmentFilter* qx_fs_ComposeAttachmentFilterStruc(const tagQxSFolder* folder)
{
    auto* record = newRecord<tagQxSAttachmentFilter>(QX_FS_KIND_ATTACHMENT, folder);
    if (!record)
        return nullptr;
    record->eDetectOptions = readDword(folder, "eDetectOptions");
    record->bStripWhenTrigger = readDword(folder, "bStripWhenTrigger");
    const tagQxSFolder* config = findFolder(folder, "fDataTypeConfig");
    // Both the analysis and the data type configuration may be absent, but if a folder is there
    // and can't be read the whole record is dropped.
    if (!readOptionalAnalysis(record->fLexAnalysis, folder, "fLexAnalysis") ||
        (config && !qx_fs_ReadDataTypeConfig(record->fDataTypeConfig, config)) ||
        qx_fs_BuildAttachmentExpTrees(record) < 0) {
        qx_fs_FreeAttachmentFilterStruc(record);
        return nullptr;
    }
    return record;
}

tagQxSContentFilter* qx_fs_ComposeContentFilterStruc(const tagQxSFolder* folder)
{
    auto* record = newRecord<tagQxSContentFilter>(QX_FS_KIND_CONTENT, folder);
    if (!record)
        return nullptr;
    record->bStripWhenTrigger = readDword(folder, "bStripWhenTrigger");
    const tagQxSFolder* analysis = findFolder(folder, "fLexAnalysis");
    // This kind has no use without an analysis: both the folder and its separator string must be
    // present, unlike in the other kinds, where either may be missing.
    if (!analysis || !qx_fs_ReadLexAnalysis(record->fLexAnalysis, analysis, true) ||
        qx_fs_BuildContentExpTrees(record) < 0) {
        qx_fs_FreeContentFilterStruc(record);
        return nullptr;
    }
    return record;
}

// ---- Holders ----

uint32_t qx_fs_GetFolderFilterType(const tagQxSFolder* folder)
{
    if (qxreg_Tag(folder) != QXREG_TAG_FOLDER)
        return 0;
    for (const tagQxSFolder* part = folder; part; part = part->next)
        for (const void* child : part->child) {
            if (qxreg_Tag(child) != QXREG_TAG_FOLDER)
                continue;
            auto* basic = static_cast<const tagQxSFolder*>(child);
            if (!basic->name || std::strcmp(basic->name, "fBasicInfo") != 0)
                continue;
            for (const tagQxSFolder* bp = basic; bp; bp = bp->next)
                for (const void* value : bp->child)
                    if (qxreg_Tag(value) == QXREG_TAG_DWORD)
                        return static_cast<const tagQxSDword*>(value)->value;
        }
    return 0;
}

namespace {

// Runs one kind's reader and then its summary function, which sets the scan flags and size needs
// in the holder. A record can come back with summary false; the caller then has to release it.
template <typename T>
void* readKind(tagQxSFilterOption& holder, uint32_t optionType, T* (*compose)(const tagQxSFolder*),
               bool (*fill)(const T*, uint32_t*, uint8_t*, uint64_t*, uint8_t*), const tagQxSFolder* folder,
               bool& summary)
{
    // Set before reading because the release of a record is chosen by this option type, also when
    // the summary fails later.
    holder.eOptionType = optionType;
    T* record = compose(folder);
    summary = record && fill(record, &holder.uiScanFlags, &holder.bNeedWholeMessage, &holder.ullNeedSize,
                             &holder.bNeedAttachContent);
    return record;
}

// The record and the summary of one folder kind; false without a record.
bool readHolderRecord(tagQxSFilterOption& holder, uint32_t kind, const tagQxSFolder* folder)
{
    void* record = nullptr;
    bool summary = false;
    switch (kind) {
    case QX_FS_KIND_CONTENT:
        record = readKind<tagQxSContentFilter>(holder, QX_FS_OPTION_CONTENT, qx_fs_ComposeContentFilterStruc,
                                               FillContentScanSummary, folder, summary);
        break;
    case QX_FS_KIND_ATTACHMENT:
        record = readKind<tagQxSAttachmentFilter>(holder, QX_FS_OPTION_ATTACHMENT,
                                                  qx_fs_ComposeAttachmentFilterStruc, FillAttachmentScanSummary,
                                                  folder, summary);
        break;
    case QX_FS_KIND_RIVAZIDI:
        record = readKind<tagQxSRivazidiFilter>(holder, QX_FS_OPTION_RIVAZIDI, qx_fs_ComposeRivazidiFilterStruc,
                                                FillRivazidiScanSummary, folder, summary);
        break;
    case QX_FS_KIND_SIZE:
        record = readKind<tagQxSSizeFilter>(holder, QX_FS_OPTION_SIZE, qx_fs_ComposeSizeFilterStruc,
                                            FillSizeScanSummary, folder, summary);
        break;
    case QX_FS_KIND_SPAM:
        record = readKind<tagQxSSpamFilter>(holder, QX_FS_OPTION_SPAM, qx_fs_ComposeSpamFilterStruc,
                                            FillSpamScanSummary, folder, summary);
        break;
    default:
        return false;
    }
    // The record is attached only when its summary is complete. On every false result pFilterStruc
    // therefore stays as it was, and the caller has just the names to drop.
    if (record && summary) {
        holder.pFilterStruc = record;
        return true;
    }
    if (record) {
        // Released through a holder of its own so that the kind's release runs.
        tagQxSFilterOption scratch{};
        scratch.eOptionType = holder.eOptionType;
        scratch.pFilterStruc = record;
        qx_fs_ReleaseFilterOption(&scratch);
    }
    return false;
}

// Frees the two strings and zeroes the whole holder. It doesn't release pFilterStruc, so it may be
// used only while no record is attached.
void dropNames(tagQxSFilterOption* holder)
{
    std::free(holder->strFilterName);
    std::free(holder->strCharset);
    std::memset(static_cast<void*>(holder), 0, sizeof *holder);
}

}  // namespace

bool qx_fs_FillFilterOptionFromFolder(tagQxSFilterOption* holder, const tagQxSFolder* folder,
                                      const char* filterName, const char* charset, const tagQxUuidStruc* id,
                                      bool importedKinds)
{
    if (!holder || !folder)
        return false;
    // Old contents are overwritten without being released, so the holder must be new or already
    // released. From here on a failure leaves it completely zeroed.
    std::memset(static_cast<void*>(holder), 0, sizeof *holder);
    if (qxreg_Tag(folder) != QXREG_TAG_FOLDER)
        return false;
    holder->strFilterName = qx_fs_Strdup(filterName ? filterName : "");
    holder->strCharset = qx_fs_Strdup(charset ? charset : "");
    if (!holder->strFilterName || !holder->strCharset) {
        dropNames(holder);
        return false;
    }
    if (id)
        holder->fUUID = *id;
    const uint32_t kind = qx_fs_GetFolderFilterType(folder);
    // With importedKinds set, only kinds from QX_FS_KIND_CONTENT to QX_FS_KIND_SIZE are accepted.
    // The test depends on the numeric order of these constants, so a kind added between them would
    // be let through.
    if (importedKinds && (kind < QX_FS_KIND_CONTENT || kind > QX_FS_KIND_SIZE)) {
        dropNames(holder);
        return false;
    }
    bool ok;
    try {
        ok = readHolderRecord(*holder, kind, folder);
    } catch (...) {
        // A reader may throw, for instance when an imported file can't be used. The names are
        // released first and the caller then gets the original exception.
        dropNames(holder);
        throw;
    }
    if (!ok) {
        dropNames(holder);
        return false;
    }
    // Without an id from the caller the one stored in the folder is used. The cast needs
    // fBasicInfo to be the first member of every filter record.
    if (!id)
        holder->fUUID = static_cast<const tagQxSBasicInfo*>(holder->pFilterStruc)->eUUID;
    holder->bFromFolder = 1;
    return true;
}

bool qx_fs_ComposeFilterOptionFromFolder(tagQxSFilterOption* holder, const tagQxSFolder* folder,
                                         const char* filterName, const char* charset, const tagQxUuidStruc* id)
{
    // A null id is replaced by an all-zero one, so the holder ends up with a zero fUUID. Passing
    // null on would make it take the id stored in the folder.
    static const tagQxUuidStruc kNoId{};
    return qx_fs_FillFilterOptionFromFolder(holder, folder, filterName, charset, id ? id : &kNoId, false);
}

// ---- The tree of a scan option ----

tagQxSRoot* qx_AllocSettingRoot()
{
    return qxreg_CreateRoot();
}

// Accepts null, so error paths can call it without a check.
void qx_FreeSettingRoot(tagQxSRoot* root)
{
    if (root)
        qxreg_DestroyRoot(root);
}

namespace {

// The folder name of an option type; NULL for the kinds without folder form.
const char* kindName(uint32_t optionType)
{
    switch (optionType) {
    case QX_FS_OPTION_SIZE:
        return "SIZE FILTER";
    case QX_FS_OPTION_SPAM:
        return "SPAM FILTER";
    case QX_FS_OPTION_RIVAZIDI:
        return "RIVAZIDI FILTER";
    case QX_FS_OPTION_ATTACHMENT:
        return "ATTACHMENT FILTER";
    case QX_FS_OPTION_CONTENT:
        return "CONTENT FILTER";
    default:
        return nullptr;
    }
}

// Compares the kind held in the record with the one the option type stands for before any cast;
// both have to match for the struct layout to be right.
bool writeFilter(tagQxSFolder* folder, const tagQxSFilterOption& holder)
{
    const void* r = holder.pFilterStruc;
    // A record of another kind than the option type would be misread.
    if (!r || qx_fs_GetRecordKind(r) != qx_fs_KindOfOptionType(holder.eOptionType))
        return false;
    switch (holder.eOptionType) {
    case QX_FS_OPTION_SIZE:
        return qx_fs_WriteSizeFilterStruc(folder, static_cast<const tagQxSSizeFilter*>(r));
    case QX_FS_OPTION_SPAM:
        return qx_fs_WriteSpamFilterStruc(folder, static_cast<const tagQxSSpamFilter*>(r));
    case QX_FS_OPTION_RIVAZIDI:
        return qx_fs_WriteRivazidiFilterStruc(folder, static_cast<const tagQxSRivazidiFilter*>(r));
    case QX_FS_OPTION_ATTACHMENT:
        return qx_fs_WriteAttachmentFilterStruc(folder, static_cast<const tagQxSAttachmentFilter*>(r));
    case QX_FS_OPTION_CONTENT:
        return qx_fs_WriteContentFilterStruc(folder, static_cast<const tagQxSContentFilter*>(r));
    default:
        return false;
    }
}

void logWriterFailure(uint32_t optionType)
{
    switch (optionType) {
    case QX_FS_OPTION_SIZE:
        QX_LOG(QX_LOG_ERROR, "Cannot create size filter folder !!");
        break;
    case QX_FS_OPTION_SPAM:
        QX_LOG(QX_LOG_ERROR, "Cannot create spam filter folder !!");
        break;
    case QX_FS_OPTION_RIVAZIDI:
        QX_LOG(QX_LOG_ERROR, "Cannot create standard filter folder !!");
        break;
    case QX_FS_OPTION_ATTACHMENT:
        QX_LOG(QX_LOG_ERROR, "Cannot create attachment filter folder !!");
        break;
    // Content filters share this branch. Types without a folder form don't get this far, since
    // qx_fs_MakeSettingRoot refuses them before it writes.
    default:
        QX_LOG(QX_LOG_ERROR, "Cannot create content filter folder !!");
        break;
    }
}

}  // namespace

// Builds one folder per option in a new root that the caller releases with qx_FreeSettingRoot. It
// is all or nothing: the first bad option discards the whole tree and returns null. The options
// are only read, and a count of 0 gives a root without filter folders.
tagQxSRoot* qx_fs_MakeSettingRoot(tagQxSFilterOption* const* holders, uint32_t count)
{
    tagQxSRoot* root = qx_AllocSettingRoot();
    if (!root) {
        QX_LOG(QX_LOG_ERROR, "Cannot create the filter setting root !!");
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const tagQxSFilterOption* holder = holders[i];
        if (!holder) {
            QX_LOG(QX_LOG_ERROR, "Cannot find the filter option (index: %d) !!", static_cast<int>(i));
            qx_FreeSettingRoot(root);
            return nullptr;
        }
        const char* kind = kindName(holder->eOptionType);
        if (!kind) {
            QX_LOG(QX_LOG_ERROR, "invalid filter option type: %d !!", static_cast<int>(holder->eOptionType));
            qx_FreeSettingRoot(root);
            return nullptr;
        }
        char name[64];
        // The index keeps options of the same kind apart: a size filter at position 3 is named
        // "SIZE FILTER_00003".
        std::snprintf(name, sizeof name, "%s_%05d", kind, static_cast<int>(i));
        tagQxSFolder* folder = qxreg_NewFolder(name);
        if (!folder) {
            QX_LOG(QX_LOG_ERROR, "Cannot create filter folder !!");
            qx_FreeSettingRoot(root);
            return nullptr;
        }
        if (!writeFilter(folder, *holder)) {
            logWriterFailure(holder->eOptionType);
            // The folder is not part of the root yet, so freeing the root alone would leave it
            // behind.
            qxreg_DeleteFolder(folder);
            qx_FreeSettingRoot(root);
            return nullptr;
        }
        // Once this succeeds the folder belongs to the root and must not be deleted separately.
        // Until then both have to be released on failure.
        if (!qxreg_AddToProductFolder(root, folder)) {
            qxreg_DeleteFolder(folder);
            qx_FreeSettingRoot(root);
            return nullptr;
        }
    }
    return root;
}
