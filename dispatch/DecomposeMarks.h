// The two marks the process-file callback raises while the virus-scan engine
// decomposes a container (m_bPswCompress for a password-protected archive,
// m_bExtractError for status -82), judged per nested decomposition: before
// each nested processFile/scanResource both are saved and cleared, after it
// the marks of that call alone are judged, then the saved ones are ORed
// back, so a member is never charged with an earlier sibling's marks while
// the attachment still sees every mark of any depth.
#pragma once

#include <cstdint>

struct tagSFileEntityInfo;

struct QxDecomposeMarks {
    uint8_t bPswCompress = 0;
    uint8_t bExtractError = 0;
};

// The record's marks as they are, then both cleared.
QxDecomposeMarks SaveAndClearDecomposeMarks(tagSFileEntityInfo& entity);
// The code the marks raised since the save give: 0x81D11315 (password, it
// wins over -82), 0x81D11316 (status -82), or 0 for none.
int32_t JudgeDecomposeMarks(const tagSFileEntityInfo& entity);
// ORs the saved marks back into the record.
void OrBackDecomposeMarks(tagSFileEntityInfo& entity, const QxDecomposeMarks& saved);

// The three steps as a scope: the constructor saves and clears, Judge()
// judges, the destructor ORs back (also when the nested call unwinds).
class QxNestedDecomposeMarks {
public:
    explicit QxNestedDecomposeMarks(tagSFileEntityInfo& entity);
    ~QxNestedDecomposeMarks();
    QxNestedDecomposeMarks(const QxNestedDecomposeMarks&) = delete;
    QxNestedDecomposeMarks& operator=(const QxNestedDecomposeMarks&) = delete;

    int32_t Judge() const { return JudgeDecomposeMarks(m_entity); }

private:
    tagSFileEntityInfo& m_entity;
    QxDecomposeMarks m_saved;
};
