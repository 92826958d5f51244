// Header lines through the host list into the item map and its flat form,
// and as an embedded section's headers: names lower-case and in order,
// parameter values stripped.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "support/dispatch_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string fault = qxFuzzMimeOne(data, size);
    if (!fault.empty())
        std::fprintf(stderr, "%s\n", fault.c_str());
    QX_FUZZ_CHECK(fault.empty());
    return 0;
}
