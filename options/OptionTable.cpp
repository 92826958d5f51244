#include "options/OptionTable.h"

#include "options/ScanOptionOverrides.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr OptionVariable Text(const char* name, const char* defaultText)
{
    return {name, QX_OPTION_TEXT, defaultText, 0, 0, 0};
}

constexpr OptionVariable YesNo(const char* name, bool defaultYes)
{
    return {name, QX_OPTION_YESNO, "", defaultYes ? 1u : 0u, 0, 0};
}

constexpr OptionVariable Int(const char* name, uint32_t defaultNumber, int32_t minimum, int32_t maximum)
{
    return {name, QX_OPTION_INT, "", defaultNumber, maximum, minimum};
}

constexpr bool kYes = true;
constexpr bool kNo = false;

}  // namespace

// The order is the search order.
constinit const OptionVariable OptionVariableTable[kOptionVariableCount] = {
    Text("TempPath", "temp"),
    Text("HomePath", "./"),
    YesNo("UseIncludeList", kNo),
    YesNo("EnableSkipAsciiFile", kNo),
    Text("SkippedAsciiFileList", ""),
    YesNo("EnableIncludeAsciiFile", kNo),
    Text("IncludedAsciiFileList", ""),
    Text("DefaultSeparators", " \t\n\r,."),
    Int("MatchInfoNumLimitation", 32, 1, 5000),
    YesNo("EnableAdvancedEventInfo", kNo),
    Int("AttachmentSizeScanDepth", 1, 0, 100),
    YesNo("AllowDecompressDepthZero", kNo),
    YesNo("IgnoreDecompressDepthError", kNo),
    YesNo("AllowScanEmbeddedBase64Attachment", kNo),
    Text("Zqapi_Path", "zqapi64.dll"),
    Int("Zqapi_NumLimitOfExtraction", 2000, 1, 2000),
    YesNo("Zqapi_ExtractToFile", kYes),
    YesNo("Zqapi_SmartExtract", kNo),
    YesNo("Zqapi_EnableOleExtraction", kNo),
    YesNo("Zqapi_EnableMimeExtraction", kYes),
    Text("Zqapi_PatternPath", ".\\"),
    Int("Zqapi_EmbedScanLayer", 3, 1, 20),
    Int("Jyd_mask", 0, 0, 1073741824),
    Int("JYD_PDFSizeLimitation", 0, 0, 10485670),
    YesNo("JYD_IsolateProcess", kNo),
    Int("JYD_IsolateProcessTimeout", 100, 1, 1000),
    Text("JYD_IsolateExePath", ".\\"),
    YesNo("JYD_ConcurrentExtract", kNo),
    Text("DLP_PATH", "Pravix.dll"),
    Text("DLP_PatternPath", ".\\"),
    YesNo("DLP_EnableComplianceScan", kNo),
    YesNo("DLP_PatternMatchInfoAll", kYes),
    Int("DLP_MaxScanSize", 6291456, 0, 104857600),
    Int("DLP_MaxForensicDataSize", 100, 100, 10240),
    Int("DLP_MaxMaskedContentSize", 100, 100, 10240),
    Text("DLP_ScanResultFormat", "plain_text"),
    YesNo("DLP_EnableAllForensicDetail", kNo),
    YesNo("DLP_EnableDetailScanResult", kNo),
    YesNo("DLP_EnableBackSlashPath", kNo),
    YesNo("DLP_EnableScanContainerEmbedFile", kNo),
    Int("DLP_MaxFAScanSize", 2048, 100, 10240),
    YesNo("DLP_StrictPolicyCheck", kYes),
    YesNo("PP_ExtUrl", kNo),
    YesNo("ExtractDocumentProperty", kYes),
    Text("DtSearchTempPath", ".\\"),
    Text("DtSearchLogPath", ""),
    YesNo("EnableMatchedContent", kNo),
    YesNo("EnableTempFileDebug", kNo),
    YesNo("EnableTextExtractCache", kNo),
    Int("ScanTimeLimit", 0, 0, 99999999),
    Int("ExtractTimeLimit", 0, 0, 99999999),
    YesNo("EnableTextExtractRamInput", kYes),
    YesNo("EnableTextExtractRamOutput", kYes),
    Int("TimerCheckGranularity", 0, 0, 30),
    Int("TimerCheckGranularityForExtract", 0, 0, 30),
    YesNo("EnableJPFWRomanCharacterClass", kNo),
    Text("TextFileExtList", ""),
    Text("BypassKeywords", ""),
    YesNo("EnableExtractPlainText", kNo),
    YesNo("UniqueMailBodyEventFormat", kNo),
    YesNo("KeepExtractWhenFail", kYes),
    YesNo("EnableStrictEntityMatch", kNo),
    YesNo("EnableStrictMatchOnSourceCodeDict", kNo),
    YesNo("KeepOleExtractErrorCode", kNo),
    YesNo("ScanFileNameInPasswordCompress", kNo),
    Text("ContentFilterDFACachePath", ""),
    YesNo("EnableContentFilterNormalize", kNo),
    Int("ContentFilterMaxRegMatchLimit", 0, 0, 1000000),
    Int("ContentFilterMaxDFANodeLimit", 0, 0, 1000000),
    YesNo("KeepZipExtractErrorCode", kNo),
    YesNo("ScanFileNameInOle", kNo),
    YesNo("ExtractAsXml", kNo),
    YesNo("EnableSkipExcelPivotTables", kNo),
    YesNo("EnableIgnoreZeroWidthNonJoiner", kNo),
    YesNo("EnableRecognizeForUnknownFileByDt", kNo),
    YesNo("KeepOriginTypeForEncryptedFile", kYes),
};

namespace {

constexpr const char* kOverrideKeyNames[kScanOptionOverrideKeyCount] = {
    "EnableAdvancedEventInfo",
    "AttachmentSizeScanDepth",
    "DLP_PatternMatchInfoAll",
    "DLP_MaxScanSize",
    "DLP_MaxForensicDataSize",
    "DLP_ScanResultFormat",
    "DLP_EnableAllForensicDetail",
    "DLP_EnableDetailScanResult",
    "DLP_EnableBackSlashPath",
    "DLP_EnableScanContainerEmbedFile",
    "DLP_MaxFAScanSize",
    "PP_ExtUrl",
    "ExtractDocumentProperty",
};

// The current value of one entry; text is a heap copy owned by the table.
struct OptionValue {
    char* text;
    int32_t number;
};

// A table entry's value. Numbers are atomics so that the scanning path reads
// them without the table lock; writers still hold it.
struct OptionSlot {
    char* text;
    std::atomic<int32_t> number;

    void clear()
    {
        text = nullptr;
        number.store(0, std::memory_order_relaxed);
    }
};

// Everything below is guarded by g_tableLock.
std::shared_mutex g_tableLock;
OptionSlot g_values[kOptionVariableCount];
bool g_initialised = false;
std::vector<char*> g_retired;  // replaced global texts, freed with the table
std::array<const char*, kScanOptionOverrideKeyCount> g_overrideKeys{};
size_t g_overrideKeyCount = 0;

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// word is lower-case.
bool StartsWithIgnoringCase(const char* text, const char* word)
{
    for (; *word; ++text, ++word)
        if (AsciiLower(*text) != *word)
            return false;
    return true;
}

bool EqualsIgnoringCase(const char* a, const char* b)
{
    for (; *a && AsciiLower(*a) == AsciiLower(*b); ++a, ++b) {
    }
    return AsciiLower(*a) == AsciiLower(*b);
}

// Names are unique, so a binary search over the names in byte order finds
// the same entry as a walk in table order.
const OptionVariable* FindEntry(const char* name)
{
    static const auto byName = [] {
        std::array<const OptionVariable*, kOptionVariableCount> index{};
        for (size_t i = 0; i < kOptionVariableCount; ++i)
            index[i] = &OptionVariableTable[i];
        std::sort(index.begin(), index.end(),
                  [](const OptionVariable* a, const OptionVariable* b) { return std::strcmp(a->name, b->name) < 0; });
        return index;
    }();
    auto it = std::lower_bound(byName.begin(), byName.end(), name,
                               [](const OptionVariable* e, const char* n) { return std::strcmp(e->name, n) < 0; });
    return (it != byName.end() && std::strcmp((*it)->name, name) == 0) ? *it : nullptr;
}

const OptionVariable* FindEntryIgnoringCase(const char* name)
{
    for (const OptionVariable& entry : OptionVariableTable)
        if (EqualsIgnoringCase(entry.name, name))
            return &entry;
    return nullptr;
}

OptionSlot& ValueOf(const OptionVariable& entry)
{
    return g_values[&entry - OptionVariableTable];
}

char* CopyText(const char* text)
{
    size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

// Replaces *slot by a copy of value. The old text is retired, not freed: a
// reader may still hold it.
bool StoreText(char** slot, const char* value, std::vector<char*>& retired)
{
    if (!value)
        return false;
    if (*slot && std::strcmp(*slot, value) == 0)
        return true;
    // A value held before comes back as its retired copy, so that flipping
    // between values does not grow the list.
    for (char*& old : retired) {
        if (std::strcmp(old, value) == 0) {
            std::swap(old, *slot);
            if (!old) {
                old = retired.back();
                retired.pop_back();
            }
            return true;
        }
    }
    char* copy = CopyText(value);
    if (!copy)
        return false;
    if (*slot) {
        try {
            retired.push_back(*slot);
        } catch (const std::bad_alloc&) {
            std::free(copy);
            return false;
        }
    }
    *slot = copy;
    return true;
}

// Reads like atoi, but saturates instead of wrapping.
int ParseDecimal(const char* text)
{
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

int32_t Clamp(int value, int32_t maximum, int32_t minimum)
{
    if (value > maximum)
        return maximum;
    if (value < minimum)
        return minimum;
    return value;
}

bool SetOptionDefault(const OptionVariable& entry)
{
    OptionSlot& value = ValueOf(entry);
    switch (entry.type) {
    case QX_OPTION_YESNO:
    case QX_OPTION_INT:
        value.number.store(static_cast<int32_t>(entry.defaultNumber), std::memory_order_relaxed);
        return true;
    case QX_OPTION_TEXT: {
        if (!entry.defaultText)
            return false;
        char* copy = CopyText(entry.defaultText);
        if (!copy)
            return false;
        std::free(value.text);
        value.text = copy;
        return true;
    }
    default:
        return false;
    }
}

bool SetOptionFromText(const OptionVariable& entry, const char* text)
{
    OptionSlot& value = ValueOf(entry);
    switch (entry.type) {
    case QX_OPTION_TEXT:
        return StoreText(&value.text, text, g_retired);
    case QX_OPTION_YESNO: {
        uint8_t yes;
        if (!ParseYesNoText(text, &yes))
            return false;
        value.number.store(yes, std::memory_order_relaxed);
        return true;
    }
    case QX_OPTION_INT: {
        int number;
        if (!ParseIntText(text, &number))
            return false;
        value.number.store(Clamp(number, entry.maximum, entry.minimum), std::memory_order_relaxed);
        return true;
    }
    default:
        return false;
    }
}

// An override reads only the whole word, and "" as 0.
bool SetOverrideFromText(OptionOverride& record, const char* text, std::vector<char*>& retired)
{
    if (!text)
        return false;
    switch (record.type) {
    case QX_OPTION_TEXT:
        return StoreText(&record.text, text, retired);
    case QX_OPTION_YESNO:
        if (EqualsIgnoringCase(text, "yes"))
            record.number = 1;
        else if (EqualsIgnoringCase(text, "no"))
            record.number = 0;
        else
            return false;
        return true;
    case QX_OPTION_INT:
        record.number = Clamp(ParseDecimal(text), record.maximum, record.minimum);
        return true;
    default:
        return false;
    }
}

void FreeValues(size_t count)
{
    for (size_t i = count; i-- > 0;) {
        std::free(g_values[i].text);
        g_values[i].clear();
    }
}

void RegisterScanOptionOverrideKeysLocked()
{
    g_overrideKeyCount = 0;
    for (const char* name : kOverrideKeyNames)
        if (const OptionVariable* entry = FindEntry(name))
            g_overrideKeys[g_overrideKeyCount++] = entry->name;
}

bool InitOptionVariablesLocked()
{
    if (g_initialised)
        return true;
    for (size_t i = 0; i < kOptionVariableCount; ++i) {
        g_values[i].clear();
        if (!SetOptionDefault(OptionVariableTable[i])) {
            FreeValues(i);
            return false;
        }
    }
    g_initialised = true;
    RegisterScanOptionOverrideKeysLocked();
    return true;
}

// The value of name for a getter of type: the set's override when it holds
// one, else the global value. False for an unknown name or another type.
bool ReadValue(const char* name, uint32_t type, const QxScanOptionOverrides* set, OptionValue& out)
{
    const OptionVariable* entry = FindEntry(name);
    if (!entry || entry->type != type)
        return false;
    if (set) {
        const OptionOverrideMap* overrides = GetOptionOverrides(set);
        OptionOverride record;
        if (overrides && overrides->Lookup(entry->name, record) && (type != QX_OPTION_TEXT || record.text)) {
            out = {record.text, record.number};
            return true;
        }
    }
    const OptionSlot& slot = ValueOf(*entry);
    if (type != QX_OPTION_TEXT) {
        out = {nullptr, slot.number.load(std::memory_order_relaxed)};
        return true;
    }
    std::shared_lock lock(g_tableLock);
    out = {slot.text, 0};
    return true;
}

}  // namespace

bool OptionOverrideMap::ByteLess::operator()(const char* a, const char* b) const
{
    return std::strcmp(a, b) < 0;
}

OptionOverrideMap::~OptionOverrideMap()
{
    for (auto& [name, record] : m_records)
        std::free(record.text);
    for (char* text : m_retired)
        std::free(text);
}

bool OptionOverrideMap::Apply(const OptionVariable& entry, const char* value)
{
    std::unique_lock lock(m_lock);
    auto found = m_records.find(entry.name);
    if (found != m_records.end())
        return SetOverrideFromText(found->second, value, m_retired);
    OptionOverride record{entry.type, nullptr, 0, entry.maximum, entry.minimum};
    if (!SetOverrideFromText(record, value, m_retired))
        return false;
    try {
        m_records.emplace(entry.name, record);
    } catch (const std::bad_alloc&) {
        std::free(record.text);
        return false;
    }
    return true;
}

bool OptionOverrideMap::Lookup(const char* name, OptionOverride& out) const
{
    std::shared_lock lock(m_lock);
    auto found = m_records.find(name);
    if (found == m_records.end())
        return false;
    out = found->second;
    return true;
}

bool InitOptionVariables()
{
    std::unique_lock lock(g_tableLock);
    return InitOptionVariablesLocked();
}

void FreeOptionVariables()
{
    std::unique_lock lock(g_tableLock);
    FreeValues(kOptionVariableCount);
    for (char* text : g_retired)
        std::free(text);
    g_retired.clear();
    g_retired.shrink_to_fit();
    g_initialised = false;
}

bool SetGlobalOption(void* /*object*/, const char* name, const char* value)
{
    if (!name)
        return false;
    return SetOptionByName(name, value);
}

bool SetOptionByName(const char* name, const char* value)
{
    std::unique_lock lock(g_tableLock);
    if (!InitOptionVariablesLocked())
        return false;
    if (!name)
        return false;
    const OptionVariable* entry = FindEntry(name);
    return entry && SetOptionFromText(*entry, value);
}

bool SetScanOptionOverride(void* /*ignored*/, const char* name, const char* value, QxScanOptionOverrides* set)
{
    if (!name || !value || !set)
        return false;
    // The host finds the name ignoring case; the override is kept under the
    // table's own name, where the getters' exact lookups find it.
    const OptionVariable* entry = FindEntryIgnoringCase(name);
    if (!entry)
        return false;
    OptionOverrideMap* overrides = GetOptionOverrides(set);
    return overrides && overrides->Apply(*entry, value);
}

bool GetOptionBool(const char* name, bool defaultValue, const QxScanOptionOverrides* set)
{
    if (!name)
        return false;
    OptionValue value;
    if (!ReadValue(name, QX_OPTION_YESNO, set, value))
        return defaultValue;
    return value.number == 1;
}

int GetOptionInt(const char* name, int defaultValue, const QxScanOptionOverrides* set)
{
    if (!name)
        return 0;
    OptionValue value;
    if (!ReadValue(name, QX_OPTION_INT, set, value))
        return defaultValue;
    return value.number;
}

const char* GetOptionString(const char* name, const char* defaultValue, const QxScanOptionOverrides* set)
{
    if (!name || !defaultValue)
        return nullptr;
    OptionValue value;
    if (!ReadValue(name, QX_OPTION_TEXT, set, value) || !value.text)
        return defaultValue;
    return value.text;
}

struct OptionNumberSlot {
    const std::atomic<int32_t>* number;
};

const OptionNumberSlot* FindGlobalOptionNumber(const char* name)
{
    static const auto slots = [] {
        std::array<OptionNumberSlot, kOptionVariableCount> all{};
        for (size_t i = 0; i < kOptionVariableCount; ++i)
            all[i].number = &g_values[i].number;
        return all;
    }();
    const OptionVariable* entry = name ? FindEntry(name) : nullptr;
    if (!entry || entry->type == QX_OPTION_TEXT)
        return nullptr;
    return &slots[static_cast<size_t>(entry - OptionVariableTable)];
}

int32_t ReadGlobalOptionNumber(const OptionNumberSlot* slot)
{
    return slot ? slot->number->load(std::memory_order_relaxed) : 0;
}

std::vector<const char*> ScanOptionOverrideKeys()
{
    std::shared_lock lock(g_tableLock);
    return {g_overrideKeys.begin(), g_overrideKeys.begin() + g_overrideKeyCount};
}

void RegisterScanOptionOverrideKeys()
{
    std::unique_lock lock(g_tableLock);
    RegisterScanOptionOverrideKeysLocked();
}

bool ParseIntText(const char* text, int* out)
{
    if (!text || !*text)
        return false;
    *out = ParseDecimal(text);
    return true;
}

bool ParseYesNoText(const char* text, uint8_t* out)
{
    if (!text)
        return false;
    if (StartsWithIgnoringCase(text, "yes"))
        *out = 1;
    else if (StartsWithIgnoringCase(text, "no"))
        *out = 0;
    else
        return false;
    return true;
}

OptionOverrideMap* GetOptionOverrides(QxScanOptionOverrides* set)
{
    return set ? &set->optionOverrides : nullptr;
}

const OptionOverrideMap* GetOptionOverrides(const QxScanOptionOverrides* set)
{
    return set ? &set->optionOverrides : nullptr;
}
