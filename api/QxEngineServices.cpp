/*
 * Stores setting overrides for the sections of a scan option, converts legacy-charset text to
 * UTF-8, and reloads the ZQAPI library or sets its status callback. The exports check their
 * arguments and open the exception boundary; for the first two jobs an inner function then does
 * the work and turns a CQxError into its code, while other exceptions pass through it to the
 * boundary. Success leaves the code as it was on entry.
 */
#include "api/QxEngineServices.h"

#include <cstring>

#include "api/ExportFrame.h"
#include "api/QxBuildingApi.h"
#include "dispatch/DynamicZqapi.h"
#include "engine/QxScanOption.h"
#include "int_common/src/QxError.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/qxLog.h"
#include "int_common/src/qxString.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/GlobalVar.h"

bool qx_hf_setCstGlobalInfo4SaaS(int* pErrorCode, CQxSScanOption* scanOption, const char* key, const char* value)
{
    try {
        QX_LOG(QX_LOG_TRACE, "<<<qx_hf_setCstGlobalInfo4SaaS>>> [input] ErrorCode=%x, pszKey=%s",
               static_cast<unsigned>(*pErrorCode), key);
        // The key is tested before the store is reached, so an unknown key changes nothing. The
        // input trace names the key but not the value.
        if (!IsOverridableRecordKey(key)) {
            *pErrorCode = QX_E_NO_SUCH_OPTION;
            QX_LOG(QX_LOG_ERROR, "<<<qx_hf_setCstGlobalInfo4SaaS>>> [out] ErrorCode=%x",
                   static_cast<unsigned>(*pErrorCode));
            return false;
        }
        // The compiled set's own store takes the value under its lock.
        return SetSectionValue(nullptr, key, value, scanOption->m_pQxScanOption);
    } catch (const CQxError& e) {
        QX_LOG_QXERROR(e);
        *pErrorCode = e.GetErrorCode();
        return false;
    }
}

int qx_hf_transLMBCStoUTF8(int* pErrorCode, const char* text, const char* charset, char* utf8Buffer,
                           int bufferSize)
{
    try {
        QX_LOG(QX_LOG_TRACE,
               "<<<qx_hf_transLMBCStoUTF8>>> [input] ErrorCode=%x, cpszLMBCSString=%s, cpszCharset=%s, "
               "pszUTF8Buffer=%p, iBufferSize=%d",
               static_cast<unsigned>(*pErrorCode), text, charset, static_cast<void*>(utf8Buffer), bufferSize);
        CUtf8Converter converter(charset);
        // A converter that did not come up ends the call here, with utf8Buffer still untouched.
        if (converter.error != 0 || !converter.conv) {
            *pErrorCode = QX_E_CONVERTER;
            QX_LOG(QX_LOG_ERROR, "<<<qx_hf_transLMBCStoUTF8>>> [out] ErrorCode=%x", static_cast<unsigned>(*pErrorCode));
            return 0;
        }
        cString utf8;
        converter.ToUtf8(text, utf8, 0);
        // Never hand out the head of a character without its tail.
        const uint32_t n =
            qx_Utf8FitLength(utf8.data, static_cast<uint32_t>(utf8.length), static_cast<uint32_t>(bufferSize));
        // n is at most bufferSize - 1, which leaves room for the terminator; bufferSize must
        // therefore be at least 1, as the export has checked. With a bufferSize of 4 and a result
        // made of a 2-byte and a 3-byte character, 3 bytes are free, the second character does not
        // fit and n is 2.
        std::strncpy(utf8Buffer, utf8.data, n);
        utf8Buffer[n] = '\0';
        // strncpy stops at the first 0 byte and pads with zeros, so the length is taken from the
        // buffer and not from n.
        return static_cast<int>(std::strlen(utf8Buffer));
    } catch (const CQxError& e) {
        QX_LOG_QXERROR(e);
        *pErrorCode = e.GetErrorCode();
        return 0;
    }
}

// ---- Exports -------------------------------------------------------------------

QX_EXPORT void kvqx_hf_setCstGlobalInfo4SaaS(int* pErrorCode, tagQxData* scanOption, const char* key,
                                             const char* value)
{
    // None lets the call go on with a negative code already stored. The type tag is also what the
    // cast of mpData below relies on.
    if (!qx_Enter(pErrorCode, QxOrder::None, qx_IsTag(scanOption, kQxScanOptionTag) && key && value))
        return;
    qx_Guarded(pErrorCode, [&] {
        qx_hf_setCstGlobalInfo4SaaS(pErrorCode, static_cast<CQxSScanOption*>(scanOption->mpData), key, value);
    });
}

QX_EXPORT void kvqx_hf_setCstGlobalInfo_V2(int* pErrorCode, tagQxData* scanOption, const char* key,
                                           const char* value)
{
    kvqx_hf_setCstGlobalInfo4SaaS(pErrorCode, scanOption, key, value);
}

QX_EXPORT int kvqx_hf_transLMBCStoUTF8(int* pErrorCode, const char* text, const char* charset, char* utf8Buffer,
                                       int bufferSize)
{
    // Bad arguments replace a negative code; with good ones, a negative code stays and the call
    // returns 0 without converting.
    if (!qx_Enter(pErrorCode, QxOrder::A, text && charset && utf8Buffer && bufferSize > 0))
        return 0;
    return qx_Guarded(pErrorCode, 0,
                      [&] { return qx_hf_transLMBCStoUTF8(pErrorCode, text, charset, utf8Buffer, bufferSize); });
}

// The engine record is swapped under mutex 1 of group 0 inside; the code on
// entry is not looked at.
QX_EXPORT void kvqx_hf_reloadZqapi(int* pErrorCode, const char* libraryPath)
{
    QX_LOG(QX_LOG_TRACE, "<<<kvqx_hf_reloadZqapi>>>");
    if (!pErrorCode)
        return;
    // A null and an empty path are refused alike, so InitGlobalZqapi is not reached without a
    // path.
    if (!libraryPath || !*libraryPath) {
        *pErrorCode = QX_E_INVALID_ARGUMENT;
        return;
    }
    qx_Guarded(pErrorCode, [&] {
        if (!InitGlobalZqapi(libraryPath))
            *pErrorCode = QX_E_ZQAPI_RELOAD;
    });
}

// Stored even without an error code; a null callback removes it.
QX_EXPORT void kvqx_hf_setZqapiCallback(int* pErrorCode, QxFnZqapiStatusCallback callback)
{
    QX_LOG(QX_LOG_TRACE, "<<<kvqx_hf_setZqapiCallback>>>");
    // Gives the boundary somewhere to store a code when the host passed no pointer; what lands
    // here is dropped.
    int ignored = 0;
    qx_Guarded(pErrorCode ? pErrorCode : &ignored, [&] { SetZqapiStatusCallback(callback); });
}
