// The subset construction and packing alone (NFA_Machine to DFA_Machine,
// no filter set around them): a blow-up that stops at the built-in
// ceilings, complete builds of the same family with 2^N states, and
// keyword sets of the word list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kvaslex/DFA_Machine.h"
#include "kvaslex/NFA_Machine.h"
#include "options/OptionTable.h"
#include "bench/bench_support.h"

namespace {

struct Built {
    int32_t result = 0;
    int32_t states = 0;
    uint32_t status = 0;
};

// One machine of the patterns, built and (when the build succeeds) packed.
Built BuildOnce(const std::vector<std::string>& patterns, uint32_t fold)
{
    NFA_Machine nfa(fold, 0);
    for (const std::string& p : patterns)
        nfa.addPattern(p.c_str(), 1);
    nfa.finish();
    DFA_Machine dfa(&nfa, nullptr, nullptr);
    Built b;
    b.result = dfa.build();
    b.states = dfa.dfaStateCount();
    b.status = dfa.getBuildResult().status;
    if (b.result == 1) {
        DfaTables t{};
        if (dfa.compress(&t) != 1)
            b.result = -1;
        DFA_FreeTables(&t);
    }
    return b;
}

std::string Repeat(int64_t n) { return "(a|b)*a(a|b){" + std::to_string(n) + "}"; }

// "(a|b)*a(a|b){19}" wants 2^20 states: the build stops at a ceiling
// without a configured node limit.
void BM_BuildStopsAtTheCeiling(benchmark::State& state)
{
    SetOptionByName("ContentFilterMaxDFANodeLimit", "0");
    Built b;
    for (auto _ : state) {
        b = BuildOnce({Repeat(19)}, 0);
        if (b.result != 0 || b.status != DFA_Machine::kNodeLimitReached)
            state.SkipWithError("the build did not stop at a ceiling");
    }
    state.counters["dfa_states"] = b.states;
}
BENCHMARK(BM_BuildStopsAtTheCeiling)->Unit(benchmark::kMillisecond);

// Complete builds of "(a|b)*a(a|b){N}": 2^(N+1) states and more.
void BM_BuildRepeat(benchmark::State& state)
{
    SetOptionByName("ContentFilterMaxDFANodeLimit", "0");
    Built b;
    for (auto _ : state) {
        b = BuildOnce({Repeat(state.range(0))}, 0);
        if (b.result != 1)
            state.SkipWithError("build failed");
    }
    state.counters["dfa_states"] = b.states;
    state.SetItemsProcessed(int64_t(state.iterations()) * b.states);
}
BENCHMARK(BM_BuildRepeat)->Arg(10)->Arg(14)->Arg(17)->Unit(benchmark::kMillisecond);

// N case-folded keywords of the word list (fixed seed).
void BM_BuildKeywords(benchmark::State& state)
{
    SetOptionByName("ContentFilterMaxDFANodeLimit", "0");
    std::vector<std::string> words = qxbench_LowerCaseWords(2);
    std::shuffle(words.begin(), words.end(), std::mt19937(12345));
    words.resize(std::min(words.size(), size_t(state.range(0))));
    Built b;
    for (auto _ : state) {
        b = BuildOnce(words, 1);
        if (b.result != 1)
            state.SkipWithError("build failed");
    }
    state.counters["dfa_states"] = b.states;
}
BENCHMARK(BM_BuildKeywords)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
