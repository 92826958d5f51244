// A plain spam rule file: the fuzzed bytes after the marker line the
// settings writer puts first. A spam filter composed from it either is
// refused (null or a library error) or goes into a scan option that
// prepares with one of its results and scans the file's own text with every
// hit inside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_scan.h"
#include "scanoption/qx_fs_TextForm.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qxFuzzInitOptions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    static const std::string path = qxFuzzScratchDir() + "/rules.ini";
    std::string file = std::string(QX_TEXT_FORM_COMMENT) + "\r\n";
    file.append(reinterpret_cast<const char*>(data), size);
    FILE* f = std::fopen(path.c_str(), "wb");
    QX_FUZZ_CHECK(f != nullptr);
    QX_FUZZ_CHECK(std::fwrite(file.data(), 1, file.size(), f) == file.size());
    QX_FUZZ_CHECK(std::fclose(f) == 0);

    tagQxSFilterOption* spam = nullptr;
    try {
        spam = qx_fs_ComposeSpamFilterOption("utf-8", "spam", QxSpamDB_Import, path.c_str());
    } catch (const CQxError&) {
        return 0;
    }
    if (!spam)
        return 0;
    qxFuzzPrepareAndScan(spam, file.data(), uint32_t(file.size()));
    return 0;
}
