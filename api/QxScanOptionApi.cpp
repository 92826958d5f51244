// Scan options as the host sees them: tagged records over CQxSScanOption.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "api/ExportFrame.h"
#include "api/QxBuildingApi.h"
#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/qx_fs_FilterHolder.h"

namespace {

// The type is not tested here, so the record must be a scan option's.
CQxSScanOption* OptionOf(const tagQxData* record)
{
    return static_cast<CQxSScanOption*>(record->mpData);
}

// Allocated with malloc because the record is given back with std::free. On null the payload still
// belongs to the caller.
tagQxData* NewRecord(uint32_t type, void* payload)
{
    auto* record = static_cast<tagQxData*>(std::malloc(sizeof(tagQxData)));
    if (record) {
        record->mType = type;
        record->mpData = payload;
    }
    return record;
}

// A scan option in a new type 1 record; null (and QX_E_NO_MEMORY) when
// memory runs out.
tagQxData* NewOptionRecord(int* pErrorCode, const char* name, const char* charset,
                           std::unique_ptr<CQxSScanOption>& option)
{
    // The record points at the option while the unique_ptr still owns it. The caller must release
    // option once the record is to be handed out, or the record is left pointing at a deleted
    // object.
    option.reset(new (std::nothrow) CQxSScanOption(name, charset));
    tagQxData* record = option ? NewRecord(kQxScanOptionTag, option.get()) : nullptr;
    if (!record) {
        option.reset();
        *pErrorCode = QX_E_NO_MEMORY;
    }
    return record;
}

// Returns the number of bytes copied without the NUL. The buffer needs room for at least that NUL,
// which is written even for an empty name.
int CopyName(const cString& name, char* buffer, uint32_t bufferSize)
{
    const uint32_t n = qx_Utf8FitLength(name.data, static_cast<uint32_t>(name.length), bufferSize);
    std::memcpy(buffer, name.data, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

// The size includes the closing NUL. Take the 3 bytes 61 C3 A9 and a size of 3: n starts at 2,
// where A9 is a continuation byte, so it steps back to 1, where C3 is a lead byte, and only the
// first character is kept.
uint32_t qx_Utf8FitLength(const char* text, uint32_t length, uint32_t size)
{
    if (size == 0 || !text)
        return 0;
    uint32_t n = length < size - 1 ? length : size - 1;
    // Back to the lead byte of a character that would be cut.
    if (n < length)
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    return n;
}

tagQxData* qx_hf_allocScanOption(int* pErrorCode, const char* charset, const char* name)
{
    std::unique_ptr<CQxSScanOption> option;
    tagQxData* record = NewOptionRecord(pErrorCode, name, charset, option);
    // From here the record alone holds the option. After a failure the pointer is already null and
    // this does nothing.
    option.release();
    return record;
}

void qx_hf_freeScanOption(int* /*pErrorCode*/, tagQxData* scanOption)
{
    // The option goes before its record, since the record holds the only pointer to it.
    delete OptionOf(scanOption);
    scanOption->mpData = nullptr;
    std::free(scanOption);
}

tagQxData* qx_hf_importScanOptionFromString(int* pErrorCode, const char* text)
{
    std::unique_ptr<CQxSScanOption> option;
    tagQxData* record = NewOptionRecord(pErrorCode, "Uknown", "Uknown", option);
    if (!record)
        return nullptr;
    // Option and record have separate owners until the import succeeds, so a bad text or an
    // exception gives both back.
    std::unique_ptr<tagQxData, decltype(&std::free)> held(record, &std::free);
    if (!option->ImportFromString(text)) {
        *pErrorCode = QX_E_INVALID_ARGUMENT;
        return nullptr;
    }
    option.release();
    return held.release();
}

void qx_hf_saveScanOptionToString(int* /*pErrorCode*/, tagQxData* scanOption, char** out)
{
    *out = OptionOf(scanOption)->SaveToString();
}

// Mode 0 writes to the path, mode 1 passes no path on, and other modes do nothing.
void qx_hf_dumpScanOption(int* /*pErrorCode*/, tagQxData* scanOption, short mode, const char* path)
{
    if (mode == 0)
        OptionOf(scanOption)->Dump(path);
    else if (mode == 1)
        OptionOf(scanOption)->Dump(nullptr);
}

void qx_hf_addFiltertoScanOption(int* pErrorCode, tagQxData* scanOption, tagQxData* filter)
{
    auto* holder = static_cast<tagQxSFilterOption*>(filter->mpData);
    if (holder->eOptionType && holder->strFilterName)
        QX_LOG(QX_LOG_TRACE, "<<<qx_hf_addFiltertoScanOption>>> Add filter type: <%d>, name: <%s>",
               static_cast<int>(holder->eOptionType), holder->strFilterName);
    CQxSScanOption* option = OptionOf(scanOption);
    // Another option frees this holder already; taking it would free it twice.
    if (option->IsForeign(holder)) {
        *pErrorCode = QX_E_INVALID_ARGUMENT;
        return;
    }
    // A refusal by AddFilter is reported as an option that is already prepared, so filters have to
    // be added before the first scan section is opened.
    if (!option->AddFilter(filter))
        *pErrorCode = QX_E_OPTION_PREPARED;
}

uint32_t qx_hf_getFilterNo(int* /*pErrorCode*/, tagQxData* scanOption)
{
    return OptionOf(scanOption)->m_vecFilterOption.GetCount();
}

tagQxData* qx_hf_getFilterByIndex(int* /*pErrorCode*/, tagQxData* scanOption, uint32_t index)
{
    return OptionOf(scanOption)->GetFilterByIndex(index);
}

uint32_t qx_hf_getFilterType(int* /*pErrorCode*/, tagQxData* filter)
{
    return static_cast<const tagQxSFilterOption*>(filter->mpData)->eOptionType;
}

// The name may be cut to fit the buffer at a whole character, and the result is the length
// actually copied.
int qx_hf_getFilterUtf8NameByIndex(int* /*pErrorCode*/, tagQxData* scanOption, uint32_t index, char* buffer,
                                   uint32_t bufferSize, uint32_t* type)
{
    cString name;
    OptionOf(scanOption)->GetFilterUtf8NameByIndex(name, index, type);
    return CopyName(name, buffer, bufferSize);
}

// The size is signed here and cast to unsigned for the copy, so it must be at least 1.
int qx_hf_getScanOptionUtf8Name(int* /*pErrorCode*/, tagQxData* scanOption, char* buffer, int bufferSize)
{
    cString name;
    OptionOf(scanOption)->GetUtf8Name(name);
    return CopyName(name, buffer, static_cast<uint32_t>(bufferSize));
}

// Suits only memory that came from malloc or its relatives, not objects made with new.
void qx_hf_freePrimitiveTypeData(int* /*pErrorCode*/, void* p)
{
    std::free(p);
}
