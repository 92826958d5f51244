/*
 * Keeps the password and extract-error marks of one nested decomposition apart from those raised
 * before it. Scopes may nest: each holds its own saved pair, and on leaving adds it to whatever
 * the record carries by then.
 */
#include "dispatch/DecomposeMarks.h"

#include "dispatch/EntityRecord.h"

QxDecomposeMarks SaveAndClearDecomposeMarks(tagSFileEntityInfo& entity)
{
    QxDecomposeMarks saved{entity.m_bPswCompress, entity.m_bExtractError};
    entity.m_bPswCompress = 0;
    entity.m_bExtractError = 0;
    return saved;
}

int32_t JudgeDecomposeMarks(const tagSFileEntityInfo& entity)
{
    if (entity.m_bPswCompress)
        return QX_DECOMPOSE_PASSWORD;
    if (entity.m_bExtractError)
        return QX_DECOMPOSE_EXTRACT_ERROR;
    return 0;
}

void OrBackDecomposeMarks(tagSFileEntityInfo& entity, const QxDecomposeMarks& saved)
{
    // With 1/0 saved and 0/1 raised since, the record ends at 1/1, so an enclosing scope still
    // judges both.
    entity.m_bPswCompress = static_cast<uint8_t>(entity.m_bPswCompress | saved.bPswCompress);
    entity.m_bExtractError = static_cast<uint8_t>(entity.m_bExtractError | saved.bExtractError);
}

QxNestedDecomposeMarks::QxNestedDecomposeMarks(tagSFileEntityInfo& entity)
    : m_entity(entity), m_saved(SaveAndClearDecomposeMarks(entity))
{
}

QxNestedDecomposeMarks::~QxNestedDecomposeMarks()
{
    OrBackDecomposeMarks(m_entity, m_saved);
}
