// The scan of fuzzed text with a fixed set of expressions of every kind:
// every hit lies inside the text, a second scan finds the same hits, and
// the scan's roads (the shared runs, and for a set of plain keywords the
// multi-start automaton) leave the lists of the reference driver.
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
    QxScanSection* reference = nullptr;
};

// A body filter whose .NEAR. distance is 10.
tagQxSFilterOption* contentFilter(const scanopt::Expr& e)
{
    tagQxExpParm parm{static_cast<int8_t>(e.caseSensitive), 1, 0, 1, const_cast<char*>(e.text.c_str())};
    tagQxExpVecParm list{1, &parm};
    return qx_fs_ComposeContentFilterOption("utf-8", "fuzz", 1, "", 0, "", &list, 10, 0, 1, 0);
}

// The expressions compiled into one set, with a section on the road the set
// chooses and a second held on the reference road. Kept for the whole run,
// never destroyed.
Compiled& compile(const std::vector<scanopt::Expr>& exprs)
{
    qxFuzzInitOptions();
    auto* made = new Compiled;
    Compiled& out = *made;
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
    out.reference = createScanSection(out.set);
    QX_FUZZ_CHECK(out.section != nullptr && out.reference != nullptr);
    out.reference->uiRoad = QX_SCAN_ROAD_REFERENCE;
    return out;
}

// Expressions of every kind.
Compiled& compiled()
{
    static Compiled& c = compile({
        {"free"},          {"money", true},          {".WILD. free*money"}, {".REG. a.*b"},
        {".REG. [0-9]{3}-[0-9]{4}"}, {"cheap .AND. pills"}, {"win .OR. prize"}, {"offer .NEAR. now"},
        {"limited time"}, {"\xe7\x84\xa1\xe6\x96\x99"}, {"viagra .AND. .NOT. doctor"},
    });
    return c;
}

// Plain keywords: the fast road's sets.
Compiled& keywords()
{
    static Compiled& c = [] () -> Compiled& {
        Compiled& out = compile({
            {"free"}, {"fre"}, {"ee"}, {"Money", true}, {"\xe7\x84\xa1\xe6\x96\x99"}, {"a"}, {"caf\xc3\xa9"},
        });
        QX_FUZZ_CHECK(out.set->pKeywordRoad != nullptr);
        return out;
    }();
    return c;
}

// Every record of both list arrays, in list order.
std::vector<uint64_t> records(const QxScanSection* s)
{
    std::vector<uint64_t> out;
    for (const MatchInfoList* lists : {s->pContentLists, s->pHeaderLists})
        for (uint32_t id = 0; lists && id < s->uiListCount; ++id)
            for (const MatchInfo* r = lists[id].first; r; r = r->next) {
                out.push_back(uint64_t{id} << 32 | r->nOffset);
                out.push_back(uint64_t{r->nLength} << 32 | r->uiBoundary);
                out.push_back(uint64_t{r->nWordIndex} << 32 | uint32_t(r->iHeaderIndex));
            }
    return out;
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
    // The driver's loop with shared runs against the reference driver.
    resetMatchInfoLists(c.section);
    resetMatchInfoLists(c.reference);
    const int32_t shared = qx_core_ScanSection_scan(c.section, text, length, singleByte, 0, 0, -1, false);
    const int32_t reference = qx_core_ScanSection_scan(c.reference, text, length, singleByte, 0, 0, -1, false);
    QX_FUZZ_CHECK(shared == reference);
    QX_FUZZ_CHECK(records(c.section) == records(c.reference));
    Compiled& k = keywords();
    const signed char header = static_cast<signed char>((data[0] >> 1) & 1);
    for (QxScanSection* s : {k.section, k.reference}) {
        resetMatchInfoLists(s);
        QX_FUZZ_CHECK(qx_core_ScanSection_scan(s, text, length, singleByte, 0, header, -1, false) == 0);
    }
    QX_FUZZ_CHECK(records(k.section) == records(k.reference));
    return 0;
}
