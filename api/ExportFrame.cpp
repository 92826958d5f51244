#include "api/ExportFrame.h"

#include <atomic>
#include <exception>
#include <new>
#include <stdexcept>

#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "platform/qx_pravix.h"

namespace {

std::atomic<int> g_throwKind{0};
std::atomic<int> g_throwCount{0};

}  // namespace

bool qx_Enter(int* pErrorCode, QxOrder order, bool argumentsValid)
{
    if (!pErrorCode)
        return false;
    // With -5 on entry and bad arguments, B keeps the -5, while A and None replace it with
    // QX_E_INVALID_ARGUMENT.
    if (order == QxOrder::B && *pErrorCode < 0)
        return false;
    if (!argumentsValid) {
        *pErrorCode = QX_E_INVALID_ARGUMENT;
        return false;
    }
    return !(order == QxOrder::A && *pErrorCode < 0);
}

bool qx_IsTag(const tagQxData* record, uint32_t type)
{
    return record && record->mType == type && record->mpData;
}

void qx_StoreCurrentException(int* pErrorCode) noexcept
{
    int code = QX_E_NOT_INITIALISED;
    // std::bad_alloc derives from std::exception, so its handler has to come first or it would end
    // with the general code.
    try {
        throw;
    } catch (const CQxError& e) {
        QX_LOG_QXERROR(e);
        code = e.GetErrorCode();
    } catch (const std::bad_alloc&) {
        QX_LOG(QX_LOG_ERROR, "out of memory");
        code = QX_E_NO_MEMORY;
    } catch (const std::exception& e) {
        QX_LOG(QX_LOG_ERROR, "unexpected exception: %s", e.what());
    } catch (...) {
        QX_LOG(QX_LOG_ERROR, "unexpected exception of unknown type");
    }
    if (pErrorCode)
        *pErrorCode = code;
}

void qx_FrameTestSeam()
{
    int n = g_throwCount.load(std::memory_order_relaxed);
    // A failed exchange reloads n, so concurrent boundaries each take a count of their own and the
    // counter never drops below 0.
    while (n > 0 && !g_throwCount.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
    }
    if (n <= 0)
        return;
    switch (g_throwKind.load(std::memory_order_relaxed)) {
    case 1: QX_THROW(0x1307);
    case 2: throw std::bad_alloc();
    case 3: throw std::runtime_error("seam");
    default: return;
    }
}

void qx_SetFrameThrowForTest(int kind, int n)
{
    g_throwKind.store(kind, std::memory_order_relaxed);
    g_throwCount.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

int qx_NotBuilt(const char* exportName)
{
    QX_LOG(QX_LOG_ERROR, "%s is not available in this build", exportName);
    return QX_E_NOT_INITIALISED;
}

void qx_ScanTimerReset()
{
    Pravix::qx_TimerReset(1);
}

void qx_ScanTimerClear()
{
    Pravix::qx_TimerClear();
}

void qx_NotYet(int* pErrorCode, const char* exportName)
{
    qx_Guarded(pErrorCode, [&] { *pErrorCode = qx_NotBuilt(exportName); });
}

void qx_NotYetKeepNegative(int* pErrorCode, const char* exportName)
{
    int entry = *pErrorCode;
    int code = entry;
    qx_Guarded(&code, [&] { code = qx_NotBuilt(exportName); });
    if (entry >= 0)
        *pErrorCode = code;
}

void qx_NotYetWithOptor(int* pErrorCode, const char* exportName, void* cell, bool saas, bool scan)
{
    qx_Guarded(pErrorCode, [&] {
        qx_WithOptor(pErrorCode, cell, saas, scan, 0, [&](tagSaaSOptor*) {
            *pErrorCode = qx_NotBuilt(exportName);
            return 0;
        });
    });
}
