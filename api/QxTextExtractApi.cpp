/*
 * Runs text extraction on a file or a memory block and hands the pieces to the host as one
 * malloc'd array. Both entry points check their pointers, then pass a lambda to Extract, which
 * owns the piece list while the service runs. HandOut then decides from the result code whether
 * the host gets the pieces or an empty record.
 */
#include "api/QxTextExtractApi.h"

#include <atomic>
#include <cstdlib>

#include "dispatch/ExtractTextService.h"
#include "dispatch/TextExtractCache.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "platform/qx_pravix.h"

namespace {

// The top bit is set, so the cast gives a negative int and HandOut can tell failure by sign alone.
constexpr int kInvalid = static_cast<int>(0x81D10008u);
constexpr int kNoMemory = static_cast<int>(0x81D10005u);
constexpr int kExtractionTimer = 2;

std::atomic<QxExtractServiceFn> g_service{nullptr};

// Failures that still hand out the pieces made before them.
bool KeepsPieces(int r)
{
    return r == static_cast<int>(0x81D11315u) || r == static_cast<int>(0x81D11316u) ||
           r == static_cast<int>(0x81D11318u) || r == static_cast<int>(0x81D11319u);
}

// Moves the pieces into the host's record, or empties both.
int HandOut(const char* caller, int r, QxTextPieces& pieces, tagVecTextData* out)
{
    bool keep = r >= 0;
    // Either option is enough to keep the pieces, and r stays the failure code, so the host may
    // receive a negative result together with a filled record.
    if (!keep && KeepsPieces(r) &&
        (GetOptionBool("KeepZipExtractErrorCode", false, nullptr) ||
         GetOptionBool("KeepExtractWhenFail", true, nullptr))) {
        QX_LOG(QX_LOG_DETAIL, "%s encounter 0x%08x, keep error and result", caller, static_cast<unsigned>(r));
        keep = true;
    }
    // Kept but empty lists skip this block: the host gets a null array, count 0 and r unchanged.
    if (keep && !pieces.empty()) {
        auto* array = static_cast<tagExtractTextData*>(std::malloc(pieces.size() * sizeof(tagExtractTextData)));
        if (array) {
            for (size_t i = 0; i < pieces.size(); ++i)
                array[i] = pieces[i];
            out->pTextData = array;
            out->uiCount = static_cast<uint32_t>(pieces.size());
            // The host's array now holds the pieces, so the list is emptied without
            // FreeTextPieces; otherwise Drop would free what the host was given.
            pieces.clear();
            return r;
        }
        // Replaces even a successful r, since nothing can be handed out.
        r = kNoMemory;
    }
    FreeTextPieces(pieces);
    out->pTextData = nullptr;
    out->uiCount = 0;
    Pravix::qx_TimerClear();
    return r;
}

// The service over a list the call owns, whatever unwinds.
template <class Run>
int Extract(const char* caller, tagVecTextData* out, Run&& run)
{
    Pravix::qx_TimerReset(kExtractionTimer);
    QxTextPieces pieces;
    struct Drop {
        QxTextPieces& pieces;
        ~Drop() { FreeTextPieces(pieces); }
    } drop{pieces};
    // A service that has been set replaces run entirely and sees only the list and the file type
    // field.
    QxExtractServiceFn service = g_service.load(std::memory_order_acquire);
    const int r = service ? service(pieces, &out->iFileType) : run(pieces);
    return HandOut(caller, r, pieces, out);
}

}  // namespace

int qx_hf_extractTextF(const char* path, tagVecTextData* out, signed char flag, uint32_t* info, tagQxData* section)
{
    QX_LOG(QX_LOG_TRACE, "<<<qx_hf_extractTextF");
    // Checked before Extract, which writes through out; a rejected call leaves the record
    // untouched.
    if (!path || !out)
        return kInvalid;
    return Extract("qx_hf_extractTextF", out, [&](QxTextPieces& pieces) {
        return extractTextFromFile(path, &out->iFileType, flag, pieces, section, info);
    });
}

int qx_hf_extractTextM(const char* fileName, const char* data, uint64_t size, tagVecTextData* out, signed char flag,
                       uint32_t* info, tagQxData* section)
{
    QX_LOG(QX_LOG_TRACE, "<<<qx_hf_extractTextM");
    if (!fileName || !data || !out)
        return kInvalid;
    return Extract("qx_hf_extractTextM", out, [&](QxTextPieces& pieces) {
        return extractTextFromMemory(fileName, reinterpret_cast<const uint8_t*>(data), size, &out->iFileType, flag,
                                     pieces, section, info);
    });
}

void qx_hf_clearTextExtractCacheFiles()
{
    if (GetOptionBool("EnableTextExtractCache", false, nullptr))
        clearTextExtractCacheFiles();
}

void qx_SetExtractServiceForTest(QxExtractServiceFn service)
{
    g_service.store(service, std::memory_order_release);
}
