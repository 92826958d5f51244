/*
 * Keeps the process-wide state of the library: global settings, separator sets, file lists, id
 * callbacks and the names of temporary files that could not be deleted. Settings are replaced as a
 * whole: a clamped copy is built first and then published under a short lock, so readers keep the
 * copy they already hold. Lists, policy text and key registration have locks of their own, while
 * single pointers and numbers are atomics. Replaced separator sets are retired instead of freed,
 * because compiled filters may still point to them. One shared counter can make chosen allocation
 * steps fail on purpose.
 */
#include "settings/GlobalVar.h"

#include <strings.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <list>
#include <mutex>
#include <new>
#include <vector>
#include <shared_mutex>

#include "expr/QxExpTreeList.h"
#include "int_common/src/BitArray.h"
#include "int_common/src/LockSentry.h"
#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "platform/qx_unlink.h"
#include "options/OptionTable.h"
#include "options/ScanOptionOverrides.h"
#include "options/SectionValues.h"

namespace {

constexpr uint32_t kNoMemory = 5;

// ---- Allocation fault seam -------------------------------------------------

std::atomic<int> g_allocFault{0};  // allocations left until the failing one

// Counts one allocation and says whether it may go ahead. With the counter at 3, two calls return
// true, the third returns false and brings the counter to 0, and later calls succeed again.
bool AllocAllowed()
{
    int n = g_allocFault.load(std::memory_order_relaxed);
    while (n > 0) {
        // A failed exchange reloads n, so competing threads each take a different count and just
        // one of them gets the failure.
        if (g_allocFault.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
            return n != 1;
    }
    return true;
}

// A heap copy of text in out (null stays null); false when it cannot be made.
bool CopyText(const char* text, char*& out)
{
    // Set before the first return, so the field can be passed to free however the copy ends.
    out = nullptr;
    if (!text)
        return true;
    if (!AllocAllowed())
        return false;
    size_t size = std::strlen(text) + 1;
    out = static_cast<char*>(std::malloc(size));
    if (!out)
        return false;
    std::memcpy(out, text, size);
    return true;
}

// ---- The settings copy -----------------------------------------------------

using SettingText = char* tagQxSGlobalSettingInfo::*;
// MakeSettingCopy copies and the destructor frees by this one table; a text field left out of it
// would stay null in the copy.
constexpr SettingText kSettingTexts[] = {
    &tagQxSGlobalSettingInfo::DefaultCharset,
    &tagQxSGlobalSettingInfo::HomePath,
    &tagQxSGlobalSettingInfo::NotifyCharset,
    &tagQxSGlobalSettingInfo::NotifyContentFilter,
    &tagQxSGlobalSettingInfo::NotifyAttachmentFilter,
    &tagQxSGlobalSettingInfo::NotifyStandardFilter,
    &tagQxSGlobalSettingInfo::NotifySizeFilter,
    &tagQxSGlobalSettingInfo::NotifyReserved88,
    &tagQxSGlobalSettingInfo::NotifyMessageSizeDetected,
    &tagQxSGlobalSettingInfo::NotifyAttachmentSizeDetected,
    &tagQxSGlobalSettingInfo::NotifyAttachmentNumDetected,
    &tagQxSGlobalSettingInfo::NotifyRealFileTypeDetected,
    &tagQxSGlobalSettingInfo::NotifyExpressionDetected,
    &tagQxSGlobalSettingInfo::NotifyComplianceDetected,
};

// The library's copy: every text its own heap block. Never changed once
// published; an update publishes a new one.
struct GlobalSettingCopy {
    // Value-initialised, so that the destructor can also free a copy whose texts were only partly
    // made.
    tagQxSGlobalSettingInfo info{};

    GlobalSettingCopy() = default;
    // A second object with the same pointers would free each text twice.
    GlobalSettingCopy(const GlobalSettingCopy&) = delete;
    GlobalSettingCopy& operator=(const GlobalSettingCopy&) = delete;
    ~GlobalSettingCopy()
    {
        for (SettingText text : kSettingTexts)
            std::free(info.*text);
    }
};

std::mutex g_settingsLock;  // guards the pointer, not the copy
std::shared_ptr<const GlobalSettingCopy> g_settings;

// The clamped copy, or null when any part of it cannot be allocated.
std::shared_ptr<const GlobalSettingCopy> MakeSettingCopy(const tagQxSGlobalSettingInfo& from)
{
    // This asks for the make_shared below; each text that is not null asks again in CopyText.
    if (!AllocAllowed())
        return nullptr;
    std::shared_ptr<GlobalSettingCopy> copy;
    try {
        copy = std::make_shared<GlobalSettingCopy>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    tagQxSGlobalSettingInfo& to = copy->info;
    // On failure the half-made copy goes out of scope, and its destructor frees the texts made so
    // far.
    for (SettingText text : kSettingTexts)
        if (!CopyText(from.*text, to.*text))
            return nullptr;
    // The sizes are clamped before publishing, so readers of the copy get values already in range.
    to.MaxDeComposeDepth = ClampRecordSize(QxRecordSize::DeComposeDepth, from.MaxDeComposeDepth);
    to.MaxFrontScanSize = ClampRecordSize(QxRecordSize::FrontScanSize, from.MaxFrontScanSize);
    to.MaxBackScanSize = ClampRecordSize(QxRecordSize::BackScanSize, from.MaxBackScanSize);
    to.ExtractFileSizeLimit = ClampRecordSize(QxRecordSize::ExtractFileSizeLimit, from.ExtractFileSizeLimit);
    to.Reserved24 = from.Reserved24;
    // The caller's pointer is not taken over, since the copy owns just the texts in kSettingTexts.
    to.Reserved40 = nullptr;
    return copy;
}

void PublishSettings(std::shared_ptr<const GlobalSettingCopy> copy)
{
    {
        std::lock_guard<std::mutex> guard(g_settingsLock);
        // The swap moves the old copy into the parameter, so if this was its last owner, its texts
        // are freed after the lock is released.
        g_settings.swap(copy);
    }
    // The old copy goes with its last reader; perhaps here.
}

// The caller holds the host's exclusive lock 0 of group 1.
bool CopySettingsLocked(const tagQxSGlobalSettingInfo& settings)
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // Done before the copy is tried, so the keys count as overridable even when the copy then
    // fails.
    RegisterOverridableRecordKeys();
    std::shared_ptr<const GlobalSettingCopy> copy = MakeSettingCopy(settings);
    if (!copy)
        return false;
    PublishSettings(std::move(copy));
    return true;
}

// The temporary folder of containment and of every engine handle made from
// now on, read from the option once here so that the two cannot differ.
// The caller holds the host's exclusive lock 0 of group 1.
void ApplyTempPathLocked()
{
    const char* tempPath = GetOptionString("TempPath", "temp", nullptr);
    CFileHandler::SetTempPath(tempPath);
    QX_LOG(QX_LOG_OUTPUT, "[set temp path]: %s", tempPath);
}

// ---- Overridable record keys -----------------------------------------------

constexpr const char* kOverridableRecordKeys[] = {
    "DefaultCharset", "MaxDeComposeDepth", "MaxFrontScanSize", "MaxBackScanSize", "ExtractFileSizeLimit",
};
// Runs parallel to kOverridableRecordKeys, index by index. The first entry only fills the place of
// "DefaultCharset", which GetSectionRecordSize skips.
constexpr QxRecordSize kRecordSizeOfKey[] = {
    QxRecordSize::DeComposeDepth, QxRecordSize::DeComposeDepth, QxRecordSize::FrontScanSize,
    QxRecordSize::BackScanSize, QxRecordSize::ExtractFileSizeLimit,
};

std::mutex g_keysLock;
bool g_keysRegistered = false;

// ---- Id callbacks ----------------------------------------------------------

std::atomic<QxIdCallback> g_processIdCallback{nullptr};
std::atomic<QxIdCallback> g_threadIdCallback{nullptr};

// ---- Objects of the start-up -----------------------------------------------

std::atomic<HandleTable*> g_pHandleTable{nullptr};
std::atomic<CFilterDispatcher*> g_pFilterDispatcher{nullptr};
std::atomic<BitArray*> g_pDefaultSeparatorSet{nullptr};
std::atomic<BitArray*> g_pExtDefaultSeparatorSet{nullptr};
// Holds until ReadStartupLists stores the option's value, whose default is the same.
std::atomic<int32_t> g_extractionCountLimit{2000};

std::mutex g_policyLock;
std::string g_defaultPolicy;

struct AsciiFileList {
    bool enabled = false;
    std::vector<std::string> entries;
};

// Read by the text-extraction decision of every attachment.
std::shared_mutex g_listLock;
// g_listLock guards this flag, both lists and the extensions; hold it shared to read them and
// exclusively to change them.
bool g_useIncludeList = false;
std::unique_ptr<AsciiFileList> g_pSkipList;
std::unique_ptr<AsciiFileList> g_pIncludeList;
std::vector<std::string> g_textFileExtensions;

// Compiled filter sets keep pointers to the separator sets they were built
// with, and a prepared scan option may outlive a tear-down and the next
// start-up. Replaced sets are therefore kept until the process ends.
struct RetiredSeparatorSets {
    std::mutex lock;
    std::vector<BitArray*> sets;
    ~RetiredSeparatorSets()
    {
        for (BitArray* set : sets)
            BitArray_Free(set);
    }
};

void RetireSeparatorSet(BitArray* set)
{
    // The first start-up exchanges null pointers out, and those need no keeping.
    if (!set)
        return;
    // Created at the first retirement and destroyed at process exit, which is when the sets are
    // freed.
    static RetiredSeparatorSets retired;
    std::lock_guard<std::mutex> guard(retired.lock);
    try {
        retired.sets.push_back(set);
    } catch (const std::bad_alloc&) {
        // Leaked rather than freed under a reader.
    }
}

void FreeSeparatorSets()
{
    qx_SetDefaultSeparators(nullptr);
    // Readers get null from here on, while those that already hold a set keep a valid pointer.
    RetireSeparatorSet(g_pDefaultSeparatorSet.exchange(nullptr));
    RetireSeparatorSet(g_pExtDefaultSeparatorSet.exchange(nullptr));
}

// Takes file and line as parameters so that the macro below reports the place that ran out of
// memory and not this function.
[[noreturn]] void ThrowNoMemory(const char* file, int line)
{
    throw CQxError(kNoMemory, file, line);
}
#define QX_THROW_NO_MEMORY() ThrowNoMemory(__FILE__, __LINE__)

bool IsListBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The non-empty pieces of text between ";", trimmed of blanks at both ends.
std::vector<std::string> SplitList(const char* text)
{
    std::vector<std::string> pieces;
    // The text " txt ; ;log" gives "txt" and "log"; the middle piece is blank and is dropped. Null
    // text gives no pieces.
    for (const char* p = text ? text : ""; *p;) {
        const char* end = std::strchr(p, ';');
        if (!end)
            end = p + std::strlen(p);
        const char* first = p;
        const char* last = end;
        while (first < last && IsListBlank(*first))
            ++first;
        while (last > first && IsListBlank(last[-1]))
            --last;
        if (first < last) {
            if (!AllocAllowed())
                throw std::bad_alloc();
            pieces.emplace_back(first, last);
        }
        // Steps over a ";" but not over the final NUL, on which the loop ends.
        p = *end ? end + 1 : end;
    }
    return pieces;
}

AsciiFileList ReadAsciiFileList(const char* enableOption, const char* listOption)
{
    AsciiFileList list;
    list.enabled = GetOptionBool(enableOption, false, nullptr);
    // The list option is read only when the list is enabled; otherwise the entries stay empty even
    // if the option holds text.
    if (list.enabled)
        list.entries = SplitList(GetOptionString(listOption, "", nullptr));
    return list;
}

// Null means that the object exists and is to be reused. The caller makes new objects before it
// takes the lock, so that a failed allocation cannot leave the globals half changed.
std::unique_ptr<AsciiFileList> NewListUnlessPresent(const std::unique_ptr<AsciiFileList>& present)
{
    if (present)
        return nullptr;
    if (!AllocAllowed())
        throw std::bad_alloc();
    return std::make_unique<AsciiFileList>();
}

struct BitArrayFree {
    void operator()(BitArray* array) const { BitArray_Free(array); }
};
using BitArrayPtr = std::unique_ptr<BitArray, BitArrayFree>;

// 0 stands for a letter that forms no escape; MakeSeparators then leaves the backslash and the
// letter as they are.
char ControlFor(char letter)
{
    switch (letter) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
    }
}

struct Separators {
    BitArrayPtr defaults;
    BitArrayPtr extended;
    std::string normalised;
};

// The default separator sets from "DefaultSeparators": backslash n, r and t
// become LF, CR and TAB; bytes of 0x80 and above set no bit but stay in
// the text; the walk includes the terminating NUL.
Separators MakeSeparators()
{
    // Nothing global changes in this function: the parts are built in out, whose members free
    // themselves if a later step throws.
    Separators out;
    if (!AllocAllowed())
        QX_THROW_NO_MEMORY();
    std::string text = GetOptionString("DefaultSeparators", " \t\n\r,.", nullptr);
    if (!AllocAllowed() || !(out.defaults = BitArrayPtr(BitArray_Create(256))))
        QX_THROW_NO_MEMORY();
    for (size_t i = 0; i <= text.size(); ++i) {
        // The bound keeps a final backslash from being paired with the NUL; it then counts as a
        // separator itself.
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (char control = ControlFor(text[i + 1])) {
                // Both characters become the control character, which keeps the text's length: a
                // backslash and n turn into two LFs, and the second merely sets the same bit
                // again.
                text[i] = control;
                text[i + 1] = control;
            }
        }
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80)
            BitArray_Set(out.defaults.get(), byte, 1);
    }
    if (!AllocAllowed())
        QX_THROW_NO_MEMORY();
    out.normalised = text;
    // The sort works on the string's own buffer, so the string's length must then be set to that
    // of the text it returns.
    out.normalised.resize(std::strlen(qx_SortUniqueSeparators(out.normalised.data())));

    // The extended set is the default set plus five more bytes, so it can be copied only after the
    // walk above is complete.
    if (!AllocAllowed() || !(out.extended = BitArrayPtr(BitArray_Copy(out.defaults.get()))))
        QX_THROW_NO_MEMORY();
    for (unsigned char c : {',', ';', '<', '>', '"'})
        BitArray_Set(out.extended.get(), c, 1);
    return out;
}

// Takes the two sets out of made, which holds none afterwards. The globals keep them until a later
// exchange retires them.
void PublishSeparators(Separators& made)
{
    qx_SetDefaultSeparators(made.normalised.c_str());
    RetireSeparatorSet(g_pDefaultSeparatorSet.exchange(made.defaults.release()));
    RetireSeparatorSet(g_pExtDefaultSeparatorSet.exchange(made.extended.release()));
}

// ---- Temporary files whose deletion failed ---------------------------------

// Guarded by the host's mutex 2 of group 0.
std::list<std::string>& PendingList()
{
    // Built on first use, so it exists whatever the order in which static objects are set up.
    static std::list<std::string> pending;
    return pending;
}

// The caller must hold g_listLock for as long as it uses the result. Null before the lists are
// first read and after FreeStartupLists.
const AsciiFileList* ListOf(QxAsciiFileList which)
{
    return which == QxAsciiFileList::Skip ? g_pSkipList.get() : g_pIncludeList.get();
}

}  // namespace

// For callers that already hold the host's lock, which CopyGlobalSettingInfo takes itself. It does
// not apply the temporary path; ApplyTempPath does that.
bool CopyGlobalSettingInfoLocked(const tagQxSGlobalSettingInfo& settings)
{
    return CopySettingsLocked(settings);
}

void FreeSeparators()
{
    FreeSeparatorSets();
}

void ApplyTempPath()
{
    ApplyTempPathLocked();
}

// The options of both lists are read and new objects made before the lock is taken, so an
// allocation failure there throws with the old lists still in place. With saas set, the text file
// extensions stay as they were.
void ReadStartupLists(bool saas)
{
    bool useIncludeList = GetOptionBool("UseIncludeList", false, nullptr);
    std::unique_ptr<AsciiFileList> skipObject = NewListUnlessPresent(g_pSkipList);
    AsciiFileList skip = ReadAsciiFileList("EnableSkipAsciiFile", "SkippedAsciiFileList");
    std::unique_ptr<AsciiFileList> includeObject = NewListUnlessPresent(g_pIncludeList);
    AsciiFileList include = ReadAsciiFileList("EnableIncludeAsciiFile", "IncludedAsciiFileList");
    {
        std::unique_lock lock(g_listLock);
        g_useIncludeList = useIncludeList;
        // The missing objects must be put in place first, because the two assignments after them
        // write through both pointers.
        if (skipObject)
            g_pSkipList = std::move(skipObject);
        if (includeObject)
            g_pIncludeList = std::move(includeObject);
        *g_pSkipList = std::move(skip);
        *g_pIncludeList = std::move(include);
    }

    g_extractionCountLimit.store(GetOptionInt("Zqapi_NumLimitOfExtraction", 2000, nullptr));

    // Made in full before publishing: a throw here leaves the old separators in use, although the
    // lists above are already replaced.
    Separators separators = MakeSeparators();
    PublishSeparators(separators);

    if (!saas) {
        const char* extensions = GetOptionString("TextFileExtList", "", nullptr);
        QX_LOG(QX_LOG_OUTPUT, "[TextFileExtList] %s", extensions);
        std::vector<std::string> list = SplitList(extensions);
        // Declared after list and therefore released before it, so the old entries that the swap
        // puts there are freed outside the lock.
        std::unique_lock lock(g_listLock);
        g_textFileExtensions.swap(list);
    }
}

// The flag and the extensions stay. MatchAsciiFileList answers -1 until ReadStartupLists runs
// again.
void FreeStartupLists()
{
    std::unique_lock listLock(g_listLock);
    g_pSkipList.reset();
    g_pIncludeList.reset();
}

void SetDefaultPolicyText(std::string policy)
{
    std::lock_guard<std::mutex> guard(g_policyLock);
    g_defaultPolicy.swap(policy);
}

bool GlobalVarAllocAllowed()
{
    return AllocAllowed();
}

// Hands back the previous table, or null; nothing here frees it.
HandleTable* ExchangeHandleTable(HandleTable* table)
{
    return g_pHandleTable.exchange(table);
}

CFilterDispatcher* ExchangeFilterDispatcher(CFilterDispatcher* dispatcher)
{
    return g_pFilterDispatcher.exchange(dispatcher);
}

// One exclusive lock spans both steps, so other holders of that lock see settings and temporary
// path change together. A failed copy leaves the previous settings and path in force.
bool CopyGlobalSettingInfo(const tagQxSGlobalSettingInfo* settings)
{
    if (!settings)
        return false;
    QX_LOCK_SENTRY(lock, QxESync_RwLock, 0, QxELockAct_AcquireExclusive);
    if (!CopySettingsLocked(*settings))
        return false;
    ApplyTempPathLocked();
    return true;
}

// Callers that still hold the settings keep them; GetGlobalSettingInfo returns null until the next
// copy is published.
void FreeGlobalSettingInfo()
{
    PublishSettings(nullptr);
}

std::shared_ptr<const tagQxSGlobalSettingInfo> GetGlobalSettingInfo()
{
    std::shared_ptr<const GlobalSettingCopy> copy;
    {
        std::lock_guard<std::mutex> guard(g_settingsLock);
        copy = g_settings;
    }
    if (!copy)
        return nullptr;
    // The returned pointer shares ownership of the whole copy but points at its info, so the texts
    // stay valid as long as the caller keeps it.
    const tagQxSGlobalSettingInfo* info = &copy->info;
    return {std::move(copy), info};
}

// The depth may be 0 and ends at 50; the other sizes run from 1 to their maximum. A FrontScanSize
// of 0 becomes 1 and one of 500 becomes 200.
uint32_t ClampRecordSize(QxRecordSize which, uint32_t value)
{
    uint32_t maximum = 0;
    switch (which) {
    case QxRecordSize::DeComposeDepth: return value > 50 ? 50 : value;
    case QxRecordSize::FrontScanSize: maximum = 200; break;
    case QxRecordSize::BackScanSize: maximum = 400; break;
    case QxRecordSize::ExtractFileSizeLimit: maximum = 100; break;
    }
    if (value > maximum)
        return maximum;
    return value == 0 ? 1 : value;
}

void SetIdCallbacks(QxIdCallback processIdCallback, QxIdCallback threadIdCallback)
{
    g_processIdCallback.store(processIdCallback);
    g_threadIdCallback.store(threadIdCallback);
}

QxIdCallback GetProcessIdCallback()
{
    return g_processIdCallback.load();
}

QxIdCallback GetThreadIdCallback()
{
    return g_threadIdCallback.load();
}

void RegisterOverridableRecordKeys()
{
    std::lock_guard<std::mutex> guard(g_keysLock);
    g_keysRegistered = true;
}

// Empty until RegisterOverridableRecordKeys has run. The pointers lead to string literals and stay
// valid.
std::vector<const char*> OverridableRecordKeys()
{
    std::lock_guard<std::mutex> guard(g_keysLock);
    if (!g_keysRegistered)
        return {};
    return {std::begin(kOverridableRecordKeys), std::end(kOverridableRecordKeys)};
}

bool IsOverridableRecordKey(const char* key)
{
    if (!key)
        return false;
    std::lock_guard<std::mutex> guard(g_keysLock);
    if (!g_keysRegistered)
        return false;
    // The comparison is exact, so a key in another letter case is not found.
    for (const char* known : kOverridableRecordKeys)
        if (std::strcmp(known, key) == 0)
            return true;
    return false;
}

bool SetSectionValue(void* /*ignored*/, const char* key, const char* value, QxScanOptionOverrides* set)
{
    if (!key || !value || !set)
        return false;
    SectionValueMap* values = GetSectionValues(set);
    return values && values->Set(key, value);
}

// False, with *out unchanged, when an argument is missing or the key has no value. GetSectionBool
// and GetSectionInt get their text through this function.
bool GetSectionString(const char* key, const char** out, const QxScanOptionOverrides* set)
{
    if (!key || !set)
        return false;
    const SectionValueMap* values = GetSectionValues(set);
    const char* value = values ? values->Get(key) : nullptr;
    if (!value)
        return false;
    *out = value;
    return true;
}

// A text other than yes or no, in whatever letter case, returns false and leaves *out unchanged.
bool GetSectionBool(const char* key, uint8_t* out, const QxScanOptionOverrides* set)
{
    const char* value = nullptr;
    if (!GetSectionString(key, &value, set))
        return false;
    if (strcasecmp(value, "yes") == 0)
        *out = 1;
    else if (strcasecmp(value, "no") == 0)
        *out = 0;
    else
        return false;
    return true;
}

bool GetSectionInt(const char* key, int* out, const QxScanOptionOverrides* set)
{
    const char* value = nullptr;
    if (!GetSectionString(key, &value, set))
        return false;
    // Read as a wide number so that it can be limited instead of wrapped: "3000000000" gives
    // 2147483647. Text that does not begin with a number gives 0 and still counts as a value.
    long long number = std::strtoll(value, nullptr, 10);
    if (number > INT32_MAX)
        number = INT32_MAX;
    else if (number < INT32_MIN)
        number = INT32_MIN;
    *out = static_cast<int>(number);
    return true;
}

// An override in set wins and is clamped here; without one the published settings answer, which
// were clamped when copied. False for a key that names no size, or when neither source has a
// value.
bool GetSectionRecordSize(const char* key, uint32_t* out, const QxScanOptionOverrides* set)
{
    if (!key)
        return false;
    size_t k = 1;  // index 0 is the default charset, not a size
    while (k < std::size(kOverridableRecordKeys) && std::strcmp(kOverridableRecordKeys[k], key) != 0)
        ++k;
    if (k == std::size(kOverridableRecordKeys))
        return false;
    QxRecordSize which = kRecordSizeOfKey[k];
    int number = 0;
    // An override of "500" for MaxFrontScanSize comes out as 200.
    if (set && GetSectionInt(key, &number, set)) {
        *out = ClampRecordSize(which, static_cast<uint32_t>(number));
        return true;
    }
    std::shared_ptr<const tagQxSGlobalSettingInfo> settings = GetGlobalSettingInfo();
    if (!settings)
        return false;
    switch (which) {
    case QxRecordSize::DeComposeDepth: *out = settings->MaxDeComposeDepth; break;
    case QxRecordSize::FrontScanSize: *out = settings->MaxFrontScanSize; break;
    case QxRecordSize::BackScanSize: *out = settings->MaxBackScanSize; break;
    case QxRecordSize::ExtractFileSizeLimit: *out = settings->ExtractFileSizeLimit; break;
    }
    return true;
}

// Each call first tries the earlier failures again and then the given path; if that cannot be
// deleted, it joins the list for the next call. The mutex is held throughout, because the list has
// no lock of its own.
void qx_unlink_JYD_tempfile(cString path)
{
    QX_LOCK_SENTRY(lock, QxESync_Mutex, 2, QxELockAct_Acquire);
    std::list<std::string>& pending = PendingList();
    for (auto it = pending.begin(); it != pending.end();) {
        if (qx_DeleteFile(it->c_str())) {
            QX_LOG(QX_LOG_TRACE, "remove temp file from list : %s", it->c_str());
            // erase returns the next element, so this branch must not advance the iterator as
            // well.
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
    if (qx_DeleteFile(path.data)) {
        QX_LOG(QX_LOG_TRACE, "unlink temp file: %s", path.data);
        return;
    }
    try {
        pending.emplace_back(path.data, static_cast<size_t>(path.length));
    } catch (const std::bad_alloc&) {
        // The path is only logged in this case, and later calls do not try it again.
        QX_LOG(QX_LOG_ERROR, "cannot keep temp file for a later try : %s", path.data);
        return;
    }
    QX_LOG(QX_LOG_TRACE, "put temp file to list : %s", path.data);
}

// Returns a copy, so the caller can walk it after the mutex is released.
std::vector<std::string> PendingTempFiles()
{
    QX_LOCK_SENTRY(lock, QxESync_Mutex, 2, QxELockAct_Acquire);
    const std::list<std::string>& pending = PendingList();
    return {pending.begin(), pending.end()};
}

HandleTable* GetHandleTable()
{
    return g_pHandleTable.load();
}

CFilterDispatcher* GetFilterDispatcher()
{
    return g_pFilterDispatcher.load();
}

// Null before start-up and after a tear-down. A pointer obtained earlier stays usable when the set
// is replaced, because RetireSeparatorSet keeps the old one.
const BitArray* GetDefaultSeparatorSet()
{
    return g_pDefaultSeparatorSet.load();
}

const BitArray* GetExtendedDefaultSeparatorSet()
{
    return g_pExtDefaultSeparatorSet.load();
}

int32_t GetExtractionCountLimit()
{
    return g_extractionCountLimit.load();
}

std::string GetDefaultPolicyText()
{
    std::lock_guard<std::mutex> guard(g_policyLock);
    return g_defaultPolicy;
}

bool UseIncludeList()
{
    std::shared_lock lock(g_listLock);
    return g_useIncludeList;
}

bool IsTextFileExtension(const char* extension)
{
    if (!extension)
        return false;
    std::shared_lock lock(g_listLock);
    for (const std::string& entry : g_textFileExtensions)
        if (strcasecmp(entry.c_str(), extension) == 0)
            return true;
    return false;
}

// Returns -1 when the list is missing or switched off, 0 when the extension is not in it and 1
// when it is, so a caller can tell an unused list from a miss.
int MatchAsciiFileList(QxAsciiFileList which, const char* extension, size_t length)
{
    std::shared_lock lock(g_listLock);
    const AsciiFileList* list = ListOf(which);
    if (!list || !list->enabled)
        return -1;
    if (!extension)
        return 0;
    // Sizes are compared first: the extension needs no NUL at its end, and a mere prefix such as
    // "tx" does not match the entry "txt".
    for (const std::string& entry : list->entries)
        if (entry.size() == length && strncasecmp(entry.c_str(), extension, length) == 0)
            return 1;
    return 0;
}

// The enabled pointer may be null. A missing list is reported as switched off and empty.
std::vector<std::string> AsciiFileListEntries(QxAsciiFileList which, bool* enabled)
{
    std::shared_lock lock(g_listLock);
    const AsciiFileList* list = ListOf(which);
    if (enabled)
        *enabled = list && list->enabled;
    return list ? list->entries : std::vector<std::string>{};
}

std::vector<std::string> TextFileExtensions()
{
    std::shared_lock lock(g_listLock);
    return g_textFileExtensions;
}

// An n of 1 makes the next counted allocation fail; 0 or a negative n switches the fault off.
void SetGlobalVarAllocFaultForTest(int n)
{
    g_allocFault.store(n > 0 ? n : 0, std::memory_order_relaxed);
}
