// The expression parser with its pattern conversion, and the validation of
// a content filter made of the expression; the first byte picks the case
// flag and the full-width option.
#include <cstddef>
#include <cstdint>
#include <string>

#include "expr/QxExpTree.h"
#include "fuzz/fuzz_support.h"
#include "support/scanopt_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qxFuzzInitOptions();
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    QX_FUZZ_CHECK(SetOptionByName("EnableJPFWRomanCharacterClass", (flags & 2) ? "yes" : "no"));
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const uint8_t caseSensitive = flags & 1;

    QxExpTree* tree = qx_ExpTree_Parse(text.data(), uint32_t(text.size()), nullptr, 5, 2, nullptr, caseSensitive);
    // The same text parses the same way again.
    QxExpTree* again = qx_ExpTree_Parse(text.data(), uint32_t(text.size()), nullptr, 5, 2, nullptr, caseSensitive);
    QX_FUZZ_CHECK((tree == nullptr) == (again == nullptr));
    if (tree)
        QX_FUZZ_CHECK(tree->count == again->count);
    qx_ExpTree_Free(tree);
    qx_ExpTree_Free(again);

    scanopt::Free(scanopt::Content({{text.substr(0, text.find('\0')), caseSensitive != 0}}));
    return 0;
}
