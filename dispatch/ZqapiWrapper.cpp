#include "dispatch/ZqapiWrapper.h"

#include <memory>

#include "state/ClassifyInfo.h"
#include "dispatch/DynamicZqapi.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "int_common/src/LockSentry.h"
#include "int_common/src/qxLog.h"
#include "settings/GlobalVar.h"
#include "options/OptionTable.h"

namespace {

constexpr int kMemoryDecompressSize = 409600;
constexpr uint32_t kDefaultExtractLimitMb = 20;

// Megabytes of the extraction limit: the section's override when it is
// 1-100, else the settings' value; 20 without a settings copy.
uint32_t ExtractLimitMb(const CClassifyInfo* info)
{
    std::shared_ptr<const tagQxSGlobalSettingInfo> settings = GetGlobalSettingInfo();
    if (!settings)
        return kDefaultExtractLimitMb;
    const QxScanOption* set = info && info->pScanSection ? info->pScanSection->pScanOption : nullptr;
    int overridden = 0;
    if (set && GetSectionInt("ExtractFileSizeLimit", &overridden, set) && overridden >= 1 && overridden <= 100)
        return static_cast<uint32_t>(overridden);
    return settings->ExtractFileSizeLimit;
}

}  // namespace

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
        m_hEngine = 0;
        drop();
        return;
    }
    if (ApplyZqapiDefaults() < 0) {
        drop();
        return;
    }
    DynamicZqapi& z = *m_pZqapi;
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
    if (z.bPatternReady && GetOptionBool("Zqapi_EnableOleExtraction", false, nullptr) && oleEmbed) {
        QX_LOG(QX_LOG_DETAIL, "Init readVirusPattern by CLockSentry");
        QX_LOCK_SENTRY(lock, QxESync_Mutex, 1, QxELockAct_Acquire);
        z.ZQReadVirusPattern(m_hEngine, z.hEngine, 0, 0);
        z.ZQSetOleEmbedCallBackFunc(m_hEngine, oleEmbed);
    }
    m_bInitialized = 1;
}

CZqapiWrapper::~CZqapiWrapper()
{
    if (m_bInitialized)
        drop();
}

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
    if (!toFile)
        z.ZQSetSmartDecompressFlag(m_hEngine, 1);
}

int CZqapiWrapper::ApplyZqapiDefaults()
{
    if (!m_pZqapi)
        return -1;
    DynamicZqapi& z = *m_pZqapi;
    const char* tempPath = GetOptionString("TempPath", "temp", nullptr);
    if (tempPath && *tempPath)
        z.ZQSetTempPath(m_hEngine, tempPath);
    int result = 0;
    for (PFN_ZQSetValue setter :
         {z.ZQSetExtractArchiveFlag, z.ZQSetProcessAllFileInArcFlag, z.ZQSetCountFileFlag, z.ZQSetDecompressLayer}) {
        result = setter(m_hEngine, 1);
        if (result < 0)
            break;
    }
    return result;
}

void CZqapiWrapper::processFile(const char* name, const char* path, void* parameter)
{
    if (!m_bInitialized || !path)
        return;
    RESOURCE resource{const_cast<char*>(name ? name : ""), const_cast<char*>(path), 0, ZQ_RESOURCE_FILE};
    int64_t inner = 0;
    if (m_pZqapi->ZQOpenResource(path, ZQ_RESOURCE_FILE, 0, 0, 0, &inner) < 0)
        return;
    resource.hInner = inner;
    m_pZqapi->ZQProcessFile(m_hEngine, &resource, 0, parameter);
    m_pZqapi->ZQCloseResource(inner);
}
