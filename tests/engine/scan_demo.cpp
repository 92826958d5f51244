// Scans one text with content-filter expressions (a leading "cs:" makes an
// expression case-sensitive) and prints every hit list, each newest first,
// one hit a line: offset, length and boundary bits (1 begins, 2 ends at a
// word boundary).
//
//   scan_demo 'ab ab' ab          prints 3 2 3 and 0 2 3
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "engine/QxScanSectionScan.h"
#include "int_common/src/BitArray.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterHolder.h"

namespace {

// The default separators, as the start-up makes them for content and for
// header fields.
BitArray* SeparatorSet(const char* bytes, const char* extra)
{
    BitArray* set = BitArray_Create(256);
    if (!set)
        return nullptr;
    BitArray_Set(set, 0, 1);
    for (const char* text : {bytes, extra})
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
            if (*p < 0x80)
                BitArray_Set(set, *p, 1);
    return set;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "scan_demo: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: scan_demo TEXT EXPRESSION...\n");
        return 2;
    }
    if (!InitOptionVariables())
        return Fail("no option table");
    std::vector<tagQxExpParm> parms;
    for (int i = 2; i < argc; ++i) {
        const bool cs = std::strncmp(argv[i], "cs:", 3) == 0;
        parms.push_back({static_cast<int8_t>(cs), 1, 0, 1, argv[i] + (cs ? 3 : 0)});
    }
    tagQxExpVecParm list{static_cast<int32_t>(parms.size()), parms.data()};
    tagQxSFilterOption* holder =
        qx_fs_ComposeContentFilterOption("utf-8", "demo", 1, "", 0, "", &list, 10, 0, 1, 0);
    if (!holder)
        return Fail("an expression is not valid");

    char empty[] = "";
    char* separators[] = {empty};
    QxScanOption* set = nullptr;
    _QxDFAScanOption dfa{QX_DFA_NOT_BUILT, 0};
    if (!qx_core_ScanOption_compile(&holder, 1, separators, 1, &set, &dfa))
        return Fail("the expressions do not compile");
    const char* defaults = GetOptionString("DefaultSeparators", " \t\n\r,.", nullptr);
    BitArray* content = SeparatorSet(defaults, "");
    BitArray* header = SeparatorSet(defaults, ",;<>\"");
    set->pDefaultSeparators = content;
    set->pExtendedDefaultSeparators = header;

    QxScanSection* section = createScanSection(set);
    if (!section)
        return Fail("out of memory");
    const char* text = argv[1];
    const int32_t rc = qx_core_ScanSection_scan(section, text, static_cast<uint32_t>(std::strlen(text)), 0, 0, 0, -1,
                                                false);
    for (uint32_t id = 0; section->pContentLists && id < section->uiListCount; ++id)
        for (const MatchInfo* r = section->pContentLists[id].first; r; r = r->next)
            std::printf("%u %u %u\n", r->nOffset, r->nLength, r->uiBoundary);

    freeScanSection(section);
    qx_core_ScanOption_free(set);
    BitArray_Free(content);
    BitArray_Free(header);
    qx_fs_ReleaseFilterOption(holder);
    std::free(holder);
    FreeOptionVariables();
    return rc == 0 ? 0 : Fail("the scan failed");
}
