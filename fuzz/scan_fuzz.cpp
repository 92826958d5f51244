// The scan of fuzzed text with a fixed set of expressions of every kind:
// every hit lies inside the text, and a second scan finds the same hits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_scan.h"
#include "support/scanopt_support.h"

namespace {

struct Compiled {
    std::vector<tagQxSFilterOption*> holders;
    QxScanOption* set = nullptr;
    QxScanSection* section = nullptr;
};

// A body filter whose .NEAR. distance is 10.
tagQxSFilterOption* contentFilter(const scanopt::Expr& e)
{
    tagQxExpParm parm{static_cast<int8_t>(e.caseSensitive), 1, 0, 1, const_cast<char*>(e.text.c_str())};
    tagQxExpVecParm list{1, &parm};
    return qx_fs_ComposeContentFilterOption("utf-8", "fuzz", 1, "", 0, "", &list, 10, 0, 1, 0);
}

Compiled& compiled()
{
    // Kept for the whole run, never destroyed.
    static Compiled& c = *[] {
        qxFuzzInitOptions();
        auto* made = new Compiled;
        Compiled& out = *made;
        const std::vector<scanopt::Expr> exprs = {
            {"free"},          {"money", true},          {".WILD. free*money"}, {".REG. a.*b"},
            {".REG. [0-9]{3}-[0-9]{4}"}, {"cheap .AND. pills"}, {"win .OR. prize"}, {"offer .NEAR. now"},
            {"limited time"}, {"\xe7\x84\xa1\xe6\x96\x99"}, {"viagra .AND. .NOT. doctor"},
        };
        for (const scanopt::Expr& e : exprs) {
            out.holders.push_back(contentFilter(e));
            QX_FUZZ_CHECK(out.holders.back() != nullptr);
        }
        char empty[] = "";
        char* separators[] = {empty};
        _QxDFAScanOption dfa{QX_DFA_NOT_BUILT, 0};
        QX_FUZZ_CHECK(qx_core_ScanOption_compile(out.holders.data(), uint32_t(out.holders.size()), separators, 1,
                                                 &out.set, &dfa));
        out.set->pDefaultSeparators = qxFuzzSeparatorSet(" \t\n\r,.");
        out.set->pExtendedDefaultSeparators = qxFuzzSeparatorSet(" \t\n\r,.;<>\"");
        out.section = createScanSection(out.set);
        QX_FUZZ_CHECK(out.section != nullptr);
        return made;
    }();
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    Compiled& c = compiled();
    const signed char singleByte = static_cast<signed char>(data[0] & 1);
    const char* text = reinterpret_cast<const char*>(data) + 1;
    const uint32_t length = uint32_t(size - 1);
    std::vector<uint64_t> first;
    for (int round = 0; round < 2; ++round) {
        resetMatchInfoLists(c.section);
        const int32_t r = qx_core_ScanSection_scan(c.section, text, length, singleByte, 0, 0, -1, false);
        QX_FUZZ_CHECK(r == 0 || r == QX_SCAN_STEP_LIMIT);
        std::vector<uint64_t> hits = qxFuzzHitsInside(c.section, length);
        if (round == 0)
            first = std::move(hits);
        else
            QX_FUZZ_CHECK(hits == first);
    }
    return 0;
}
