// Scans one text with content-filter expressions and prints, for each
// expression in the order given, its hits: offset, length and boundary bits
// (1 begins, 2 ends at a word boundary), each pattern's hits newest first.
// A leading "cs:" makes an expression case-sensitive.
//
//   scan_demo TEXT EXPRESSION...
//   scan_demo -f FILE EXPRESSION...     the text is the file's bytes
//   scan_demo - EXPRESSION...           the text is standard input
//
//   scan_demo 'ab ab' ab                prints 3 2 3 and 0 2 3
//
// Exit status: 0 scanned, 1 an expression refused or the scan failed, 2 a
// usage or input error.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "expr/QxExpTree.h"
#include "expr/QxExpTreeList.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "engine/QxScanSectionScan.h"
#include "int_common/src/BitArray.h"
#include "kvaslex/NFA_Machine.h"
#include "kvaslex/ReLex.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_FilterStruc.h"

namespace {

// Refusal and the final composing must use the same two values, so that an expression is judged on
// its own as it will be compiled.
constexpr uint32_t kNearness = 10;
constexpr uint32_t kOccurrence = 2;

// The default separators, as the start-up makes them for content and for
// header fields.
BitArray* SeparatorSet(const char* bytes, const char* extra)
{
    BitArray* set = BitArray_Create(256);
    if (!set)
        return nullptr;
    // NUL has to be set by hand, because the loops below stop at it and can never add it. Bytes of
    // 0x80 and above are passed over, as they are parts of multibyte characters in UTF-8.
    BitArray_Set(set, 0, 1);
    for (const char* text : {bytes, extra})
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
            if (*p < 0x80)
                BitArray_Set(set, *p, 1);
    return set;
}

int Fail(const std::string& what, int status = 1)
{
    std::fprintf(stderr, "scan_demo: %s\n", what.c_str());
    return status;
}

int Usage()
{
    std::fprintf(stderr, "usage: scan_demo TEXT EXPRESSION...\n"
                         "       scan_demo -f FILE EXPRESSION...\n"
                         "       scan_demo - EXPRESSION...\n");
    return 2;
}

bool ReadAll(FILE* in, std::string* out)
{
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, in)) > 0)
        out->append(buf, got);
    // fread gives 0 both at the end and on an error, and only ferror tells them apart. On failure
    // out keeps the bytes read so far.
    return !std::ferror(in);
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Stands in for the conversion of regular expressions and accepts each one, so that a parse under
// this hook fails on grammar alone.
bool AcceptUnconverted(QxExpTree*, uint32_t, uint32_t, const QxSynonymList*)
{
    return true;
}

// Why the engine refuses an expression, as far as its parts tell: the
// grammar alone, then each raw regular expression through the pattern
// reader; "" when the expression is accepted.
std::string Refusal(const char* text)
{
    const char* p = text;
    while (IsBlank(*p))
        ++p;
    // The test is on text, not on p: "" is empty, while " \t" has characters but leaves p at the
    // end, which gives the other reason.
    if (!*text)
        return "it is empty";
    if (!*p)
        return "it holds only blanks";
    const uint32_t length = static_cast<uint32_t>(std::strlen(p));

    // The hook is shared by all parses, so it is cleared straight after this one; left in place,
    // the second parse would skip the conversion too and never find a bad pattern.
    qx_ExpTree_SetConvertHook(AcceptUnconverted);
    QxExpTree* grammar = qx_ExpTree_Parse(p, length, nullptr, kNearness, kOccurrence, nullptr, 0);
    qx_ExpTree_SetConvertHook(nullptr);
    if (!grammar)
        return "parse error";

    std::string reason;
    QxExpTree* full = qx_ExpTree_Parse(p, length, nullptr, kNearness, kOccurrence, nullptr, 0);
    if (!full) {
        // The full parse left no tree to inspect, so the search for the culprit walks the grammar
        // tree. It stops at the first regular expression that yields an error text; for ".REG.
        // a[b" that is "bad character class".
        for (uint32_t i = 0; i < grammar->count && reason.empty(); ++i) {
            const QxExpTreeNode& node = grammar->nodes[i];
            if (node.kind != QX_EXP_REG || node.left == QX_EXP_NONE)
                continue;
            const char* raw = grammar->nodes[node.left].text;
            NFA_Machine reader(0, 0);
            if (reader.isValid() && reader.addPattern(raw, 0) == 0 && !reader.lexer().errorTexts().empty())
                reason = std::string(".REG. ") + raw + ": " + reader.lexer().errorTexts().front();
        }
        if (reason.empty())
            reason = "its patterns cannot be made";
    }
    qx_ExpTree_Free(full);
    qx_ExpTree_Free(grammar);
    return reason;
}

// The pattern ids of an expression's tree, ascending.
std::vector<uint32_t> PatternIds(const QxRegExprMgr& mgr, const QxExpTree* tree)
{
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; tree && i < mgr.count; ++i)
        if (mgr.records[i].tree == tree)
            ids.push_back(mgr.records[i].id);
    // Several records of one tree can carry the same id, and printing that list twice would double
    // its hits. unique drops only neighbouring repeats, so the sort must come first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// What a run makes, freed in reverse order whichever way it ends.
struct Run {
    bool options = false;
    tagQxSFilterOption* holder = nullptr;
    QxScanOption* set = nullptr;
    BitArray* content = nullptr;
    BitArray* header = nullptr;
    QxScanSection* section = nullptr;
    QxScanSection* probe = nullptr;

    ~Run()
    {
        // The sections were created from the set, and the set points at the two separator arrays,
        // so the order is sections, set, arrays. The option table goes last because the other
        // pieces were made while it existed.
        freeScanSection(probe);
        freeScanSection(section);
        qx_core_ScanOption_free(set);
        BitArray_Free(content);
        BitArray_Free(header);
        if (holder) {
            qx_fs_ReleaseFilterOption(holder);
            std::free(holder);
        }
        if (options)
            FreeOptionVariables();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    std::string text;
    // Index of the first expression in argv: 2 after a text or "-", 3 after "-f FILE".
    int first = 2;
    if (argc >= 2 && std::strcmp(argv[1], "-f") == 0) {
        if (argc < 4)
            return Usage();
        FILE* in = std::fopen(argv[2], "rb");
        if (!in)
            return Fail(std::string("cannot open ") + argv[2] + ": " + std::strerror(errno), 2);
        const bool ok = ReadAll(in, &text);
        std::fclose(in);
        if (!ok)
            return Fail(std::string("cannot read ") + argv[2], 2);
        first = 3;
    } else if (argc >= 2 && std::strcmp(argv[1], "-") == 0) {
        if (argc < 3)
            return Usage();
        if (!ReadAll(stdin, &text))
            return Fail("cannot read standard input", 2);
    } else if (argc >= 3) {
        text = argv[1];
    } else {
        return Usage();
    }
    if (argc <= first)
        return Usage();
    // The scan takes a 32-bit length; a larger size would be cut silently by the cast further
    // down.
    if (text.size() > UINT32_MAX)
        return Fail("the text is larger than 4 GiB", 2);

    Run run;
    // The result is stored before it is tested, so that ~Run frees the table only if it was made.
    if (!(run.options = InitOptionVariables()))
        return Fail("no option table");
    std::vector<tagQxExpParm> parms;
    for (int i = first; i < argc; ++i) {
        const bool cs = std::strncmp(argv[i], "cs:", 3) == 0;
        char* expression = argv[i] + (cs ? 3 : 0);
        // Checking the expressions one at a time lets the message name the argument, counted from
        // 1. Composing them together gives a single result for the whole list.
        const std::string reason = Refusal(expression);
        if (!reason.empty())
            return Fail("expression argument " + std::to_string(i - first + 1) + " '" + argv[i] +
                        "' is refused: " + reason);
        parms.push_back({static_cast<int8_t>(cs), 1, 0, 1, expression});
    }
    // The list borrows the array of parms, so nothing may be added to parms from here on. The
    // expression pointers lead into argv, which lasts as long as the program.
    tagQxExpVecParm list{static_cast<int32_t>(parms.size()), parms.data()};
    run.holder = qx_fs_ComposeContentFilterOption("utf-8", "demo", 1, "", 0, "", &list, kNearness, kOccurrence, 1,
                                                  0);
    if (!run.holder)
        return Fail("the expressions are refused together");

    char empty[] = "";
    char* separators[] = {empty};
    _QxDFAScanOption dfa{QX_DFA_NOT_BUILT, 0};
    if (!qx_core_ScanOption_compile(&run.holder, 1, separators, 1, &run.set, &dfa))
        return Fail("the expressions do not compile");
    const char* defaults = GetOptionString("DefaultSeparators", " \t\n\r,.", nullptr);
    run.content = SeparatorSet(defaults, "");
    run.header = SeparatorSet(defaults, ",;<>\"");
    if (!run.content || !run.header)
        return Fail("out of memory");
    // The set only borrows the two arrays; run still owns them and frees them after the set.
    run.set->pDefaultSeparators = run.content;
    run.set->pExtendedDefaultSeparators = run.header;

    run.section = createScanSection(run.set);
    if (!run.section)
        return Fail("out of memory");
    QxScanSection* section = run.section;
    const int32_t limit = section->iHitLimit;
    const auto length = static_cast<uint32_t>(text.size());
    // The result is kept rather than acted on at once, so that hits recorded before a step limit
    // are still printed.
    int32_t rc = qx_core_ScanSection_scan(section, text.data(), length, 0, 0, 0, -1, false);
    // A list that holds the limit may be complete or cut: a second scan with
    // room for one more hit tells which.
    bool full = false;
    for (uint32_t id = 0; section->pContentLists && id < section->uiListCount; ++id)
        full = full || section->pContentLists[id].count >= limit;
    // With a limit of 32, a text of 32 hits fills the list, and the second scan, with room for 33,
    // finds 32 again: complete. A text of 33 hits gives 33 there, and the list is reported as cut.
    if (rc == 0 && full) {
        run.probe = createScanSection(run.set);
        if (!run.probe)
            return Fail("out of memory");
        run.probe->iHitLimit = limit + 1;
        rc = qx_core_ScanSection_scan(run.probe, text.data(), length, 0, 0, 0, -1, false);
    }
    const QxScanSection* probe = run.probe;

    // The trees stand in the order of parms, which is why the same index e serves for the argument
    // and its tree.
    const QxExpTreeVec* trees = static_cast<tagQxSContentFilter*>(run.holder->pFilterStruc)->pExpTreeSet->slots[0];
    for (uint32_t e = 0; e < parms.size(); ++e) {
        std::string lines;
        int32_t hits = 0;
        bool cut = false;
        for (uint32_t id : PatternIds(run.set->regExprMgr, trees->trees[e])) {
            // The lists are NULL when the set has no patterns, and an id beyond the count has no
            // list.
            if (!section->pContentLists || id >= section->uiListCount)
                continue;
            const MatchInfoList& kept = section->pContentLists[id];
            hits += kept.count;
            // Both sections come from the same set, so an id names the same pattern in each and
            // the counts can be compared.
            cut = cut || (probe && probe->pContentLists[id].count > kept.count);
            for (const MatchInfo* r = kept.first; r; r = r->next)
                lines += std::to_string(r->nOffset) + " " + std::to_string(r->nLength) + " " +
                         std::to_string(r->uiBoundary) + "\n";
        }
        std::printf("expression %u: %d hit%s", e + 1, hits, hits == 1 ? "" : "s");
        if (cut)
            std::printf(" (a pattern stopped at the limit of %d hits; later ones are not kept)", limit);
        std::printf("\n%s", lines.c_str());
    }

    // This comes after the printing on purpose: the partial hits are on standard output, and the
    // exit status is still 1.
    if (rc == QX_SCAN_STEP_LIMIT)
        return Fail("the scan stopped at its step limit; the hits above are those found before");
    return rc == 0 ? 0 : Fail("the scan failed");
}
