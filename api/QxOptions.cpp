/*
 * Routes a key and its value either to one scan option's overrides or to the global options. The
 * object decides: a type 1 record with a payload takes the first path, and all else, null
 * included, the second. A missing key or value is refused before either is tried. A CQxError
 * thrown on the way ends as its code in pErrorCode.
 */
#include "api/QxOptions.h"

#include <strings.h>

#include "engine/QxScanOption.h"
#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "scanoption/qx_fs_ScanOption.h"

namespace {

bool Refuse(int* pErrorCode)
{
    *pErrorCode = QX_E_NO_SUCH_OPTION;
    QX_LOG(QX_LOG_ERROR, "<<<qx_hf_setOption>>> [out] ErrorCode=%x", static_cast<unsigned>(*pErrorCode));
    return false;
}

}  // namespace

signed char qx_hf_setOption(int* pErrorCode, tagQxData* object, const char* key, const char* value,
                            uint32_t valueSize)
{
    if (!key || !*key || !value)
        return Refuse(pErrorCode);
    try {
        QX_LOG(QX_LOG_TRACE,
               "<<<qx_hf_setOption>>> [input] ErrorCode=%x, pQxObj=%p, pszKey=%s, pszValue=%.63s, ulValueSize=%u",
               static_cast<unsigned>(*pErrorCode), static_cast<void*>(object), key, value, valueSize);
        if (object && object->mType == 1 && object->mpData) {
            qx_hf_setScanOptionOption(pErrorCode, object, key, value);
            return true;
        }
        if (!SetGlobalOption(object, key, value))
            return Refuse(pErrorCode);
        return true;
    } catch (const CQxError& e) {
        QX_LOG_QXERROR(e);
        *pErrorCode = e.GetErrorCode();
        return false;
    }
}

bool qx_hf_setScanOptionOption(int* pErrorCode, tagQxData* scanOption, const char* key, const char* value)
{
    if (!InitOptionVariables())
        return false;
    const char* known = nullptr;
    // Case is ignored in the match, but the list's own spelling is what gets passed on.
    for (const char* name : ScanOptionOverrideKeys())
        if (strcasecmp(name, key) == 0) {
            known = name;
            break;
        }
    if (!known) {
        *pErrorCode = QX_E_NO_SUCH_OPTION;
        return false;
    }
    // The record must already be known to be a scan option with a payload, as qx_hf_setOption
    // makes sure before it calls.
    auto* option = static_cast<CQxSScanOption*>(scanOption->mpData);
    return SetScanOptionOverride(nullptr, known, value, option->m_pQxScanOption);
}
