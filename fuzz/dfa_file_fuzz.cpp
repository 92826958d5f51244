// A stored DFA cache table as outside input: whatever the reader accepts
// is sound and scans any text without fault; anything else leaves the
// record as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kvaslex/DFA_Scan.h"
#include "kvaslex/DFA_TableFile.h"

namespace {

int countHit(uint32_t, uint32_t, uint32_t offset, uint32_t length, void* context, uint32_t)
{
    const size_t textLength = *static_cast<const size_t*>(context);
    QX_FUZZ_CHECK(uint64_t{offset} + length <= textLength);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qxFuzzInitOptions();
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/qx_dfa_file_fuzz_" + std::to_string(getpid()) + ".bin";
    }();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QX_FUZZ_CHECK(fd >= 0);
    QX_FUZZ_CHECK(write(fd, data, size) == ssize_t(size));
    close(fd);

    DfaTables tables{};
    tables.totalStates = 12345;
    const int32_t read = DFA_ReadTableFile(path.c_str(), &tables);
    unlink(path.c_str());
    if (read != 1) {
        QX_FUZZ_CHECK(tables.totalStates == 12345 && tables.pAcceptTable == nullptr);
        return 0;
    }
    QX_FUZZ_CHECK(dfaTablesAreSound(tables));
    // The file's own bytes as text, from every start the scan section uses.
    const char* text = reinterpret_cast<const char*>(data);
    size_t length = size < 4096 ? size : 4096;
    DFA_Scan(0, 1, &tables, text, 0, length, countHit, &length, 0);
    DFA_Scan(0, 1, &tables, text, length / 2, length, countHit, &length, 0);
    DFA_FreeTables(&tables);
    return 0;
}
