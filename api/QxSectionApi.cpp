/*
 * Opens, scans, queries, resets and closes scan sections for the host. A section's state is a
 * CClassifyInfo, reached in one of two ways: a number looked up in the shared handle table, or a
 * record that points straight at the state, which the bIsSaaS flag of the tagSaaSOptor tells
 * apart. qx_hf_prepareScanSection must come first; scans then go through the filter dispatcher,
 * while queries and the reset work on the state itself. Table lookups need the shared lock and
 * opening or closing a handle the exclusive one. A CQxError is caught in each entry point that can
 * meet one and turned into its code.
 */
#include "api/QxSectionApi.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dispatch/FilterDispatcher.h"
#include "dispatch/SaaSOptor.h"
#include "engine/QxCoreAlloc.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "int_common/src/LockSentry.h"
#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/GlobalVar.h"
#include "state/ClassifyInfo.h"
#include "state/HandleTable.h"

namespace {

// Zero means no failure is planned. The next _qx_fs_qxassignsetting that gets as far as this test
// takes the code and clears it.
std::atomic<int> g_assignFailure{0};

// A null record and a record without a payload both give null, so callers need just one test.
CQxSScanOption* OptionOf(const tagQxData* record)
{
    return record ? static_cast<CQxSScanOption*>(record->mpData) : nullptr;
}

void DestroyState(CClassifyInfo* state)
{
    delete state;
}

// Valid only while bIsSaaS is not set. On the other path the same field leads to a tagQxData
// record, and reading a number there would give part of that record.
uint32_t PlainHandle(const tagSaaSOptor* optor)
{
    return *static_cast<const uint32_t*>(*optor->ppHandle);
}

// The common resolution of the queries and the reset, after the caller's
// entry line: the plain path looks the handle up under the shared lock.
int Resolve(const tagSaaSOptor* optor, CClassifyInfo** state)
{
    *state = nullptr;
    // Stays null on the SaaS path, which needs no table because its handle already leads to the
    // state. That path therefore works without a handle table having been set up.
    HandleTable* table = nullptr;
    if (!optor->bIsSaaS) {
        QX_LOG(QX_LOG_TRACE, "  qx_handle [%d]", static_cast<int>(PlainHandle(optor)));
        table = GetHandleTable();
        if (!table)
            return QX_E_NOT_INITIALISED;
    }
    *state = ResolveSaaSOptor(optor, table);
    // Callers test for a code below zero and use the state only after that, so it is not null
    // whenever they go on.
    return *state ? QX_OK : QX_E_HANDLE_NOT_FOUND;
}

// The step of the one-time compile that failed, as its log line names it.
const char* StepName(CQxSScanOption::PrepareStep step)
{
    // There is no default branch, so a compiler can warn when a new step is added without a name
    // here. None gives null, and the caller then writes no log line.
    switch (step) {
    case CQxSScanOption::PrepareStep::Separators: return "BuildSortedSeperator";
    case CQxSScanOption::PrepareStep::Compile: return "InitQxScanOption";
    case CQxSScanOption::PrepareStep::ExportedFields: return "InitializeExportedFieldVect";
    case CQxSScanOption::PrepareStep::ScanFlag: return "InitializeScanFlag";
    case CQxSScanOption::PrepareStep::None: break;
    }
    return nullptr;
}

// Turns a caught error into the return value of an entry point and logs it on the way.
int Logged(const CQxError& e)
{
    QX_LOG_QXERROR(e);
    return e.GetErrorCode();
}

}  // namespace

// Lets a test reach the path in qx_hf_prepareScanSection that closes a handle again, which needs
// an open that works followed by an assignment that fails.
void qx_SetAssignFailForTest(int code)
{
    g_assignFailure.store(code, std::memory_order_relaxed);
}

// With section given, the state comes back in a new type 4 record and the return value is 0.
// Without it, the state goes into the handle table and the return value is its handle. As 0 is
// also returned on failure, a caller that passes section has to look at pErrorCode.
uint32_t qx_hf_prepareScanSection(int* pErrorCode, tagQxData* scanOption, const tagQxSGlobalMsgInfo* messageInfo,
                                  QxScanMode mode, tagQxData** section)
{
    QX_LOG(QX_LOG_TRACE, "<<<qx_hf_prepareScanSection>>>");
    try {
        CQxSScanOption* option = OptionOf(scanOption);
        if (!option) {
            *pErrorCode = QX_E_NO_SUCH_OPTION;
            QX_LOG(QX_LOG_ERROR, "<<<qx_hf_prepareScanSection>>> [out] ErrorCode=%x",
                   static_cast<unsigned>(*pErrorCode));
            return 0;
        }
        CQxSScanOption::PrepareStep failed = CQxSScanOption::PrepareStep::None;
        // Runs before anything is opened, so a failure here has nothing to undo. The failed step
        // is used for the log line alone, while the code goes to the host unchanged.
        const int32_t prepared = option->Prepare(&failed);
        if (prepared != QX_OK) {
            *pErrorCode = prepared;
            if (const char* step = StepName(failed))
                QX_LOG(QX_LOG_ERROR, "<<<qx_hf_prepareScanSection>>>, %s() failed. [out] ErrorCode=%x", step,
                       static_cast<unsigned>(prepared));
            return 0;
        }
        // The number of filters in the option becomes the number of slots in the state.
        const int sectionCount = static_cast<int>(option->m_vecFilterOption.GetCount());
        if (section) {
            // Starts as null because _qx_hf_qxopenmsg writes it only on success. Destroying it
            // after a failure is then a delete of null, which does nothing.
            CClassifyInfo* state = nullptr;
            *pErrorCode = _qx_hf_qxopenmsg(messageInfo, sectionCount, scanOption, nullptr, mode, &state);
            if (*pErrorCode < 0) {
                DestroyState(state);
                return 0;
            }
            // The state is at hand here, so the summary is assigned directly; the handle path has
            // to find the state first and goes through _qx_fs_qxassignsetting.
            state->AssignScanSummary(*option);
            auto* record = static_cast<tagQxData*>(qx_core_Calloc(1, sizeof(tagQxData)));
            // No record means nobody else could ever reach the state, so it has to be destroyed
            // here.
            if (!record) {
                DestroyState(state);
                *pErrorCode = QX_E_NO_MEMORY;
                return 0;
            }
            // The SaaS branch of qx_hf_qxclosemsg reads the state back from mpData.
            record->mType = 4;
            record->mpData = state;
            *section = record;
            return 0;
        }
        uint32_t handle = 0;
        *pErrorCode = _qx_hf_qxopenmsg(messageInfo, sectionCount, scanOption, &handle, mode, nullptr);
        if (*pErrorCode < 0)
            return 0;
        *pErrorCode = _qx_fs_qxassignsetting(handle, scanOption);
        if (*pErrorCode < 0) {
            // A handle without its summary would scan wrongly: closed again.
            QX_LOCK_SENTRY(lock, QxESync_RwLock, 0, QxELockAct_AcquireExclusive);
            // The shared lock of the assignment has been released by now, so taking the exclusive
            // one does not wait on this same thread. No outcomes are asked for, since nothing was
            // scanned.
            if (HandleTable* table = GetHandleTable())
                table->Close(handle, nullptr, 0);
            return 0;
        }
        QX_LOG(QX_LOG_OUTPUT, "<<<qx_hf_prepareScanSection>>> [out] hHandle=%u", handle);
        return handle;
    } catch (const CQxError& e) {
        *pErrorCode = e.GetErrorCode();
        return 0;
    }
}

// A non-null state selects the record form and leaves the handle table alone. Otherwise the new
// handle is written to handle, which then must not be null.
int _qx_hf_qxopenmsg(const tagQxSGlobalMsgInfo* messageInfo, int sectionCount, tagQxData* scanOption,
                     uint32_t* handle, QxScanMode mode, CClassifyInfo** state)
{
    QX_LOG(QX_LOG_TRACE, "<<<_qx_hf_qxopenmsg>>>> [qx_hf_prepareScanSection]");
    QX_LOG(QX_LOG_TRACE, "  message information:");
    QX_LOG(QX_LOG_TRACE, "  {");
    QX_LOG(QX_LOG_TRACE, "    message size [%u]", messageInfo ? messageInfo->MessageSize : 0u);
    QX_LOG(QX_LOG_TRACE, "    attachment number [%u]", messageInfo ? messageInfo->AttachmentCount : 0u);
    QX_LOG(QX_LOG_TRACE, "  }");
    try {
        if (!scanOption)
            return QX_E_INVALID_ARGUMENT;
        // A mode other than the two known ones is refused before a scan section exists, so that
        // return has nothing to free.
        uint8_t scanMode2 = 0;
        if (mode == QxScanMode_2)
            scanMode2 = 1;
        else if (mode != QxScanMode_1)
            return QX_E_INVALID_ARGUMENT;
        CQxSScanOption* option = OptionOf(scanOption);
        if (!option)
            return QX_E_INVALID_ARGUMENT;
        // Until the scan section is handed to a state or to the table, each failure return below
        // has to free it.
        QxScanSection* scanSection = createScanSection(option->m_pQxScanOption);
        if (!scanSection)
            return QX_E_NO_SUCH_OPTION;
        // Clamped before the cast, as a count of -1 would otherwise turn into 4294967295 slots.
        const uint32_t slots = static_cast<uint32_t>(std::max(sectionCount, 0));
        if (state) {
            // The local shared_ptr keeps this set of settings alive until the large message flag
            // has been worked out, even if the global ones are replaced meanwhile.
            const std::shared_ptr<const tagQxSGlobalSettingInfo> settings = GetGlobalSettingInfo();
            if (!settings) {
                freeScanSection(scanSection);
                return QX_E_NOT_STARTED;
            }
            CClassifyInfo* info = new CClassifyInfo(messageInfo, slots, option, scanSection);
            if (!info) {
                freeScanSection(scanSection);
                return QX_E_NO_MEMORY;
            }
            info->SetLargeMessageFlag(*settings);
            info->m_bScanMode2 = scanMode2;
            *state = info;
        } else {
            // Exclusive because Open adds an entry. The table pointer is fetched under the same
            // lock, so it is tested and used in one piece.
            QX_LOCK_SENTRY(lock, QxESync_RwLock, 0, QxELockAct_AcquireExclusive);
            HandleTable* table = GetHandleTable();
            if (!table) {
                freeScanSection(scanSection);
                return QX_E_NOT_INITIALISED;
            }
            if (!table->Open(*handle, messageInfo, slots, option, scanSection))
                return QX_E_HANDLE_TABLE;
        }
        // Only the handle form has a number to log; the record form passes null.
        if (handle) {
            QX_LOG(QX_LOG_OUTPUT, "  handle:");
            QX_LOG(QX_LOG_OUTPUT, "    %016x", *handle);
        }
        return QX_OK;
    } catch (const CQxError& e) {
        return Logged(e);
    }
}

// Finds the state of an open handle and gives it the option's scan summary.
// qx_hf_prepareScanSection closes the handle again when this returns a negative code.
int _qx_fs_qxassignsetting(uint32_t handle, tagQxData* scanOption)
{
    QX_LOG(QX_LOG_TRACE, "<<<_qx_fs_qxassignsetting>>>");
    try {
        CQxSScanOption* option = OptionOf(scanOption);
        if (!option)
            return QX_E_INVALID_ARGUMENT;
        // exchange reads and clears in one step, so a planned failure strikes one call and not the
        // ones after it.
        if (const int failure = g_assignFailure.exchange(0, std::memory_order_relaxed))
            return failure;
        CClassifyInfo* state = nullptr;
        {
            // The lock covers the lookup only and is gone when the summary is assigned. The handle
            // must therefore stay open until this call returns.
            QX_LOCK_SENTRY(lock, QxESync_RwLock, 0, QxELockAct_AcquireShared);
            HandleTable* table = GetHandleTable();
            // A missing dispatcher counts as not initialised too, although it is not used here: a
            // handle without it could not be scanned.
            if (!table || !GetFilterDispatcher())
                return QX_E_NOT_INITIALISED;
            state = table->Find(handle);
        }
        if (!state)
            return QX_E_HANDLE_NOT_FOUND;
        state->AssignScanSummary(*option);
        return QX_OK;
    } catch (const CQxError& e) {
        return Logged(e);
    }
}

// Ends a section and can hand out its outcomes on the way. For a plain handle the table does both
// under the exclusive lock; on the SaaS path the state is reached through the record and destroyed
// here, so that handle must not be used for another call.
int qx_hf_qxclosemsg(tagSaaSOptor* optor, int* outcomes, uint32_t outcomeCount, void*)
{
    try {
        bool found = false;
        if (!optor->bIsSaaS) {
            const uint32_t handle = PlainHandle(optor);
            QX_LOG(QX_LOG_TRACE,
                   "<<<qx_hf_qxclosemsg>>> [kvqx_hf_closeScanSection] qx_handle [%d], num of outcomes [%u]",
                   static_cast<int>(handle), outcomeCount);
            QX_LOCK_SENTRY(lock, QxESync_RwLock, 0, QxELockAct_AcquireExclusive);
            HandleTable* table = GetHandleTable();
            if (!table)
                return QX_E_NOT_INITIALISED;
            found = table->Close(handle, outcomes, outcomeCount);
        } else {
            auto* state = static_cast<CClassifyInfo*>(static_cast<tagQxData*>(*optor->ppHandle)->mpData);
            // The copy has to come before the state is destroyed, as the outcomes live in it. A
            // null buffer or a count of 0 skips the copy but still closes.
            if (outcomes && outcomeCount != 0)
                state->CopyOutcomes(outcomes, outcomeCount);
            DestroyState(state);
            found = true;
        }
        if (!outcomes || outcomeCount == 0) {
            QX_LOG(QX_LOG_OUTPUT, "peOutcomeBuffer or uiNumOfOutcome equals NULL, doesn't dump content.");
        } else {
            QX_LOG(QX_LOG_OUTPUT, "outcome data:");
            // The size is in bytes: with a 4-byte int, 3 outcomes dump 12 bytes.
            QX_HEXDUMP(QX_LOG_DETAIL, outcomes, sizeof(int) * outcomeCount);
        }
        return found ? QX_OK : QX_E_HANDLE_NOT_FOUND;
    } catch (const CQxError& e) {
        return Logged(e);
    }
}

// Clears the results but keeps the section open under the same handle.
int qx_hf_resetScanSectionResult(tagSaaSOptor* optor)
{
    try {
        if (!optor->bIsSaaS)
            QX_LOG(QX_LOG_TRACE, "<<<qx_hf_resetScanSectionResult>>>");
        CClassifyInfo* state = nullptr;
        if (const int code = Resolve(optor, &state); code < 0)
            return code;
        // Tested before the first slot is reset, so a state without a scan section is refused
        // whole and not left half cleared.
        if (!state->pScanSection)
            return QX_E_NO_SECTION_STATE;
        for (int32_t i = 0; i < state->m_iSlotCount; ++i)
            state->m_pSlots[i].Reset();
        // The slots hold one part of the results and the scan section the other; both must be
        // cleared, or old results would mix with the next scan.
        resetScanResults(state->pScanSection);
        return QX_OK;
    } catch (const CQxError& e) {
        return Logged(e);
    }
}

// The count is set to 0 only once the state is found. After an earlier error it keeps the caller's
// value, so the code must be checked first.
int qx_hf_qxqueryevents(tagSaaSOptor* optor, const tagQxSActionInfo*** events, uint64_t* count, void*)
{
    try {
        if (!optor->bIsSaaS)
            QX_LOG(QX_LOG_TRACE, "<<<qxQueryEvents:");
        CClassifyInfo* state = nullptr;
        if (const int code = Resolve(optor, &state); code < 0)
            return code;
        *count = 0;
        return state->QueryEvents(events, count) ? QX_OK : QX_E_NO_SECTION_STATE;
    } catch (const CQxError& e) {
        return Logged(e);
    }
}

// A state that was found but cannot answer gives QX_E_NO_SECTION_STATE, which keeps it apart from
// an unknown handle.
int qx_hf_qxqueryscanresult(tagSaaSOptor* optor, const tagQxSPairLink** result, void*)
{
    try {
        if (!optor->bIsSaaS)
            QX_LOG(QX_LOG_TRACE, "<<<qxQueryScanResult>>>");
        CClassifyInfo* state = nullptr;
        if (const int code = Resolve(optor, &state); code < 0)
            return code;
        return state->QueryScanResult(result) ? QX_OK : QX_E_NO_SECTION_STATE;
    } catch (const CQxError& e) {
        return Logged(e);
    }
}

// The count is cast to unsigned for the copy, so it must not be negative, and outcomes needs room
// for that many ints.
int qx_hf_queryOutcome(tagSaaSOptor* optor, int* outcomes, const int count)
{
    try {
        if (!optor->bIsSaaS)
            QX_LOG(QX_LOG_TRACE, "<<<qx_hf_queryOutcome>>>");
        CClassifyInfo* state = nullptr;
        if (const int code = Resolve(optor, &state); code < 0)
            return code;
        if (!state->m_pScanOption)
            return QX_E_NO_SECTION_STATE;
        state->CopyOutcomes(outcomes, static_cast<uint32_t>(count));
        return QX_OK;
    } catch (const CQxError& e) {
        return Logged(e);
    }
}

// Unlike the other queries it tests its own pointers, since it would otherwise read optor for the
// log line at once.
int qx_hf_queryPerfCounter(tagSaaSOptor* optor, void** counters)
{
    try {
        if (!optor || !counters)
            return QX_E_INVALID_ARGUMENT;
        if (!optor->bIsSaaS)
            QX_LOG(QX_LOG_TRACE, "<<<qx_hf_queryPerfCounter>>>");
        CClassifyInfo* state = nullptr;
        if (const int code = Resolve(optor, &state); code < 0)
            return code;
        // The counters belong to the scan section, so without one there is nothing to point at.
        // The host receives an address and not a copy of the numbers.
        if (!state->pScanSection)
            return QX_E_NO_SECTION_STATE;
        *counters = state->pScanSection->dPerformance;
        return QX_OK;
    } catch (const CQxError& e) {
        return Logged(e);
    }
}

// Takes the plain handle number and not a tagSaaSOptor, so it searches the table itself instead of
// going through Resolve. A failure gives -1 and puts the reason in pErrorCode.
int qx_hf_queryDfaNodeNumber(int* pErrorCode, int handle)
{
    QX_LOG(QX_LOG_TRACE, "<<<qx_hf_queryDfaNodeNumber>>>");
    QX_LOG(QX_LOG_TRACE, "  qx_handle [%d]", handle);
    try {
        // Held throughout: the lookup below must not take it a second time.
        QX_LOCK_SENTRY(lock, QxESync_RwLock, 0, QxELockAct_AcquireShared);
        // The tests form a chain in which each one relies on the one before: table, then state,
        // then option, then build status. The first that fails sets the code, and the later ones
        // are not evaluated.
        int code = QX_OK;
        CClassifyInfo* state = nullptr;
        HandleTable* table = GetHandleTable();
        if (!table)
            code = QX_E_NOT_INITIALISED;
        else if (!(state = table->Find(static_cast<uint32_t>(handle))))
            code = QX_E_HANDLE_NOT_FOUND;
        else if (!state->m_pScanOption)
            code = QX_E_NO_SECTION_STATE;
        else if (state->m_pScanOption->m_DfaOption.m_DfaBuildStatus == QX_DFA_FROM_CACHE)
            code = QX_E_DFA_BUILD_FAILED;
        if (code != QX_OK) {
            *pErrorCode = code;
            QX_LOG(QX_LOG_ERROR, "<<<qx_hf_queryDfaNodeNumber>>> [out] ErrorCode=%x", static_cast<unsigned>(code));
            return -1;
        }
        // Read while the shared lock is still held, so the handle cannot be closed between the
        // lookup and this line.
        const int nodes = state->m_pScanOption->m_DfaOption.m_iDFAnodeNum;
        QX_LOG(QX_LOG_DETAIL, "<<qx_hf_queryDfaNodeNumber>> The largest DFA node number [%d]", nodes);
        return nodes;
    } catch (const CQxError& e) {
        *pErrorCode = Logged(e);
        return -1;
    }
}

// Fills exactly n + 1 bytes of buffer, where n is the option's present value, so the host must
// provide that many. With an option of 100, a capacity of 50 and a text of 30 characters, readable
// is 50, 30 bytes are copied and the other 71 are zeroed.
int qx_CopyMatchedContent(const CClassifyInfo* state, char* buffer)
{
    // The host sized its buffer by the option as it is now; the state's
    // buffer was sized at creation: read no more than both allow.
    const int option = GetOptionInt("DLP_MaxForensicDataSize", 100,
                                    state->pScanSection ? state->pScanSection->pScanOption : nullptr);
    // A negative option counts as 0; the host then gets a single NUL.
    const size_t n = static_cast<size_t>(std::max(option, 0));
    const size_t readable = std::min<size_t>(n, state->m_uiForensicCapacity);
    size_t length = 0;
    if (state->m_pForensicBuffer) {
        // strnlen stops at readable, so the state's buffer need not hold a NUL within that range.
        length = strnlen(state->m_pForensicBuffer, readable);
        std::memcpy(buffer, state->m_pForensicBuffer, length);
    }
    // The extra byte guarantees a closing NUL even when the text fills all n characters. Clearing
    // the rest also removes what the host had there before.
    std::memset(buffer + length, 0, n - length + 1);
    return QX_OK;
}

// Has no return value, so the dispatcher's code and a caught error both go to pErrorCode. A null
// optor is reported as a handle that was not found.
void qx_hf_noMoreItems_V2(int* pErrorCode, tagSaaSOptor* optor)
{
    try {
        if (!optor) {
            *pErrorCode = QX_E_HANDLE_NOT_FOUND;
            return;
        }
        CFilterDispatcher* dispatcher = GetFilterDispatcher();
        if (!dispatcher) {
            *pErrorCode = QX_E_NOT_INITIALISED;
            return;
        }
        *pErrorCode = dispatcher->NoMoreItems(optor);
    } catch (const CQxError& e) {
        *pErrorCode = Logged(e);
    }
}

// Logs the request and passes the file on to the dispatcher, whose code is returned as it is. path
// may be null as far as the log is concerned, which prints a substitute for it.
int qx_hf_qxscancontentf(tagSaaSOptor* optor, signed char isBody, const tagQxSStr2PairLink* headers,
                         const char* path, const char* extraText, signed char* resultFlag, int* resultValue, void*)
{
    try {
        if (!optor)
            return QX_E_HANDLE_NOT_FOUND;
        if (!optor->bIsSaaS) {
            QX_LOG(QX_LOG_TRACE, "<<<qxScanContentF>>> qx_handle [%d]", static_cast<int>(PlainHandle(optor)));
            QX_LOG(QX_LOG_TRACE, "  attachment information:");
        }
        dump_str_2_pair(headers);
        QX_LOG(QX_LOG_TRACE, "  source file name [%s]", path ? path : "(null)");
        QX_LOG(QX_LOG_TRACE, "  [IsBody]:%s", isBody ? "Yes" : "No");
        CFilterDispatcher* dispatcher = GetFilterDispatcher();
        // The outputs are preset only after this test, so on a missing dispatcher or a null optor
        // the host's variables keep their old values.
        if (!dispatcher)
            return QX_E_NOT_INITIALISED;
        *resultFlag = 0;
        *resultValue = -1;
        return dispatcher->ScanContentFromFile(optor, isBody, headers, path, extraText, *resultFlag);
    } catch (const CQxError& e) {
        return Logged(e);
    }
}

// The memory form of qx_hf_qxscancontentf, with the same checks in the same order. In addition it
// has extraText and resultSize as outputs, which are passed straight to the dispatcher and not
// preset here.
int qx_hf_qxscancontentm(tagSaaSOptor* optor, signed char isBody, const tagQxSStr2PairLink* headers,
                         const char* data, uint64_t size, const char** extraText, uint64_t* resultSize,
                         signed char* resultFlag, int* resultValue, void*)
{
    try {
        if (!optor)
            return QX_E_HANDLE_NOT_FOUND;
        if (!optor->bIsSaaS) {
            QX_LOG(QX_LOG_TRACE, "<<<qxScanContentM>>> qx_handle [%d]", static_cast<int>(PlainHandle(optor)));
            QX_LOG(QX_LOG_TRACE, "  attachment information:");
        }
        dump_str_2_pair(headers);
        // Address and size are cut to 32 bits for the log only: a size of 4294967297 is printed as
        // 1, while the dispatcher gets the full value.
        QX_LOG(QX_LOG_TRACE, "  source addr [0x%x], size [%u]", static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)),
               static_cast<unsigned>(size));
        QX_LOG(QX_LOG_TRACE, "  [IsBody]:%s", isBody ? "Yes" : "No");
        CFilterDispatcher* dispatcher = GetFilterDispatcher();
        if (!dispatcher)
            return QX_E_NOT_INITIALISED;
        *resultFlag = 0;
        *resultValue = -1;
        return dispatcher->ScanContentFromMemory(optor, isBody, headers, data, size, extraText, resultSize,
                                                 *resultFlag);
    } catch (const CQxError& e) {
        return Logged(e);
    }
}

// Gives its answer twice, as the return value and in answer. Both outputs are cleared before
// anything can fail, so an error reads as a no and pErrorCode tells it apart from a real one.
signed char qx_hf_qxqueryifattachshouldbescanned(int* pErrorCode, tagSaaSOptor* optor, signed char* answer,
                                                 uint64_t* neededSize)
{
    *neededSize = 0;
    *answer = 0;
    try {
        if (!optor->bIsSaaS) {
            QX_LOG(QX_LOG_TRACE, "<<<qxQueryIfAttachShouldBeScanned>>>");
            QX_LOG(QX_LOG_TRACE, "  qx_handle [%d]", static_cast<int>(PlainHandle(optor)));
        }
        CFilterDispatcher* dispatcher = GetFilterDispatcher();
        // The answer is still 0 at this point, so the literal 0 returned here agrees with it.
        if (!dispatcher) {
            *pErrorCode = QX_E_NOT_INITIALISED;
            return 0;
        }
        *answer = static_cast<signed char>(dispatcher->QueryIfAttachShouldBeScanned(optor, neededSize));
        QX_LOG(QX_LOG_OUTPUT, "  result = %d, needed = %d(k)", static_cast<int>(*answer),
               static_cast<int>(*neededSize));
        *pErrorCode = QX_OK;
    } catch (const CQxError& e) {
        *pErrorCode = Logged(e);
    }
    // Also reached after a caught error. The assignment from the dispatcher did not take place
    // then, so this returns the 0 set at the start.
    return *answer;
}
