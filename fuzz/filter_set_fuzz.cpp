// Fuzzed expressions compiled into a filter set: up to eight expressions, one
// a line, then a text after an empty line; the first byte picks the case
// flags. A content filter the composer takes goes into a scan option that
// prepares with one of its results; a prepared one scans the text with
// every hit inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_scan.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qxFuzzInitOptions();
    // The built-in ceiling of a million states takes seconds to reach under
    // the sanitizers; a host's lower limit takes the same road sooner.
    QX_FUZZ_CHECK(SetOptionByName("ContentFilterMaxDFANodeLimit", "20000"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const uint8_t caseFlags = data[0];
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string text;
    if (const size_t cut = input.find("\n\n"); cut != std::string_view::npos) {
        text = input.substr(cut + 2);
        input = input.substr(0, cut);
    }
    std::vector<scanopt::Expr> exprs;
    while (!input.empty() && exprs.size() < 8) {
        const size_t end = input.find('\n');
        std::string line(input.substr(0, end));
        line = line.substr(0, line.find('\0'));
        if (!line.empty())
            exprs.push_back({line, ((caseFlags >> exprs.size()) & 1) != 0});
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    }
    if (exprs.empty())
        return 0;
    // A .NEAR. distance of 10 and an .OCCUR. count of 2, so that every
    // operator compiles.
    std::vector<tagQxExpParm> parms;
    for (const scanopt::Expr& e : exprs)
        parms.push_back({static_cast<int8_t>(e.caseSensitive), 1, 0, 1, const_cast<char*>(e.text.c_str())});
    tagQxExpVecParm list{static_cast<int32_t>(parms.size()), parms.data()};
    tagQxSFilterOption* holder = qx_fs_ComposeContentFilterOption("utf-8", "fuzz", 1, "", 0, ",", &list, 10, 2, 1, 0);
    if (!holder)
        return 0;
    qxFuzzPrepareAndScan(holder, text.data(), uint32_t(text.size()));
    return 0;
}
