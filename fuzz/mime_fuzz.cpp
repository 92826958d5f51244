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
    QX_FUZZ_VERDICT(qxFuzzMimeOne(data, size));
    return 0;
}
