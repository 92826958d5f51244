// XML DLP policies: converted by the policy engine library and started as
// the scan option's policy engine.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "api/ExportFrame.h"
#include "api/QxBuildingApi.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "platform/qx_pravix.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/GlobalVar.h"

namespace {

constexpr int kEngineNotStarted = static_cast<int>(0x81D10002);
constexpr int kEnumFileUnreadable = static_cast<int>(0x81D10011);
constexpr int kPolicyRejected = static_cast<int>(0x81D11109);

constexpr const char* kInitFailed =
    "InitPolicyEngine() failed!, kvqx_hf_AddXMLPolicyToScanOption() can not continue.";

// One policy call at a time: the SaaS form's test for a held engine and the
// store after it must not interleave with another add to the same option.
std::mutex g_policyLock;

enum class Takes { Record, Option, Nothing };

// The checks every policy call shares; false when it must return now.
bool Checks(int* pErrorCode, const tagQxData* scanOption, const char* policyXml, Takes takes)
{
    if (!pErrorCode) {
        QX_LOG(QX_LOG_ERROR, "pErrorCode is NULL!");
        return false;
    }
    // The exports skip the frame, so they test the record's kind themselves.
    const bool optionBad = takes != Takes::Nothing && (!scanOption || (takes == Takes::Record &&
                                                                       scanOption->mType != kQxScanOptionTag));
    if (optionBad || !policyXml || !*policyXml) {
        QX_LOG(QX_LOG_ERROR, "Parameter is invalid");
        *pErrorCode = QX_E_INVALID_ARGUMENT;
        return false;
    }
    if (takes == Takes::Record && !scanOption->mpData) {
        QX_LOG(QX_LOG_ERROR, "pScanOption->mpData is NULL");
        *pErrorCode = kEngineNotStarted;
        return false;
    }
    return true;
}

CQxSScanOption* OptionOf(const tagQxData* record)
{
    return static_cast<CQxSScanOption*>(record->mpData);
}

// The replaced engine is released: the option holds one at a time.
void StoreEngine(CQxSScanOption* option, void* engine)
{
    void* old = option->PolicyEngine;
    option->PolicyEngine = engine;
    if (old)
        Pravix::UninitPolicyEngine(old);
}

// The whole file, each piece's text up to its first NUL; false when it
// cannot be opened or read.
bool ReadEnumeration(const std::string& path, std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return false;
    bool ok = true;
    try {
        for (;;) {
            char buffer[4096] = {};
            const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
            if (n == 0)
                break;
            text.append(buffer, std::strlen(buffer));
        }
        // A read error (a folder of that name, say) is no enumeration.
        ok = !std::ferror(file);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    return ok;
}

void AddPlain(int* pErrorCode, CQxSScanOption* option, const char* policyXml)
{
    const char* home = GetOptionString("HomePath", "./", nullptr);
    const std::string path = std::string(home ? home : "./") + "kvpeEnum.xml";
    std::string enumText;
    if (!ReadEnumeration(path, enumText)) {
        QX_LOG(QX_LOG_ERROR, "Failed to read policyEnum file: %s!", path.c_str());
        *pErrorCode = kEnumFileUnreadable;
        return;
    }
    std::string serialized;
    if (Pravix::ConvertXMLPolicyToSerializedPolicy(GetDefaultPolicyText(), enumText, policyXml, serialized) == -1) {
        QX_LOG(QX_LOG_WARNING, "Load DLP policy xml file failed!");
        *pErrorCode = kPolicyRejected;
        return;
    }
    void* engine = Pravix::InitPolicyEngine(serialized, 0);
    if (!engine) {
        QX_LOG(QX_LOG_ERROR, "%s", kInitFailed);
        *pErrorCode = kEngineNotStarted;
        return;
    }
    StoreEngine(option, engine);
}

// The full forms: the engine's record lives for this call only.
void AddFromRecord(int* pErrorCode, CQxSScanOption* option, const char* policyXml,
                   int (*convert)(const std::string&, PravixPolicyRecord&), void* (*start)(PravixPolicyRecord&))
{
    PravixPolicyRecord record;
    if (convert(policyXml, record) == -1) {
        *pErrorCode = kPolicyRejected;
        return;
    }
    void* engine = start(record);
    if (!engine) {
        QX_LOG(QX_LOG_ERROR, "%s", kInitFailed);
        *pErrorCode = kEngineNotStarted;
        return;
    }
    StoreEngine(option, engine);
}

void AddFull4SaaS(int* pErrorCode, CQxSScanOption* option, const char* policyXml)
{
    if (option->PolicyEngine) {
        QX_LOG(QX_LOG_ERROR, "The engine has been initialized");
        *pErrorCode = kEngineNotStarted;
        return;
    }
    AddFromRecord(pErrorCode, option, policyXml, Pravix::ConvertFullXmlPolicyToPolColl4SaaS,
                  Pravix::InitPolicyEngine4SaaS);
}

}  // namespace

void qx_hf_AddXMLPolicy(QxPolicyForm form, int* pErrorCode, tagQxData* scanOption, const char* policyXml)
{
    if (!Checks(pErrorCode, scanOption, policyXml, Takes::Record))
        return;
    qx_Guarded(pErrorCode, [&] {
        std::lock_guard<std::mutex> guard(g_policyLock);
        CQxSScanOption* option = OptionOf(scanOption);
        switch (form) {
        case QxPolicyForm::Plain:
            AddPlain(pErrorCode, option, policyXml);
            break;
        case QxPolicyForm::Full:
            AddFromRecord(pErrorCode, option, policyXml, Pravix::ConvertFullXMLPolicyToSerializedPolicy,
                          Pravix::InitPolicyEngineEx);
            break;
        case QxPolicyForm::Full4SaaS:
            AddFull4SaaS(pErrorCode, option, policyXml);
            break;
        }
    });
}

void kvqx_hf_addCustomizedXmlPolicyToScanOption4SaaS(int* pErrorCode, tagQxData* scanOption, const char* policyXml)
{
    if (!Checks(pErrorCode, scanOption, policyXml, Takes::Option))
        return;
    qx_Guarded(pErrorCode, [&] {
        // Converted and dropped: the scan option is not touched.
        PravixPolicyRecord record;
        if (Pravix::ConvertXmlPolicyToPolColl4SaaS(policyXml, record) == -1)
            QX_LOG(QX_LOG_ERROR, "failed at convert xml policy to collection.");
    });
}

void kvqx_hf_addPredefinedXmlPolicy4SaaS(int* pErrorCode, const char* policyXml)
{
    if (!Checks(pErrorCode, nullptr, policyXml, Takes::Nothing))
        return;
    qx_Guarded(pErrorCode, [&] {
        if (Pravix::UpdatePredefinedPolColl4SaaS(policyXml) == -1)
            *pErrorCode = kPolicyRejected;
    });
}
