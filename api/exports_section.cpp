// Scan sections in the three variants: a u32 handle (plain) or a type 4
// record (4SaaS; _V2 forwards to it).
#include <cstdlib>

#include "api/ExportFrame.h"
#include "int_common/src/qxLog.h"

namespace {

bool IsSection(const tagQxData* record)
{
    return qx_IsTag(record, kQxSectionTag);
}

// Order B: sticky first, then the checks.
bool EnterB(int* pErrorCode, bool argumentsValid)
{
    return qx_Enter(pErrorCode, QxOrder::B, argumentsValid);
}

tagQxData* Prepare(int* pErrorCode, tagQxData* scanOption, QxScanMode mode,
                   const tagQxSGlobalMsgInfo* messageInfo, const char* name)
{
    if (!qx_Enter(pErrorCode, QxOrder::A,
                  qx_IsTag(scanOption, kQxScanOptionTag) && messageInfo &&
                      (mode == QxScanMode_1 || mode == QxScanMode_2)))
        return nullptr;
    qx_NotYet(pErrorCode, name);
    return nullptr;
}

// The close of a section: a release, so it runs whatever the code and a
// negative code on entry stays. The record of a SaaS section is freed
// whatever the close returned.
void Close(int* pErrorCode, void* cell, tagQxData* section, const char* name)
{
    int entry = *pErrorCode;
    int code = entry >= 0 ? entry : 0;
    bool closed = false;
    qx_Guarded(&code, [&] {
        qx_WithOptor(&code, cell, section != nullptr, false, 0, [&](tagSaaSOptor*) {
            closed = true;
            code = qx_NotBuilt(name);
            return 0;
        });
    });
    if (entry >= 0)
        *pErrorCode = code;
    // Without an operator record the state was never reached; the record
    // still names it.
    if (section && closed)
        std::free(section);
}

}  // namespace

QX_EXPORT uint32_t kvqx_hf_prepareScanSection(int* pErrorCode, tagQxData* scanOption,
                                              const tagQxSGlobalMsgInfo* messageInfo)
{
    Prepare(pErrorCode, scanOption, QxScanMode_1, messageInfo, __func__);
    return 0;
}

QX_EXPORT tagQxData* kvqx_hf_prepareScanSection4SaaS(int* pErrorCode, tagQxData* scanOption,
                                                     const tagQxSGlobalMsgInfo* messageInfo)
{
    return Prepare(pErrorCode, scanOption, QxScanMode_1, messageInfo, __func__);
}

QX_EXPORT tagQxData* kvqx_hf_prepareScanSection_V2(int* pErrorCode, tagQxData* scanOption, QxScanMode mode,
                                                   const tagQxSGlobalMsgInfo* messageInfo)
{
    return Prepare(pErrorCode, scanOption, mode, messageInfo, __func__);
}

QX_EXPORT void kvqx_hf_scanContentF(int* pErrorCode, uint32_t handle, signed char isBody,
                                    const tagQxSStr2PairLink* headers, const char* /*path*/, void* /*reserved*/)
{
    if (!EnterB(pErrorCode, headers != nullptr))
        return;
    isBody = qx_Flag(isBody);
    qx_NotYetWithOptor(pErrorCode, __func__, &handle, false, true);
}

QX_EXPORT void kvqx_hf_scanContentF4SaaS(int* pErrorCode, tagQxData* section, signed char isBody,
                                         const tagQxSStr2PairLink* headers, const char* /*path*/,
                                         void* /*reserved*/)
{
    if (!EnterB(pErrorCode, IsSection(section) && headers))
        return;
    isBody = qx_Flag(isBody);
    qx_NotYetWithOptor(pErrorCode, __func__, section, true, true);
}

QX_EXPORT void kvqx_hf_scanContentF_V2(int* pErrorCode, tagQxData* section, signed char isBody,
                                       const tagQxSStr2PairLink* headers, const char* path, void* reserved)
{
    kvqx_hf_scanContentF4SaaS(pErrorCode, section, isBody, headers, path, reserved);
}

QX_EXPORT void kvqx_hf_scanContentM(int* pErrorCode, uint32_t handle, signed char isBody,
                                    const tagQxSStr2PairLink* headers, const char* /*data*/, uint64_t /*size*/,
                                    void* /*reserved*/)
{
    if (!EnterB(pErrorCode, headers != nullptr))
        return;
    isBody = qx_Flag(isBody);
    qx_NotYetWithOptor(pErrorCode, __func__, &handle, false, true);
}

QX_EXPORT void kvqx_hf_scanContentM4SaaS(int* pErrorCode, tagQxData* section, signed char isBody,
                                         const tagQxSStr2PairLink* headers, const char* /*data*/,
                                         uint64_t /*size*/, void* /*reserved*/)
{
    if (!EnterB(pErrorCode, IsSection(section) && headers))
        return;
    isBody = qx_Flag(isBody);
    qx_NotYetWithOptor(pErrorCode, __func__, section, true, true);
}

QX_EXPORT void kvqx_hf_scanContentM_V2(int* pErrorCode, tagQxData* section, signed char isBody,
                                       const tagQxSStr2PairLink* headers, const char* data, uint64_t size,
                                       void* reserved)
{
    kvqx_hf_scanContentM4SaaS(pErrorCode, section, isBody, headers, data, size, reserved);
}

QX_EXPORT void kvqx_hf_closeScanSection(int* pErrorCode, uint32_t handle, int* /*outcomes*/,
                                        uint32_t /*outcomeCount*/, void* /*reserved*/)
{
    if (!pErrorCode)
        return;
    Close(pErrorCode, &handle, nullptr, __func__);
}

QX_EXPORT void kvqx_hf_closeScanSection4SaaS(int* pErrorCode, tagQxData* section, int* /*outcomes*/,
                                             uint32_t /*outcomeCount*/, void* /*reserved*/)
{
    if (!pErrorCode)
        return;
    if (!IsSection(section)) {
        if (*pErrorCode >= 0)
            *pErrorCode = QX_E_INVALID_ARGUMENT;
        return;
    }
    Close(pErrorCode, section, section, __func__);
}

QX_EXPORT void kvqx_hf_closeScanSection_V2(int* pErrorCode, tagQxData* section, int* outcomes,
                                           uint32_t outcomeCount, void* reserved)
{
    kvqx_hf_closeScanSection4SaaS(pErrorCode, section, outcomes, outcomeCount, reserved);
}

QX_EXPORT void kvqx_hf_resetScanSectionResult(int* pErrorCode, uint32_t handle)
{
    if (!qx_Enter(pErrorCode, QxOrder::None, true))
        return;
    qx_NotYetWithOptor(pErrorCode, __func__, &handle, false, false);
}

QX_EXPORT void kvqx_hf_resetScanSectionResult4SaaS(int* pErrorCode, tagQxData* section)
{
    if (!qx_Enter(pErrorCode, QxOrder::None, IsSection(section)))
        return;
    qx_NotYetWithOptor(pErrorCode, __func__, section, true, false);
}

QX_EXPORT void kvqx_hf_resetScanSectionResult_V2(int* pErrorCode, tagQxData* section)
{
    kvqx_hf_resetScanSectionResult4SaaS(pErrorCode, section);
}

QX_EXPORT void kvqx_hf_noMoreItems_V2(int* pErrorCode, tagQxData* section)
{
    if (!EnterB(pErrorCode, IsSection(section)))
        return;
    qx_NotYetWithOptor(pErrorCode, __func__, section, true, false);
}

QX_EXPORT signed char kvqx_hf_queryIfAttachShouldBeScanned(int* pErrorCode, uint32_t handle, uint64_t* neededSize)
{
    if (!EnterB(pErrorCode, neededSize != nullptr))
        return 0;
    qx_NotYetWithOptor(pErrorCode, __func__, &handle, false, false);
    return 0;
}

QX_EXPORT signed char kvqx_hf_queryIfAttachShouldBeScanned4SaaS(int* pErrorCode, tagQxData* section,
                                                                uint64_t* neededSize)
{
    if (!EnterB(pErrorCode, IsSection(section) && neededSize))
        return 0;
    qx_NotYetWithOptor(pErrorCode, __func__, section, true, false);
    return 0;
}

QX_EXPORT signed char kvqx_hf_queryIfAttachShouldBeScanned_V2(int* pErrorCode, tagQxData* section,
                                                              uint64_t* neededSize)
{
    return kvqx_hf_queryIfAttachShouldBeScanned4SaaS(pErrorCode, section, neededSize);
}

QX_EXPORT void kvqx_hf_queryEvents(int* pErrorCode, uint32_t handle, const tagQxSActionInfo*** events,
                                   uint64_t* count, void* /*reserved*/)
{
    if (!EnterB(pErrorCode, events && count))
        return;
    qx_NotYetWithOptor(pErrorCode, __func__, &handle, false, false);
}

QX_EXPORT void kvqx_hf_queryEvents4SaaS(int* pErrorCode, tagQxData* section, const tagQxSActionInfo*** events,
                                        uint64_t* count, void* /*reserved*/)
{
    if (!EnterB(pErrorCode, IsSection(section) && events && count))
        return;
    qx_NotYetWithOptor(pErrorCode, __func__, section, true, false);
}

QX_EXPORT void kvqx_hf_queryEvents_V2(int* pErrorCode, tagQxData* section, const tagQxSActionInfo*** events,
                                      uint64_t* count, void* reserved)
{
    kvqx_hf_queryEvents4SaaS(pErrorCode, section, events, count, reserved);
}

QX_EXPORT void kvqx_hf_queryScanResult(int* pErrorCode, uint32_t handle, const tagQxSPairLink** result,
                                       void* /*reserved*/)
{
    if (!EnterB(pErrorCode, result != nullptr))
        return;
    qx_NotYetWithOptor(pErrorCode, __func__, &handle, false, false);
}

QX_EXPORT void kvqx_hf_queryScanResult4SaaS(int* pErrorCode, tagQxData* section, const tagQxSPairLink** result,
                                            void* /*reserved*/)
{
    if (!EnterB(pErrorCode, IsSection(section) && result))
        return;
    qx_NotYetWithOptor(pErrorCode, __func__, section, true, false);
}

QX_EXPORT void kvqx_hf_queryScanResult_V2(int* pErrorCode, tagQxData* section, const tagQxSPairLink** result,
                                          void* reserved)
{
    kvqx_hf_queryScanResult4SaaS(pErrorCode, section, result, reserved);
}

QX_EXPORT void kvqx_hf_queryOutcome(int* pErrorCode, uint32_t handle, int* outcomes, uint32_t count)
{
    if (!EnterB(pErrorCode, outcomes && static_cast<int32_t>(count) >= 1))
        return;
    qx_NotYetWithOptor(pErrorCode, __func__, &handle, false, false);
}

QX_EXPORT void kvqx_hf_queryOutcome4SaaS(int* pErrorCode, tagQxData* section, int* outcomes, uint32_t count)
{
    if (!EnterB(pErrorCode, IsSection(section) && outcomes && static_cast<int32_t>(count) >= 1))
        return;
    qx_NotYetWithOptor(pErrorCode, __func__, section, true, false);
}

QX_EXPORT void kvqx_hf_queryOutcome_V2(int* pErrorCode, tagQxData* section, int* outcomes, uint32_t count)
{
    kvqx_hf_queryOutcome4SaaS(pErrorCode, section, outcomes, count);
}

QX_EXPORT double* kvqx_hf_queryPerfCounter(int* pErrorCode, uint32_t handle)
{
    if (!qx_Enter(pErrorCode, QxOrder::None, true))
        return nullptr;
    qx_NotYetWithOptor(pErrorCode, __func__, &handle, false, false);
    return nullptr;
}

QX_EXPORT double* kvqx_hf_queryPerfCounter4SaaS(int* pErrorCode, tagQxData* section)
{
    // No section: nothing to ask and nothing to report.
    if (!pErrorCode || !section)
        return nullptr;
    if (!qx_Enter(pErrorCode, QxOrder::None, IsSection(section)))
        return nullptr;
    qx_NotYetWithOptor(pErrorCode, __func__, section, true, false);
    return nullptr;
}

QX_EXPORT double* kvqx_hf_queryPerfCounter_V2(int* pErrorCode, tagQxData* section)
{
    return kvqx_hf_queryPerfCounter4SaaS(pErrorCode, section);
}

QX_EXPORT void kvqx_hf_queryDlpMatchedContent(int* pErrorCode, int /*handle*/, char* buffer)
{
    if (!pErrorCode) {
        QX_LOG(QX_LOG_ERROR, "pErrorCode == NULL in kvqx_hf_queryDlpMatchedContent!");
        return;
    }
    if (!qx_Enter(pErrorCode, QxOrder::A, buffer != nullptr))
        return;
    qx_NotYet(pErrorCode, __func__);
}

QX_EXPORT void kvqx_hf_queryDlpMatchedContent4SaaS(int* pErrorCode, tagQxData* section, char* buffer)
{
    if (!pErrorCode) {
        QX_LOG(QX_LOG_ERROR, "pErrorCode == NULL in kvqx_hf_queryDlpMatchedContent!");
        return;
    }
    if (!qx_Enter(pErrorCode, QxOrder::A, IsSection(section) && buffer))
        return;
    qx_NotYet(pErrorCode, __func__);
}

QX_EXPORT void kvqx_hf_queryDlpMatchedContent_V2(int* pErrorCode, tagQxData* section, char* buffer)
{
    kvqx_hf_queryDlpMatchedContent4SaaS(pErrorCode, section, buffer);
}

QX_EXPORT int kvqx_hf_queryDfaNodeNumber(int* pErrorCode, int /*handle*/)
{
    if (!EnterB(pErrorCode, true))
        return -1;
    qx_NotYet(pErrorCode, __func__);
    return -1;
}
