/*
 * Saves the entity name and layer when a callback starts and, if its body throws, turns the
 * exception into a code and writes the saved values back.
 */
#include "dispatch/CallbackBoundary.h"

#include <new>

#include "dispatch/EntityRecord.h"
#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "state/ClassifyInfo.h"

int32_t CurrentCallbackExceptionCode() noexcept
{
    try {
        // The bare throw raises the current exception again so that the handlers below can sort it
        // by type; with no exception in flight it would end the process through std::terminate.
        throw;
    } catch (const CQxError& e) {
        return e.GetErrorCode();
    } catch (const std::bad_alloc&) {
        return QX_DECOMPOSE_NO_MEMORY;
    } catch (...) {
        return QX_DECOMPOSE_CALLBACK_FAILED;
    }
}

QxCallbackScope::QxCallbackScope(tagSFileEntityInfo* entity) noexcept : m_entity(entity)
{
    if (!entity)
        return;
    m_info = entity->m_pClassifyInfo;
    m_layer = entity->m_uLayer;
    if (!m_info)
        return;
    try {
        m_name = m_info->m_strEntityName;
        m_haveName = true;
    } catch (...) {
        // A name longer than the inline buffer that cannot be copied is not
        // put back; everything else still is.
    }
}

int32_t QxCallbackScope::Fail(const char* callback) noexcept
{
    const int32_t code = CurrentCallbackExceptionCode();
    QX_LOG(QX_LOG_ERROR, "%s ends with the exception 0x%08x", callback ? callback : "callback",
           static_cast<unsigned>(code));
    if (!m_entity)
        return code;
    m_entity->m_nResult = code;
    m_entity->m_uLayer = m_layer;
    // The saved name is moved out here, so one scope can put it back once.
    if (m_info && m_haveName) {
        try {
            m_info->m_strEntityName = std::move(m_name);
        } catch (...) {
        }
    }
    return code;
}
