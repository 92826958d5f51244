// Text extraction, the lexer-cache purge, memory handed out by the library,
// the URL stubs and the retired entry points.
#include <cstdlib>

#include "api/ExportFrame.h"
#include "api/QxBuildingApi.h"
#include "api/QxTextExtractApi.h"
#include "int_common/src/qxLog.h"

namespace {

// The 4SaaS forms: the section checked, then the result stored over
// whatever the code held.
template <class Run>
void ExtractText4SaaS(int* pErrorCode, const tagQxData* section, Run&& run)
{
    // With nowhere to store a code, the log line is the only trace of the refused call, and out is
    // left as the host passed it.
    if (!pErrorCode) {
        QX_LOG(QX_LOG_ERROR, "pErrorCode is NULL!");
        return;
    }
    // A null section is allowed and reaches the service as null; only a record with the wrong tag
    // is refused. The null test comes first so that a missing section is not mistaken for a bad
    // one.
    if (section && !qx_IsTag(section, kQxSectionTag)) {
        QX_LOG(QX_LOG_ERROR, "Parameter is invalid");
        *pErrorCode = QX_E_INVALID_ARGUMENT;
        return;
    }
    // The service returns its result instead of storing it, so the store sits inside the guard and
    // runs only once run() has returned.
    qx_Guarded(pErrorCode, [&] { *pErrorCode = run(); });
}

}  // namespace

QX_EXPORT void kvqx_hf_extractTextF(int* pErrorCode, const char* path, tagVecTextData* out, signed char flag,
                                    uint32_t* info)
{
    // Uses the same service as the 4SaaS form, with null for the section. If entry is refused, the
    // service is not run and out is not touched.
    if (qx_Enter(pErrorCode, QxOrder::None, true))
        qx_Guarded(pErrorCode, [&] { *pErrorCode = qx_hf_extractTextF(path, out, flag, info, nullptr); });
}

QX_EXPORT void kvqx_hf_extractTextM(int* pErrorCode, const char* fileName, const char* data, uint64_t size,
                                    tagVecTextData* out, signed char flag, uint32_t* info)
{
    if (qx_Enter(pErrorCode, QxOrder::None, true))
        qx_Guarded(pErrorCode,
                   [&] { *pErrorCode = qx_hf_extractTextM(fileName, data, size, out, flag, info, nullptr); });
}

QX_EXPORT void kvqx_hf_extractTextF4SaaS(int* pErrorCode, tagQxData* section, const char* path, tagVecTextData* out,
                                         signed char flag, uint32_t* info)
{
    // The section is captured by the lambda as well as passed for checking, so the service gets
    // the same record that was just tested.
    ExtractText4SaaS(pErrorCode, section, [&] { return qx_hf_extractTextF(path, out, flag, info, section); });
}

QX_EXPORT void kvqx_hf_extractTextM4SaaS(int* pErrorCode, tagQxData* section, const char* fileName, const char* data,
                                         uint64_t size, tagVecTextData* out, signed char flag, uint32_t* info)
{
    ExtractText4SaaS(pErrorCode, section,
                     [&] { return qx_hf_extractTextM(fileName, data, size, out, flag, info, section); });
}

QX_EXPORT void kvqx_hf_extractTextF_V2(int* pErrorCode, tagQxData* section, const char* path, tagVecTextData* out,
                                       uint32_t* info)
{
    // Fixes flag at 0, since this form has no such parameter; the section check is the one made by
    // the 4SaaS form.
    kvqx_hf_extractTextF4SaaS(pErrorCode, section, path, out, 0, info);
}

QX_EXPORT void kvqx_hf_extractTextM_V2(int* pErrorCode, tagQxData* section, const char* fileName, const char* data,
                                       uint64_t size, tagVecTextData* out, uint32_t* info)
{
    kvqx_hf_extractTextM4SaaS(pErrorCode, section, fileName, data, size, out, 0, info);
}

// Releases the pieces and resets the record, so a second call finds count 0 and does nothing. The
// tagVecTextData itself belongs to the host and is not freed.
QX_EXPORT void kvqx_hf_freeTextData(tagVecTextData* data)
{
    // A record without pieces is left entirely alone: iFileType keeps its value and is not set to
    // -1.
    if (!data || data->uiCount == 0 || !data->pTextData)
        return;
    // The strings go before the array because their pointers live inside it. With a count of 2,
    // four strings are freed and then the one array. A null name or text is harmless to std::free.
    // Memory put here must come from malloc or its relatives, not from new.
    for (uint32_t i = 0; i < data->uiCount; ++i) {
        tagExtractTextData& piece = data->pTextData[i];
        std::free(piece.pszName);
        std::free(piece.pszText);
        piece.pszName = nullptr;
        piece.pszText = nullptr;
        piece.uiLength = 0;
    }
    std::free(data->pTextData);
    data->pTextData = nullptr;
    data->uiCount = 0;
    data->iFileType = -1;
}

QX_EXPORT void kvqx_hf_clearTextExtractCacheFiles(void)
{
    int ignored = 0;
    // Works on the calling thread's files, so it has to be called on the thread that did the
    // extraction. The code is dropped because the host passed no place for it.
    qx_Guarded(&ignored, [] { qx_hf_clearTextExtractCacheFiles(); });
}

QX_EXPORT void kvqx_hf_PurgeOutDatedLexerCache(int* pErrorCode, const char* cacheFolder, int days)
{
    // Its own checks and their log lines; a null code is logged there too.
    int ignored = 0;
    // The guard gets a valid pointer in either case, while the call inside still receives the
    // host's own, possibly null, so that it can notice and log it.
    qx_Guarded(pErrorCode ? pErrorCode : &ignored,
               [&] { qx_hf_PurgeOutDatedLexerCache(pErrorCode, cacheFolder, days); });
}

QX_EXPORT void kvqx_hf_freePrimitiveTypeData(int* pErrorCode, void* data)
{
    // A release: runs whatever the code.
    if (pErrorCode)
        qx_Guarded(pErrorCode, [&] { qx_hf_freePrimitiveTypeData(pErrorCode, data); });
}

namespace {

// The URL stubs: an operator record built and dropped, success stored
// over whatever the code was.
void UrlStub(int* pErrorCode, void* cell, bool saas)
{
    qx_Guarded(pErrorCode, [&] {
        // cell points to a handle or to a section record, and saas says which, so the two must be
        // changed together. Success is stored inside the callback, so it appears only if the
        // callback is run.
        qx_WithOptor(pErrorCode, cell, saas, false, 0, [&](tagSaaSOptor*) {
            *pErrorCode = QX_OK;
            return 0;
        });
    });
}

}  // namespace

QX_EXPORT void kvqx_hf_getUrl(int* pErrorCode, uint32_t handle, void* /*a*/, void* b)
{
    // b must not be null, yet nothing is written through it. The address of handle is that of a
    // parameter and is good only until this function returns.
    if (qx_Enter(pErrorCode, QxOrder::None, b != nullptr))
        UrlStub(pErrorCode, &handle, false);
}

QX_EXPORT void kvqx_hf_getUrl4SaaS(int* pErrorCode, tagQxData* section, void* /*a*/, void* b)
{
    // Unlike the text-extraction forms, this one requires a section: null is not let through as a
    // valid choice.
    if (qx_Enter(pErrorCode, QxOrder::None, b && qx_IsTag(section, kQxSectionTag)))
        UrlStub(pErrorCode, section, true);
}

QX_EXPORT void kvqx_hf_releaseUrlPool(int* pErrorCode, uint8_t /*flag*/)
{
    if (pErrorCode)
        *pErrorCode = QX_OK;
}

QX_EXPORT void kvqx_hf_extractUrlFlag(int* pErrorCode, void* data, uint8_t flag)
{
    // The result is itself the code, so without a place to store it the call is not made at all.
    if (pErrorCode)
        *pErrorCode = qx_hf_extractUrlFlag(data, flag);
}

// Retired: kept for their ordinals; they touch nothing.
QX_EXPORT tagQxData* kvqx_hf_composeMailTrap(int*, void*, void*, void*, void*)
{
    // Null comes back without an error being stored, so a host that looks only at its code sees no
    // change.
    return nullptr;
}

QX_EXPORT void kvqx_hf_extractMailTrap(int*, void*, void*, void*, void*) {}

QX_EXPORT void* kvqx_hf_allocLexAnalysis(int*, void*)
{
    return nullptr;
}

QX_EXPORT void kvqx_hf_initial_LA(int*, void*, void*, uint32_t, uint32_t) {}
QX_EXPORT void kvqx_hf_set_LA_ScanFlags(int*, void*, void*, uint16_t, uint16_t) {}
QX_EXPORT void kvqx_hf_add_LA_Expression(int*, void*, void*, uint16_t, uint16_t) {}
QX_EXPORT void kvqx_hf_add_LA_ExportedField(int*, void*, void*, void*, void*) {}
QX_EXPORT void kvqx_hf_add_LA_AttachField(int*, void*, void*, void*, void*) {}
QX_EXPORT void kvqx_hf_add_LA_Synonyms(int*, void*, void*, void*, void*) {}
// There is nothing to release, since kvqx_hf_allocLexAnalysis hands out only null.
QX_EXPORT void kvqx_hf_freeLexAnalysis(int*, void*, void*) {}
QX_EXPORT void kvqx_hf_dumpLexAnalysis(int*, void*, void*, uint32_t, void*) {}
