// The pattern reader through NFA, DFA and compression. Input: up to four
// patterns, one a line, then a line of sample text after an empty line;
// the first byte picks case folding. Sound tables, a table file round trip
// to identical tables, and the automaton's exact matches agreeing with a
// simulation of the NFA.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kvaslex/DFA_Machine.h"
#include "kvaslex/DFA_Scan.h"
#include "kvaslex/DFA_TableFile.h"
#include "kvaslex/NFA_Machine.h"
#include "support/kvaslex_nfa_sim.h"

namespace {

template <class T>
bool sameArray(const T* a, const T* b, uint32_t n)
{
    return n == 0 || (a && b && std::memcmp(a, b, n * sizeof(T)) == 0);
}

bool sameTables(const DfaTables& a, const DfaTables& b)
{
    return a.totalStates == b.totalStates && a.jamBase == b.jamBase && a.ruleCount == b.ruleCount &&
           a.ruleInfoSize == b.ruleInfoSize && sameArray(a.ruleInfo, b.ruleInfo, a.ruleInfoSize) &&
           a.acceptSize == b.acceptSize && a.baseSize == b.baseSize && a.defSize == b.defSize &&
           a.nxtSize == b.nxtSize && a.chkSize == b.chkSize && a.metaSize == b.metaSize && a.ecSize == b.ecSize &&
           sameArray(a.pAcceptTable, b.pAcceptTable, a.acceptSize) &&
           sameArray(a.pBaseTable, b.pBaseTable, a.baseSize) && sameArray(a.pDefTable, b.pDefTable, a.defSize) &&
           sameArray(a.pNxtTable, b.pNxtTable, a.nxtSize) && sameArray(a.pChkTable, b.pChkTable, a.chkSize) &&
           sameArray(a.pMetaTable, b.pMetaTable, a.metaSize) && sameArray(a.ec_table, b.ec_table, a.ecSize);
}

const std::string& scratchFile()
{
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/qx_pattern_fuzz_" + std::to_string(getpid()) + ".bin";
    }();
    return path;
}

} // namespace

constexpr uint32_t kMaxFuzzedStates = 20000;
// A small machine can still spend the whole work ceiling (a repeat of a
// repeat): under the sanitizers that takes far past the per-input timeout,
// so these builds stop at a lower one, as the real ceiling stops them.
constexpr uint64_t kMaxFuzzedWork = 1000000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qxFuzzInitOptions();
    if (size == 0 || size > 512)
        return 0;
    const uint32_t fold = data[0] & 1;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string sample;
    if (const size_t cut = input.find("\n\n"); cut != std::string_view::npos) {
        sample = input.substr(cut + 2);
        input = input.substr(0, cut);
    }
    std::vector<std::string> patterns;
    while (!input.empty() && patterns.size() < 4) {
        const size_t end = input.find('\n');
        patterns.emplace_back(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    }

    NFA_Machine nfa(fold, 0);
    QX_FUZZ_CHECK(nfa.isValid());
    for (const std::string& p : patterns)
        if (p.find('\0') == std::string::npos)
            nfa.addPattern(p.c_str(), 1);
    if (nfa.finish() != 1)
        return 0;
    // Under the sanitizers a build over a large machine takes far longer than
    // the per-input timeout; the ceilings that bound such builds have tests
    // of their own in the plain suite.
    if (nfa.stateCount() > kMaxFuzzedStates)
        return 0;
    DFA_Machine dfa(&nfa, nullptr, nullptr);
    dfa.setWorkLimitForTest(kMaxFuzzedWork);
    if (dfa.build() != 1)
        return 0;
    DfaTables tables{};
    QX_FUZZ_CHECK(dfa.compress(&tables) == 1);
    QX_FUZZ_CHECK(dfaTablesAreSound(tables));

    const std::string& path = scratchFile();
    QX_FUZZ_CHECK(DFA_WriteTableFile(path.c_str(), &tables) == 1);
    DfaTables read{};
    QX_FUZZ_CHECK(DFA_ReadTableFile(path.c_str(), &read) == 1);
    unlink(path.c_str());
    QX_FUZZ_CHECK(sameTables(tables, read));
    DFA_FreeTables(&read);

    // An exact match of the whole sample: the state after it accepts the
    // lowest rule the NFA accepts there (none, if it accepts none).
    const bool ascii = std::all_of(sample.begin(), sample.end(), [](char ch) { return (ch & 0x80) == 0; });
    if (!sample.empty() && sample.find('\n') == std::string::npos && (!fold || ascii)) {
        // Folding maps ASCII capitals to small letters before the automaton
        // sees them; the NFA simulation sees the folded text.
        std::string folded = sample;
        if (fold)
            for (char& ch : folded)
                if (ch >= 'A' && ch <= 'Z')
                    ch = char(ch - 'A' + 'a');
        const std::set<int32_t> accepted = nfaAccepts(nfa, folded);
        int32_t lastState = 0;
        const char* lastPos = nullptr;
        const int32_t state =
            DFA_RescanState(&tables, sample.data(), sample.data() + sample.size(), &lastState, &lastPos, 0);
        const int32_t rule = state > 0 && uint32_t(state) < tables.acceptSize ? tables.pAcceptTable[state] : 0;
        QX_FUZZ_CHECK(rule == (accepted.empty() ? 0 : *accepted.begin()));
    }
    DFA_FreeTables(&tables);
    return 0;
}
