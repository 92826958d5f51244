// Header lists, synonyms, expression tokens and the dictionaries of
// compliance DLP filters.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api/QxBuildingApi.h"
#include "int_common/src/qxLog.h"
#include "settings/qx_Str2Pair.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_Synonym.h"

namespace {

// Gives the holder only for a content filter; for another kind it stores the code and returns
// null. The payload is read without a null test, so the export must have checked the record first.
tagQxSFilterOption* ContentHolder(int* pErrorCode, tagQxData* filter)
{
    auto* holder = static_cast<tagQxSFilterOption*>(filter->mpData);
    if (holder->eOptionType != QX_FS_OPTION_CONTENT) {
        *pErrorCode = QX_E_INVALID_ARGUMENT;
        return nullptr;
    }
    return holder;
}

}  // namespace

tagQxSStr2PairLink* qx_hf_allocExportedField(int* pErrorCode)
{
    tagQxSStr2PairLink* list = allocStr2PairLink();
    if (!list)
        *pErrorCode = QX_E_NO_MEMORY;
    return list;
}

void qx_hf_addHeaderField(int* pErrorCode, tagQxSStr2PairLink* list, const char* field, const char* value)
{
    QX_LOG(QX_LOG_TRACE,
           "<<<qx_hf_addHeaderField>>> [input] ErrorCode=%x, pHeaderField=%x, cszField=\"%s\", cszVecSubField=\"%s\"",
           static_cast<unsigned>(*pErrorCode), static_cast<unsigned>(reinterpret_cast<uintptr_t>(list)), field,
           value);
    if (!addStr2Pair(list, field, value)) {
        *pErrorCode = QX_E_NO_MEMORY;
        QX_LOG(QX_LOG_ERROR, "<<<qx_hf_addHeaderField>>> [out] ErrorCode=%x", static_cast<unsigned>(*pErrorCode));
    }
}

void qx_hf_addSynonymToContentFilter(int* pErrorCode, tagQxData* filter, const char* word, const char* synonyms)
{
    tagQxSFilterOption* holder = ContentHolder(pErrorCode, filter);
    // A null holder means ContentHolder has already stored the code. A wrong kind of filter and a
    // refused synonym end in the same code, so the host cannot tell them apart by it.
    if (holder && !qx_fs_AddSynonymToContentFilterOption(holder, word, synonyms))
        *pErrorCode = QX_E_INVALID_ARGUMENT;
}

int qx_hf_querySynonymFromContentFilter(int* pErrorCode, tagQxData* filter, const char* word, char** out)
{
    tagQxSFilterOption* holder = ContentHolder(pErrorCode, filter);
    // For a wrong kind the 0 comes with a code set above; the query's own result is returned
    // without touching the code.
    return holder ? qx_fs_QuerySynonymFromContentFilterOption(holder, word, out) : 0;
}

int qx_hf_querySynonym(int* /*pErrorCode*/, const char* word, char** out, const char* dictionary)
{
    return qx_fs_QuerySynonym(word, out, dictionary);
}

int qx_hf_parseExpTokens(int* /*pErrorCode*/, char* expression, char** out)
{
    return qx_fs_ParseExpTokens(expression, out);
}

// Copies both lists into arrays that belong to the filter's record, so the caller keeps its own.
// Both copies exist before the old arrays are freed, so a failed allocation leaves the record with
// its earlier lists.
int qx_hf_addDictionaryToDLPFilter(tagQxData* filter, const int64_t* dictionaryIds, int count,
                                   const int32_t* minimumCounts)
{
    // A count of 0 is a success whatever the other arguments are, and it leaves existing lists in
    // place. A count of -1, or a count of 3 with null ids, is an invalid argument.
    if (!filter || filter->mType != 2 || !dictionaryIds || count < 1 || !minimumCounts)
        return count == 0 ? QX_OK : QX_E_INVALID_ARGUMENT;
    auto* holder = static_cast<tagQxSFilterOption*>(filter->mpData);
    if (!holder || holder->eOptionType != QX_FS_OPTION_DLP || !holder->pFilterStruc)
        return QX_E_INVALID_ARGUMENT;
    auto* record = static_cast<tagQxSDLPFilter*>(holder->pFilterStruc);
    const auto n = static_cast<size_t>(count);
    auto* ids = static_cast<int64_t*>(std::malloc(n * sizeof(int64_t)));
    if (!ids)
        return QX_E_NO_MEMORY;
    auto* minimums = static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t)));
    if (!minimums) {
        // The id copy is not attached to the record yet, so nothing else would free it.
        std::free(ids);
        return QX_E_NO_MEMORY;
    }
    std::memcpy(ids, dictionaryIds, n * sizeof(int64_t));
    std::memcpy(minimums, minimumCounts, n * sizeof(uint32_t));
    // A second call replaces the first one's arrays.
    std::free(record->pDictionaryIds);
    // free takes a null pointer, so a record whose pointers are null needs no test.
    std::free(record->pDictionaryCounts);
    record->pDictionaryIds = ids;
    record->pDictionaryCounts = minimums;
    // Must change together with the two arrays, which now hold this many entries each.
    record->iDictionaryCount = count;
    return QX_OK;
}

int qx_hf_extractUrlFlag(void* /*pointer*/, uint8_t /*flag*/)
{
    return QX_OK;
}
