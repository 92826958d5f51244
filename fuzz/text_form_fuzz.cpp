// The scan-option text form: a text the import takes is saved, the save
// imports again, and its save is the same text. Refusals are the defined
// ones: false, or a library error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "int_common/src/QxError.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "scanoption/qx_fs_ScanOption.h"

namespace {

// The save, or nothing when there is no tree to save.
std::unique_ptr<std::string> save(const CQxSScanOption& option)
{
    std::unique_ptr<char, decltype(&std::free)> text(option.SaveToString(), &std::free);
    return text ? std::make_unique<std::string>(text.get()) : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qxFuzzInitOptions();
    CFileHandler::SetTempPath(qxFuzzScratchDir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 32768)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<std::string> first;
    try {
        CQxSScanOption option("", "");
        if (!option.ImportFromString(text.c_str()))
            return 0;
        first = save(option);
    } catch (const CQxError&) {
        return 0;
    }
    if (!first)
        return 0;

    CQxSScanOption again("", "");
    QX_FUZZ_CHECK(again.ImportFromString(first->c_str()));
    const std::unique_ptr<std::string> second = save(again);
    QX_FUZZ_CHECK(second && *second == *first);
    return 0;
}
