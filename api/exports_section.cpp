// Scan sections in the three variants: a u32 handle (plain) or a type 4
// record (4SaaS; _V2 forwards to it).
#include <cstdlib>

#include "api/ExportFrame.h"
#include "api/QxSectionApi.h"
#include "int_common/src/LockSentry.h"
#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "settings/GlobalVar.h"
#include "state/ClassifyInfo.h"
#include "state/HandleTable.h"

namespace {

// Each 4SaaS export that takes a section checks it here, except the one for matched content. That
// one compares mType itself, because it answers a record without payload with a code of its own.
bool IsSection(const tagQxData* record)
{
    return qx_IsTag(record, kQxSectionTag);
}

// Order B: sticky first, then the checks.
bool EnterB(int* pErrorCode, bool argumentsValid)
{
    // The caller works out argumentsValid before this call, so its expression runs even when a
    // failure is already stored in the code. Each test in it must therefore cope with null
    // pointers by itself.
    return qx_Enter(pErrorCode, QxOrder::B, argumentsValid);
}

// Serves all three prepare exports; the handle pointer chooses the form of the result. With a
// handle, the engine call gets no place for a record, its number goes to *handle and the return
// value is null. Without one, the record comes back through section and the number is dropped.
tagQxData* Prepare(int* pErrorCode, tagQxData* scanOption, QxScanMode mode,
                   const tagQxSGlobalMsgInfo* messageInfo, uint32_t* handle)
{
    // On a refusal *handle is not written, so a caller that passes one must give it a value first.
    if (!qx_Enter(pErrorCode, QxOrder::A, qx_IsTag(scanOption, kQxScanOptionTag) && messageInfo))
        return nullptr;
    // Starts as null so that a call which ends before a record is made returns null and not an
    // indeterminate pointer.
    tagQxData* section = nullptr;
    qx_Guarded(pErrorCode, [&] {
        // The engine call reports its failure through pErrorCode itself. The value it returns is
        // the handle and must not be stored as a code, unlike the results in WithOptor.
        const uint32_t opened =
            qx_hf_prepareScanSection(pErrorCode, scanOption, messageInfo, mode, handle ? nullptr : &section);
        if (handle)
            *handle = opened;
    });
    return section;
}

// The operator-record frame around an implementation that returns its code.
template <class Work>
void WithOptor(int* pErrorCode, void* cell, bool saas, bool scan, Work&& work)
{
    // cell and saas must change together: the address of a u32 handle goes with false, the section
    // record itself with true. Since cell is a void*, the compiler does not notice a mismatch.
    qx_Guarded(pErrorCode, [&] {
        // scan is true for the file and memory scans alone; the queries and the reset pass false.
        qx_WithOptor(pErrorCode, cell, saas, scan, 0, [&](tagSaaSOptor* optor) {
            *pErrorCode = work(optor);
            // The zero is just the lambda's own result for the frame. The code of the work has
            // been stored by then, so the two must not be mixed up.
            return 0;
        });
    });
}

// The scans: the outputs beyond the code are the export's own and dropped.
int ScanF(tagSaaSOptor* optor, signed char isBody, const tagQxSStr2PairLink* headers, const char* path)
{
    // The engine call writes through these pointers, so they need real storage even though nobody
    // reads the values afterwards. The starting 0 and -1 never leave this function.
    signed char resultFlag = 0;
    int resultValue = -1;
    return qx_hf_qxscancontentf(optor, isBody, headers, path, nullptr, &resultFlag, &resultValue, nullptr);
}

// Works as ScanF does, with a buffer in place of a path. The exports test headers but not data or
// size, so the engine call gets those two exactly as the host gave them.
int ScanM(tagSaaSOptor* optor, signed char isBody, const tagQxSStr2PairLink* headers, const char* data,
          uint64_t size)
{
    signed char resultFlag = 0;
    int resultValue = -1;
    uint64_t resultSize = 0;
    // This call has one output more than the file form: resultSize stands between the null and the
    // flag. The two argument lists are therefore not interchangeable after the content arguments.
    return qx_hf_qxscancontentm(optor, isBody, headers, data, size, nullptr, &resultSize, &resultFlag, &resultValue,
                                nullptr);
}

// Does the work of both attachment queries. The engine call stores its code through pErrorCode and
// its answer through a pointer, so its return value goes to the frame as it is. Using WithOptor
// here would write that return value over the code.
signed char AttachQuery(int* pErrorCode, void* cell, bool saas, uint64_t* neededSize)
{
    // Zero is the answer whenever the engine call is not reached. neededSize is not touched here
    // in that case, so the host must not read it without looking at the code.
    signed char answer = 0;
    qx_Guarded(pErrorCode, [&] {
        qx_WithOptor(pErrorCode, cell, saas, false, 0, [&](tagSaaSOptor* optor) {
            return qx_hf_qxqueryifattachshouldbescanned(pErrorCode, optor, &answer, neededSize);
        });
    });
    return answer;
}

// The close of a section: a release, so it runs whatever the code and a
// negative code on entry stays. The record of a SaaS section is freed
// whatever the close returned.
void Close(int* pErrorCode, void* cell, tagQxData* section, int* outcomes, uint32_t outcomeCount)
{
    // The close works on a code of its own. With -5 on entry, code starts at 0, the close runs,
    // and *pErrorCode is still -5 at the end. With 0 on entry and a close that returns -7,
    // *pErrorCode becomes -7.
    int entry = *pErrorCode;
    int code = entry >= 0 ? entry : 0;
    bool closed = false;
    qx_Guarded(&code, [&] {
        // A non-null section also serves as the saas flag. The plain export passes null, which
        // selects the handle form and rules out the free below.
        qx_WithOptor(&code, cell, section != nullptr, false, 0, [&](tagSaaSOptor* optor) {
            // Set before the engine call, so it records that the section was reached and not that
            // the close succeeded. The free below depends on that difference.
            closed = true;
            code = qx_hf_qxclosemsg(optor, outcomes, outcomeCount, nullptr);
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
    // Zero is what the host gets when Prepare stops before it stores a handle.
    uint32_t handle = 0;
    // The returned record is dropped on purpose: with a handle pointer given, Prepare returns null
    // even on success.
    Prepare(pErrorCode, scanOption, QxScanMode_1, messageInfo, &handle);
    return handle;
}

// The host keeps the returned record and ends it with kvqx_hf_closeScanSection4SaaS or its _V2
// form, which also free it. Null means that no record was made, and the code tells why.
QX_EXPORT tagQxData* kvqx_hf_prepareScanSection4SaaS(int* pErrorCode, tagQxData* scanOption,
                                                     const tagQxSGlobalMsgInfo* messageInfo)
{
    return Prepare(pErrorCode, scanOption, QxScanMode_1, messageInfo, nullptr);
}

// Calls Prepare directly and not the 4SaaS export, because only this variant lets the host choose
// the mode; the other two fix QxScanMode_1. Note that mode comes before messageInfo here but after
// pErrorCode and scanOption in both.
QX_EXPORT tagQxData* kvqx_hf_prepareScanSection_V2(int* pErrorCode, tagQxData* scanOption, QxScanMode mode,
                                                   const tagQxSGlobalMsgInfo* messageInfo)
{
    return Prepare(pErrorCode, scanOption, mode, messageInfo, nullptr);
}

QX_EXPORT void kvqx_hf_scanContentF(int* pErrorCode, uint32_t handle, signed char isBody,
                                    const tagQxSStr2PairLink* headers, const char* path, void* /*reserved*/)
{
    // Only headers is tested here. The handle is just a number at this point and is resolved
    // later, inside the frame.
    if (!EnterB(pErrorCode, headers != nullptr))
        return;
    // Converted before the lambda captures it by reference, so the engine call sees the converted
    // flag and not the host's raw byte.
    isBody = qx_Flag(isBody);
    // The address of a by-value parameter is enough as the cell, because the frame has finished
    // with it before this export returns.
    WithOptor(pErrorCode, &handle, false, true, [&](tagSaaSOptor* optor) { return ScanF(optor, isBody, headers, path); });
}

QX_EXPORT void kvqx_hf_scanContentF4SaaS(int* pErrorCode, tagQxData* section, signed char isBody,
                                         const tagQxSStr2PairLink* headers, const char* path, void* /*reserved*/)
{
    // The tag must be tested before the frame is entered: from there on the section travels as a
    // void* and nothing in this file looks at its type again.
    if (!EnterB(pErrorCode, IsSection(section) && headers))
        return;
    isBody = qx_Flag(isBody);
    WithOptor(pErrorCode, section, true, true, [&](tagSaaSOptor* optor) { return ScanF(optor, isBody, headers, path); });
}

QX_EXPORT void kvqx_hf_scanContentF_V2(int* pErrorCode, tagQxData* section, signed char isBody,
                                       const tagQxSStr2PairLink* headers, const char* path, void* reserved)
{
    // reserved is handed on to keep the signatures alike; the 4SaaS export ignores it.
    kvqx_hf_scanContentF4SaaS(pErrorCode, section, isBody, headers, path, reserved);
}

QX_EXPORT void kvqx_hf_scanContentM(int* pErrorCode, uint32_t handle, signed char isBody,
                                    const tagQxSStr2PairLink* headers, const char* data, uint64_t size,
                                    void* /*reserved*/)
{
    if (!EnterB(pErrorCode, headers != nullptr))
        return;
    isBody = qx_Flag(isBody);
    // data and size are captured by reference and used within this call, so this export keeps no
    // pointer to the host's buffer.
    WithOptor(pErrorCode, &handle, false, true,
              [&](tagSaaSOptor* optor) { return ScanM(optor, isBody, headers, data, size); });
}

QX_EXPORT void kvqx_hf_scanContentM4SaaS(int* pErrorCode, tagQxData* section, signed char isBody,
                                         const tagQxSStr2PairLink* headers, const char* data, uint64_t size,
                                         void* /*reserved*/)
{
    if (!EnterB(pErrorCode, IsSection(section) && headers))
        return;
    isBody = qx_Flag(isBody);
    WithOptor(pErrorCode, section, true, true,
              [&](tagSaaSOptor* optor) { return ScanM(optor, isBody, headers, data, size); });
}

QX_EXPORT void kvqx_hf_scanContentM_V2(int* pErrorCode, tagQxData* section, signed char isBody,
                                       const tagQxSStr2PairLink* headers, const char* data, uint64_t size,
                                       void* reserved)
{
    kvqx_hf_scanContentM4SaaS(pErrorCode, section, isBody, headers, data, size, reserved);
}

QX_EXPORT void kvqx_hf_closeScanSection(int* pErrorCode, uint32_t handle, int* outcomes, uint32_t outcomeCount,
                                        void* /*reserved*/)
{
    // qx_Enter is left out because a failure code on entry must not stop a release. Only a null
    // pointer ends the call, since Close reads *pErrorCode as its first step.
    if (!pErrorCode)
        return;
    Close(pErrorCode, &handle, nullptr, outcomes, outcomeCount);
}

// After a close that reached the section, the record has been freed and the host must not pass it
// to any export again. It is released with std::free, so it has to come from the malloc family.
QX_EXPORT void kvqx_hf_closeScanSection4SaaS(int* pErrorCode, tagQxData* section, int* outcomes,
                                             uint32_t outcomeCount, void* /*reserved*/)
{
    if (!pErrorCode)
        return;
    // A record with another tag is neither closed nor freed. The argument error gives way to an
    // earlier failure, as in Close: -3 on entry stays -3, while 0 becomes QX_E_INVALID_ARGUMENT.
    if (!IsSection(section)) {
        if (*pErrorCode >= 0)
            *pErrorCode = QX_E_INVALID_ARGUMENT;
        return;
    }
    // The section is passed twice: first as the cell that leads to the state, then as the record
    // to free.
    Close(pErrorCode, section, section, outcomes, outcomeCount);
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
    // The engine function itself is the work: it takes the operator record and returns the code
    // that WithOptor stores.
    WithOptor(pErrorCode, &handle, false, false, qx_hf_resetScanSectionResult);
}

QX_EXPORT void kvqx_hf_resetScanSectionResult4SaaS(int* pErrorCode, tagQxData* section)
{
    if (!qx_Enter(pErrorCode, QxOrder::None, IsSection(section)))
        return;
    WithOptor(pErrorCode, section, true, false, qx_hf_resetScanSectionResult);
}

QX_EXPORT void kvqx_hf_resetScanSectionResult_V2(int* pErrorCode, tagQxData* section)
{
    kvqx_hf_resetScanSectionResult4SaaS(pErrorCode, section);
}

QX_EXPORT void kvqx_hf_noMoreItems_V2(int* pErrorCode, tagQxData* section)
{
    if (!EnterB(pErrorCode, IsSection(section)))
        return;
    // Written out instead of using WithOptor, because this engine call stores its code through
    // pErrorCode and hands back none that could be assigned.
    qx_Guarded(pErrorCode, [&] {
        qx_WithOptor(pErrorCode, section, true, false, 0, [&](tagSaaSOptor* optor) {
            qx_hf_noMoreItems_V2(pErrorCode, optor);
            return 0;
        });
    });
}

// A return of 0 can mean that the attachment need not be scanned or that the query failed, so the
// host has to read the code as well.
QX_EXPORT signed char kvqx_hf_queryIfAttachShouldBeScanned(int* pErrorCode, uint32_t handle, uint64_t* neededSize)
{
    if (!EnterB(pErrorCode, neededSize != nullptr))
        return 0;
    return AttachQuery(pErrorCode, &handle, false, neededSize);
}

QX_EXPORT signed char kvqx_hf_queryIfAttachShouldBeScanned4SaaS(int* pErrorCode, tagQxData* section,
                                                                uint64_t* neededSize)
{
    if (!EnterB(pErrorCode, IsSection(section) && neededSize))
        return 0;
    return AttachQuery(pErrorCode, section, true, neededSize);
}

QX_EXPORT signed char kvqx_hf_queryIfAttachShouldBeScanned_V2(int* pErrorCode, tagQxData* section,
                                                              uint64_t* neededSize)
{
    return kvqx_hf_queryIfAttachShouldBeScanned4SaaS(pErrorCode, section, neededSize);
}

QX_EXPORT void kvqx_hf_queryEvents(int* pErrorCode, uint32_t handle, const tagQxSActionInfo*** events,
                                   uint64_t* count, void* /*reserved*/)
{
    // Both outputs are required together, as the array is of no use without its length.
    if (!EnterB(pErrorCode, events && count))
        return;
    WithOptor(pErrorCode, &handle, false, false,
              [&](tagSaaSOptor* optor) { return qx_hf_qxqueryevents(optor, events, count, nullptr); });
}

QX_EXPORT void kvqx_hf_queryEvents4SaaS(int* pErrorCode, tagQxData* section, const tagQxSActionInfo*** events,
                                        uint64_t* count, void* /*reserved*/)
{
    if (!EnterB(pErrorCode, IsSection(section) && events && count))
        return;
    WithOptor(pErrorCode, section, true, false,
              [&](tagSaaSOptor* optor) { return qx_hf_qxqueryevents(optor, events, count, nullptr); });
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
    WithOptor(pErrorCode, &handle, false, false,
              [&](tagSaaSOptor* optor) { return qx_hf_qxqueryscanresult(optor, result, nullptr); });
}

QX_EXPORT void kvqx_hf_queryScanResult4SaaS(int* pErrorCode, tagQxData* section, const tagQxSPairLink** result,
                                            void* /*reserved*/)
{
    if (!EnterB(pErrorCode, IsSection(section) && result))
        return;
    WithOptor(pErrorCode, section, true, false,
              [&](tagSaaSOptor* optor) { return qx_hf_qxqueryscanresult(optor, result, nullptr); });
}

QX_EXPORT void kvqx_hf_queryScanResult_V2(int* pErrorCode, tagQxData* section, const tagQxSPairLink** result,
                                          void* reserved)
{
    kvqx_hf_queryScanResult4SaaS(pErrorCode, section, result, reserved);
}

QX_EXPORT void kvqx_hf_queryOutcome(int* pErrorCode, uint32_t handle, int* outcomes, uint32_t count)
{
    // The unsigned count is tested as a signed number. 0 is refused, and so is 0x80000000, which
    // turns into -2147483648; 2147483647 is the largest count that passes. The cast to int below
    // therefore always gives a positive number.
    if (!EnterB(pErrorCode, outcomes && static_cast<int32_t>(count) >= 1))
        return;
    WithOptor(pErrorCode, &handle, false, false, [&](tagSaaSOptor* optor) {
        return qx_hf_queryOutcome(optor, outcomes, static_cast<int>(count));
    });
}

QX_EXPORT void kvqx_hf_queryOutcome4SaaS(int* pErrorCode, tagQxData* section, int* outcomes, uint32_t count)
{
    // The same signed bound as in the plain form, so the cast below cannot turn negative here
    // either.
    if (!EnterB(pErrorCode, IsSection(section) && outcomes && static_cast<int32_t>(count) >= 1))
        return;
    WithOptor(pErrorCode, section, true, false, [&](tagSaaSOptor* optor) {
        return qx_hf_queryOutcome(optor, outcomes, static_cast<int>(count));
    });
}

QX_EXPORT void kvqx_hf_queryOutcome_V2(int* pErrorCode, tagQxData* section, int* outcomes, uint32_t count)
{
    kvqx_hf_queryOutcome4SaaS(pErrorCode, section, outcomes, count);
}

QX_EXPORT double* kvqx_hf_queryPerfCounter(int* pErrorCode, uint32_t handle)
{
    if (!qx_Enter(pErrorCode, QxOrder::None, true))
        return nullptr;
    // Null until the engine call fills it, so a successful call that stores nothing also returns
    // null.
    void* counters = nullptr;
    WithOptor(pErrorCode, &handle, false, false,
              [&](tagSaaSOptor* optor) { return qx_hf_queryPerfCounter(optor, &counters); });
    // Only exactly QX_OK gives the pointer out. Any other code returns null, even if the engine
    // call has already filled counters.
    return *pErrorCode == QX_OK ? static_cast<double*>(counters) : nullptr;
}

QX_EXPORT double* kvqx_hf_queryPerfCounter4SaaS(int* pErrorCode, tagQxData* section)
{
    // No section: nothing to ask and nothing to report.
    if (!pErrorCode || !section)
        return nullptr;
    // A null section has returned silently by now; a record with the wrong tag still goes through
    // qx_Enter as an invalid argument.
    if (!qx_Enter(pErrorCode, QxOrder::None, IsSection(section)))
        return nullptr;
    void* counters = nullptr;
    WithOptor(pErrorCode, section, true, false,
              [&](tagSaaSOptor* optor) { return qx_hf_queryPerfCounter(optor, &counters); });
    return *pErrorCode == QX_OK ? static_cast<double*>(counters) : nullptr;
}

QX_EXPORT double* kvqx_hf_queryPerfCounter_V2(int* pErrorCode, tagQxData* section)
{
    return kvqx_hf_queryPerfCounter4SaaS(pErrorCode, section);
}

QX_EXPORT void kvqx_hf_queryDlpMatchedContent(int* pErrorCode, int handle, char* buffer)
{
    // With no place to store a code, the log is the only way to report this mistake.
    if (!pErrorCode) {
        QX_LOG(QX_LOG_ERROR, "pErrorCode == NULL in kvqx_hf_queryDlpMatchedContent!");
        return;
    }
    if (!qx_Enter(pErrorCode, QxOrder::A, buffer != nullptr))
        return;
    qx_Guarded(pErrorCode, [&] {
        CClassifyInfo* state = nullptr;
        {
            QX_LOCK_SENTRY(lock, QxESync_RwLock, 0, QxELockAct_AcquireShared);
            HandleTable* table = GetHandleTable();
            // A missing table and an unknown handle get different codes, so the host can tell a
            // library that has not been started from a wrong number.
            if (!table) {
                *pErrorCode = QX_E_NOT_INITIALISED;
                return;
            }
            // This export takes the handle as a signed int, while the table is searched by u32: -1
            // is looked up as 4294967295.
            state = table->Find(static_cast<uint32_t>(handle));
        }
        *pErrorCode = state ? qx_CopyMatchedContent(state, buffer) : QX_E_HANDLE_NOT_FOUND;
    });
}

QX_EXPORT void kvqx_hf_queryDlpMatchedContent4SaaS(int* pErrorCode, tagQxData* section, char* buffer)
{
    if (!pErrorCode) {
        QX_LOG(QX_LOG_ERROR, "pErrorCode == NULL in kvqx_hf_queryDlpMatchedContent!");
        return;
    }
    // A section record without payload is the host's to report: 0x81D1000B.
    if (!qx_Enter(pErrorCode, QxOrder::A, section && section->mType == kQxSectionTag && buffer))
        return;
    // Tested after the entry checks, so a wrong tag or a missing buffer is reported before a
    // missing payload.
    if (!section->mpData) {
        *pErrorCode = QX_E_HANDLE_NOT_FOUND;
        return;
    }
    // The record carries its state in mpData, so this form needs neither the handle table nor its
    // lock. The cast relies on the tag test above.
    qx_Guarded(pErrorCode,
               [&] { *pErrorCode = qx_CopyMatchedContent(static_cast<const CClassifyInfo*>(section->mpData), buffer); });
}

QX_EXPORT void kvqx_hf_queryDlpMatchedContent_V2(int* pErrorCode, tagQxData* section, char* buffer)
{
    kvqx_hf_queryDlpMatchedContent4SaaS(pErrorCode, section, buffer);
}

QX_EXPORT int kvqx_hf_queryDfaNodeNumber(int* pErrorCode, int handle)
{
    if (!EnterB(pErrorCode, true))
        return -1;
    // The -1 given to the guard is the same value that a refused entry returns, so the host sees
    // one number for both cases.
    return qx_Guarded(pErrorCode, -1, [&] { return qx_hf_queryDfaNodeNumber(pErrorCode, handle); });
}
