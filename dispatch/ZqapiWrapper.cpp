/*
 * Gives each wrapper its own handle on the scan engine, sets it up, feeds it files, memory blocks
 * or archive members, and quits it at the end. A wrapper also holds a reference on the engine
 * record for as long as it uses the handle. Scan and process calls open a resource where needed
 * and meet in onResource, which notes the running engine for this thread, so that a wrapper built
 * inside a callback joins the same engine. Type checks and reads call the engine directly. Opening
 * a handle, quitting it and lending the pattern are serialised by mutex 1.
 */
#include "dispatch/ZqapiWrapper.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "state/ClassifyInfo.h"
#include "dispatch/DynamicZqapi.h"
#include "engine/QxScanOption.h"
#include "filetype/FileTypeTable.h"
#include "engine/QxScanSection.h"
#include "int_common/src/LockSentry.h"
#include "int_common/src/qxLog.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "settings/GlobalVar.h"
#include "options/OptionTable.h"

namespace {

constexpr int kMemoryDecompressSize = 409600;
constexpr uint32_t kDefaultExtractLimitMb = 20;
// Read as signed 16-bit values, this and the next constant are -1 and -2.
constexpr uint16_t kUnknownType = 0xFFFF;
constexpr uint16_t kEmptyType = 0xFFFE;
constexpr int kEngineEmpty = -2;
// The engine counts a read in 16 bits, so longer reads are split into pieces of at most this size.
constexpr uint16_t kMaxEngineRead = 65535;
char kMemoryScanName[] = "[n/a] Quendrix memory scan";

// The engines whose calls are running on this thread, innermost first: a
// callback's nested wrapper takes the engine of the call that reached it,
// which a reload may meanwhile have replaced as the current one.
struct ActiveEngine {
    const DynamicZqapi* record;
    const ActiveEngine* below;
};
// Each thread has its own chain, so no lock is needed. The frames live inside scope objects on the
// stack and are valid only while those calls run.
thread_local const ActiveEngine* t_activeEngine = nullptr;

class ActiveEngineScope {
public:
    // The frame saves the old head before it becomes the head itself; the destructor puts that
    // head back, so scopes must end in reverse order.
    explicit ActiveEngineScope(const DynamicZqapi* record) : m_frame{record, t_activeEngine} { t_activeEngine = &m_frame; }
    ~ActiveEngineScope() { t_activeEngine = m_frame.below; }
    ActiveEngineScope(const ActiveEngineScope&) = delete;
    ActiveEngineScope& operator=(const ActiveEngineScope&) = delete;

private:
    ActiveEngine m_frame;
};

_QxZqapiCheckResult UnknownType()
{
    // The index is one past the last table row, which callers recognise by comparing it with
    // kFileTypeCount.
    return {kUnknownType, kUnknownType, static_cast<int32_t>(kFileTypeCount)};
}

void LogEngineError(int result)
{
    QX_LOG(QX_LOG_DETAIL, "Zqapi function encounter error with return value [%d]", result);
}

// The block the engine filled in the inner object.
const ZQDATATYPE& InnerDataType(int64_t inner)
{
    // The handle is the address of an engine object, so the reference must not be used after the
    // resource is closed.
    return reinterpret_cast<const ZQINNER*>(static_cast<intptr_t>(inner))->dataType;
}

_QxZqapiCheckResult TypedAs(const ZQDATATYPE& block, const char* name)
{
    return {static_cast<uint16_t>(block.sType), static_cast<uint16_t>(block.sSubType),
            _getFileTypeInfoIndex(block.sType, block.sSubType, name)};
}

// This and CallScanResource bring two engine functions with different parameters to one signature,
// so onFile, onMemory and onResource can serve both.
int CallProcessFile(const DynamicZqapi& z, int64_t handle, RESOURCE* resource, void* parameter)
{
    return z.ZQProcessFile(handle, resource, 0, parameter);
}

int CallScanResource(const DynamicZqapi& z, int64_t handle, RESOURCE* resource, void* parameter)
{
    return z.ZQScanResource(handle, resource, parameter);
}

// Megabytes of the extraction limit: the section's override when it is
// 1-100, else the settings' value; 20 without a settings copy.
uint32_t ExtractLimitMb(const CClassifyInfo* info)
{
    std::shared_ptr<const tagQxSGlobalSettingInfo> settings = GetGlobalSettingInfo();
    if (!settings)
        return kDefaultExtractLimitMb;
    const QxScanOption* set = info && info->pScanSection ? info->pScanSection->pScanOption : nullptr;
    int overridden = 0;
    // An override of 50 is used as it is; 0 or 101 falls back to the settings' value.
    if (set && GetSectionInt("ExtractFileSizeLimit", &overridden, set) && overridden >= 1 && overridden <= 100)
        return static_cast<uint32_t>(overridden);
    return settings->ExtractFileSizeLimit;
}

}  // namespace

int _getFileTypeInfoIndex(int type, int subtype, const char* fileName)
{
    // Row types are signed 16-bit values (0xFFFF is -1); a wider type would
    // otherwise wrap onto some row.
    uint32_t row = kFileTypeCount;
    // Without this test 40000 would wrap to -25536. Such a type gets kFileTypeCount instead.
    if (type >= std::numeric_limits<int16_t>::min() && type <= std::numeric_limits<int16_t>::max())
        row = FindFileTypeIndex(static_cast<uint16_t>(type), static_cast<int16_t>(subtype));
    const SFileTypeInfo* info = GetFileTypeInfo(row);
    QX_LOG(QX_LOG_DETAIL, "ZQAPI nType:[%d], nSubType:[%d] with file[%s]  #<%s>#", type, subtype,
           fileName ? fileName : "", info ? info->pszShortName : "unknown");
    return static_cast<int>(row);
}

// A failing step goes through drop, which gives back both the handle and the record.
// m_bInitialized is set last, so a wrapper that has it set is fully configured.
CZqapiWrapper::CZqapiWrapper(ZQ_PROCESSFILE_CB processFile, ZQ_PREEXTRACT_CB preExtract,
                             ZQ_POSTEXTRACT_CB postExtract, ZQ_OLEEMBED_CB oleEmbed, signed char keepExtracted,
                             CClassifyInfo* info)
    : m_pfnPostExtract(postExtract), m_bInitialized(0), m_hEngine(0), m_pZqapi(AcquireGlobalZqapi())
{
    if (!m_pZqapi)
        return;
    int opened;
    {
        QX_LOG(QX_LOG_DETAIL, "Init DynamicZqapi by CLockSentry");
        QX_LOCK_SENTRY(lock, QxESync_Mutex, 1, QxELockAct_Acquire);
        opened = m_pZqapi->ZQInit(nullptr, 0, 0, &m_hEngine);
    }
    if (opened < 0) {
        // Cleared so that drop does not quit a handle that was not opened.
        m_hEngine = 0;
        drop();
        return;
    }
    if (ApplyZqapiDefaults() < 0) {
        drop();
        return;
    }
    DynamicZqapi& z = *m_pZqapi;
    // Keeping extracted files switches smart extraction off and leaves the size limits unset;
    // otherwise the limits apply and files are not kept.
    if (keepExtracted) {
        z.ZQSetSmartDecompressFlag(m_hEngine, 0);
        z.ZQSetKeepDecompressFileFlag(m_hEngine, 1);
    } else {
        setExtractionLimits(info);
    }
    if (processFile)
        z.ZQSetProcessFileCallBackFunc(m_hEngine, processFile);
    if (preExtract)
        z.ZQSetPreExtractArchFunc(m_hEngine, preExtract);
    if (postExtract)
        z.ZQSetPostExtractArchFunc(m_hEngine, postExtract);
    // The embedded-object callback needs a ready pattern, the option and a function; the pattern
    // is lent to this handle first.
    if (z.bPatternReady && GetOptionBool("Zqapi_EnableOleExtraction", false, nullptr) && oleEmbed) {
        lendPattern();
        z.ZQSetOleEmbedCallBackFunc(m_hEngine, oleEmbed);
    }
    m_bInitialized = 1;
}

// Joins the innermost engine running on this thread; outside such a call the wrapper stays
// uninitialised. Defaults, limits and callbacks are not set here, only the context is passed on.
CZqapiWrapper::CZqapiWrapper(int64_t context)
    : m_pfnPostExtract(nullptr), m_bInitialized(0), m_hEngine(0), m_pZqapi(nullptr)
{
    if (!t_activeEngine)
        return;
    m_pZqapi = const_cast<DynamicZqapi*>(t_activeEngine->record);
    // The extra reference balances the release in drop, which makes no difference between the two
    // constructors.
    RetainDynamicZqapi(m_pZqapi);
    int opened;
    {
        QX_LOG(QX_LOG_DETAIL, "Init DymanicZqapi by CLockSentry");
        QX_LOCK_SENTRY(lock, QxESync_Mutex, 1, QxELockAct_Acquire);
        opened = m_pZqapi->ZQInit(nullptr, 0, context, &m_hEngine);
    }
    if (opened < 0) {
        m_hEngine = 0;
        drop();
        return;
    }
    if (m_pZqapi->bPatternReady && GetOptionBool("Zqapi_EnableOleExtraction", false, nullptr))
        lendPattern();
    m_bInitialized = 1;
}

// Passes the pattern of the record's own handle to this wrapper's handle. Callers test
// bPatternReady first.
void CZqapiWrapper::lendPattern()
{
    QX_LOG(QX_LOG_DETAIL, "Init readVirusPattern by CLockSentry");
    QX_LOCK_SENTRY(lock, QxESync_Mutex, 1, QxELockAct_Acquire);
    m_pZqapi->ZQReadVirusPattern(m_hEngine, m_pZqapi->hEngine, 0, 0);
}

CZqapiWrapper::~CZqapiWrapper()
{
    if (m_bInitialized)
        drop();
}

// The handle is quit before the record is released, because ZQQuit is reached through that record.
// The fields are cleared, so a second call returns at once.
void CZqapiWrapper::drop()
{
    if (!m_pZqapi)
        return;
    // A handle opened by a constructor that then failed is quit as well, so
    // no engine handle outlives its wrapper.
    if (m_hEngine != 0) {
        QX_LOCK_SENTRY(lock, QxESync_Mutex, 1, QxELockAct_Acquire);
        m_pZqapi->ZQQuit(m_hEngine);
    }
    m_hEngine = 0;
    ReleaseDynamicZqapi(m_pZqapi);
    m_pZqapi = nullptr;
    m_bInitialized = 0;
}

void CZqapiWrapper::setExtractionLimits(const CClassifyInfo* info)
{
    bool toFile = GetOptionBool("Zqapi_ExtractToFile", true, nullptr);
    bool smart = GetOptionBool("Zqapi_SmartExtract", false, nullptr);
    // The shift turns megabytes into bytes: 20 becomes 20971520. Without extraction to files that
    // is cut to 409600.
    unsigned long limit = static_cast<unsigned long>(ExtractLimitMb(info)) << 20;
    if (!toFile && limit > static_cast<unsigned long>(kMemoryDecompressSize))
        limit = kMemoryDecompressSize;
    QX_LOG(QX_LOG_DETAIL, "Will ExtractToFile [%s], The ExtractFileSizeLimit is [%lu] bytes",
           toFile ? "true" : "false", limit);
    DynamicZqapi& z = *m_pZqapi;
    z.ZQSetKeepDecompressFileFlag(m_hEngine, 0);
    z.ZQSetMemoryDecompressSize(m_hEngine, kMemoryDecompressSize);
    z.ZQSetSmartDecompressFlag(m_hEngine, smart ? 1 : 0);
    z.ZQSetExtractFileSizeLimit(m_hEngine, static_cast<int>(limit));
    // Comes after the option's value was set and overrides it: extraction in memory always uses
    // the smart flag.
    if (!toFile)
        z.ZQSetSmartDecompressFlag(m_hEngine, 1);
}

int CZqapiWrapper::ApplyZqapiDefaults()
{
    if (!m_pZqapi)
        return -1;
    DynamicZqapi& z = *m_pZqapi;
    // The folder of the last start-up or reload, as containment uses it.
    const char* tempPath = CFileHandler::s_tempPath().data;
    if (tempPath && *tempPath)
        z.ZQSetTempPath(m_hEngine, tempPath);
    int result = 0;
    // Each of the four is set to 1, which also makes one decompression layer the default. The
    // first negative answer ends the loop and is returned, and the constructor then gives up.
    for (PFN_ZQSetValue setter :
         {z.ZQSetExtractArchiveFlag, z.ZQSetProcessAllFileInArcFlag, z.ZQSetCountFileFlag, z.ZQSetDecompressLayer}) {
        result = setter(m_hEngine, 1);
        if (result < 0)
            break;
    }
    return result;
}

// Opens the path, runs the call and closes the resource again. A path that cannot be opened is
// skipped without a report, as the method has no result.
void CZqapiWrapper::onFile(EngineCall call, const char* name, const char* path, void* parameter) const
{
    if (!m_bInitialized || !path)
        return;
    RESOURCE resource{const_cast<char*>(name ? name : ""), const_cast<char*>(path), 0, ZQ_RESOURCE_FILE};
    if (m_pZqapi->ZQOpenResource(path, ZQ_RESOURCE_FILE, 0, 0, 0, &resource.hInner) < 0)
        return;
    onResource(call, &resource, parameter);
    m_pZqapi->ZQCloseResource(resource.hInner);
}

void CZqapiWrapper::onMemory(EngineCall call, const char* name, const void* data, uint64_t size,
                             void* parameter) const
{
    // A larger size would be cut by the cast below: 4294967297 bytes would be passed as 1.
    if (!m_bInitialized || !data || size > std::numeric_limits<uint32_t>::max())
        return;
    RESOURCE resource{kMemoryScanName, const_cast<char*>(name ? name : ""), 0, ZQ_RESOURCE_MEMORY};
    if (m_pZqapi->ZQOpenResource(data, ZQ_RESOURCE_MEMORY, 0, 0, static_cast<uint32_t>(size), &resource.hInner) < 0)
        return;
    onResource(call, &resource, parameter);
    m_pZqapi->ZQCloseResource(resource.hInner);
}

void CZqapiWrapper::onResource(EngineCall call, RESOURCE* resource, void* parameter) const
{
    if (!m_bInitialized || !resource)
        return;
    // Covers exactly the engine call, so wrappers made in its callbacks find this engine. The
    // resource stays open; closing it is up to whoever opened it.
    ActiveEngineScope active(m_pZqapi);
    call(*m_pZqapi, m_hEngine, resource, parameter);
}

void CZqapiWrapper::processFile(const char* name, const char* path, void* parameter)
{
    onFile(CallProcessFile, name, path, parameter);
}

void CZqapiWrapper::processFile(RESOURCE* member, void* parameter)
{
    onResource(CallProcessFile, member, parameter);
}

void CZqapiWrapper::processFile(const char* name, const void* data, uint64_t size, void* parameter)
{
    onMemory(CallProcessFile, name, data, size, parameter);
}

void CZqapiWrapper::scanResource(RESOURCE* member, void* parameter) const
{
    QX_LOG(QX_LOG_DETAIL, "Do scanResource");
    // The scan entry point can be null, in which case nothing is scanned.
    if (m_bInitialized && m_pZqapi->ZQScanResource)
        onResource(CallScanResource, member, parameter);
}

void CZqapiWrapper::scanResource(const char* name, const char* path, void* parameter) const
{
    QX_LOG(QX_LOG_DETAIL, "Do scanResource");
    if (m_bInitialized && m_pZqapi->ZQScanResource)
        onFile(CallScanResource, name, path, parameter);
}

void CZqapiWrapper::scanResource(const char* name, const void* data, uint64_t size, void* parameter) const
{
    QX_LOG(QX_LOG_DETAIL, "Do scanResource");
    if (m_bInitialized && m_pZqapi->ZQScanResource)
        onMemory(CallScanResource, name, data, size, parameter);
}

_QxZqapiCheckResult CZqapiWrapper::checkType(const char* name, const char* path) const
{
    _QxZqapiCheckResult answer = UnknownType();
    if (!m_bInitialized || !path)
        return answer;
    ZQDATATYPE block{};
    int result = m_pZqapi->ZQResourceDataType(m_hEngine, path, 0, 0, 0, &block);
    if (result >= 0)
        return TypedAs(block, name);
    LogEngineError(result);
    // Only the type tells an empty file from an unknown one; subtype and index stay as for
    // unknown.
    if (result == kEngineEmpty)
        answer.usType = kEmptyType;
    return answer;
}

// Asks through the open handle first and falls back to the path when there is no handle, the call
// fails or the type has no table row. An empty member is a final answer and is not tried again.
_QxZqapiCheckResult CZqapiWrapper::checkType(RESOURCE* member) const
{
    _QxZqapiCheckResult answer = UnknownType();
    if (!m_bInitialized || !member)
        return answer;
    int result = member->hInner ? m_pZqapi->ZQDataTypeFD(m_hEngine, member->hInner) : -1;
    if (result >= 0) {
        answer = TypedAs(InnerDataType(member->hInner), member->pszSecond);
        if (static_cast<uint32_t>(answer.nFileTypeIndex) < kFileTypeCount)
            return answer;
        return checkType(member->pszSecond, member->pszFirst);
    }
    LogEngineError(result);
    if (result == kEngineEmpty) {
        answer.usType = kEmptyType;
        return answer;
    }
    return checkType(member->pszSecond, member->pszFirst);
}

_QxZqapiCheckResult CZqapiWrapper::checkType(const char* name, const void* data, uint64_t size) const
{
    const _QxZqapiCheckResult unknown = UnknownType();
    if (!m_bInitialized || !data || size > std::numeric_limits<uint32_t>::max())
        return unknown;
    int64_t inner = 0;
    if (m_pZqapi->ZQOpenResource(data, ZQ_RESOURCE_MEMORY, 0, 0, static_cast<uint32_t>(size), &inner) < 0 ||
        inner == 0)
        return unknown;
    ZQDATATYPE block{};
    int result = m_pZqapi->ZQDataTypeFD(m_hEngine, inner);
    if (result >= 0) {
        // Copied, because closing the resource below ends the object the block belongs to.
        block = InnerDataType(inner);
    } else {
        LogEngineError(result);
        if (result == kEngineEmpty)
            block.sType = static_cast<int16_t>(kEmptyType);
    }
    // If the close fails, the type already found is discarded and unknown is returned.
    if (m_pZqapi->ZQCloseResource(inner) < 0)
        return unknown;
    return TypedAs(block, name);
}

void CZqapiWrapper::customZqdtSettings(_QxZqapiCustomSetting setting) const
{
    if (!m_pZqapi)
        return;
    int layer = 1;
    // More than one layer needs both a ready pattern and the caller's request; in other cases the
    // layer is set back to 1.
    if (m_pZqapi->bPatternReady && setting.bEmbedScanLayer) {
        layer = GetOptionInt("Zqapi_EmbedScanLayer", 3, nullptr);
        QX_LOG(QX_LOG_DETAIL, "Modify setDecompressLayer to [%d]", layer);
    }
    m_pZqapi->ZQSetDecompressLayer(m_hEngine, layer);
}

void CZqapiWrapper::disablePostExtractCallback()
{
    if (m_pZqapi)
        m_pZqapi->ZQSetPostExtractArchFunc(m_hEngine, nullptr);
}

void CZqapiWrapper::restorePostExtractCallback()
{
    // Puts back the function given to the constructor. A wrapper made from a context has none, so
    // this sets null there.
    if (m_pZqapi)
        m_pZqapi->ZQSetPostExtractArchFunc(m_hEngine, m_pfnPostExtract);
}

int CZqapiWrapper::getResourceSize(RESOURCE* member)
{
    if (!m_bInitialized || !member)
        return -1;
    return m_pZqapi->ZQResourceSize(member->hInner);
}

// Reads from the start of the member and returns the number of bytes, which is below size for a
// shorter member, or -1 on failure. 100000 bytes are fetched as 65535 and then 34465.
int CZqapiWrapper::readResource(RESOURCE* member, char* buffer, uint32_t size)
{
    if (!m_bInitialized || !member || (!buffer && size > 0))
        return -1;
    // The total is an int.
    size = std::min<uint32_t>(size, std::numeric_limits<int>::max());
    // Rewinds first, so repeated calls return the same bytes.
    m_pZqapi->ZQLseekResource(member->hInner, 0, 0);
    uint32_t total = 0;
    while (total < size) {
        const uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(size - total, kMaxEngineRead));
        uint16_t done = 0;
        const int result = m_pZqapi->ZQReadResource(member->hInner, buffer + total, count, &done);
        // More than asked would overrun the buffer; nothing read with more to
        // come would never end.
        if ((result != 0 && result != 1) || done > count || (result == 0 && done == 0))
            return -1;
        total += done;
        // A result of 1 ends the read, after the bytes that came with it have been counted.
        if (result == 1)
            break;
    }
    return static_cast<int>(total);
}

const char* CZqapiWrapper::getZqapiInfo()
{
    // The pointer comes from the shared record, so it should not be kept beyond the wrapper's
    // life.
    return m_bInitialized ? m_pZqapi->pszInfo : nullptr;
}
