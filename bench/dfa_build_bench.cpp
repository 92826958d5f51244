// Cost of building the two automata of a filter set of N case-insensitive
// keywords (distinct lower-case words of the system word list, fixed seed):
// cold, and with the table files already in the cache folder; beside it the
// compile time of an RE2 alternation of the same words.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/qx_core_RegExprMgr_makeDFATables.h"
#include "options/OptionTable.h"
#include "bench/bench_support.h"

#ifdef QX_HAVE_RE2
#include <re2/re2.h>
#endif

namespace {

// The reference is to a static that the next call overwrites, so use one result before asking for
// another size. The words come from a list shuffled once, which makes the sets nested: the 100
// words are the first 100 of the 1,000. The automaton and RE2 runs of equal size therefore work on
// the same words.
const std::vector<std::string>& Words(size_t n)
{
    static std::vector<std::string> all = [] {
        std::vector<std::string> words = qxbench_LowerCaseWords(2);
        std::shuffle(words.begin(), words.end(), std::mt19937(12345));
        return words;
    }();
    static std::vector<std::string> cut;
    // A size above the length of the list gives the whole list, and an unreadable word list gives
    // an empty set.
    cut.assign(all.begin(), all.begin() + std::min(n, all.size()));
    return cut;
}

// Parsed trees of one expression per word, kept for all iterations.
class Filters {
public:
    // An expression the parser refuses is skipped, so size() can be below the number of words
    // given. Callers report or check size() for that reason.
    explicit Filters(const std::vector<std::string>& words)
    {
        for (const std::string& w : words) {
            if (QxExpTree* t = qx_ExpTree_Parse(w.c_str(), uint32_t(w.size()), nullptr, 5, 2, nullptr, 0))
                trees_.push_back(t);
        }
    }
    ~Filters()
    {
        for (QxExpTree* t : trees_)
            qx_ExpTree_Free(t);
    }
    size_t size() const { return trees_.size(); }

    // One build from a fresh manager and fresh lexers.
    struct Build {
        QxRegExprMgr mgr{};
        QxLexer* cis = nullptr;
        QxLexer* cs = nullptr;
        _QxDFAScanOption option{QX_DFA_NOT_BUILT, 0};
        // Runs for each iteration's build, so no manager, lexer or table state carries over into
        // the next one.
        ~Build()
        {
            qx_core_RegExprMgr_free(&mgr);
            qx_core_Lexer_free(cis);
            qx_core_Lexer_free(cs);
        }
    };
    // Registers each tree node that has a pattern with the new manager. The manager is handed
    // pointers to trees this object still owns, so keep the Filters alive until the Build is gone,
    // as the callers do by declaring it first.
    void prepare(Build& b) const
    {
        qx_core_RegExprMgr_init(&b.mgr);
        b.cis = qx_core_Lexer_alloc();
        b.cs = qx_core_Lexer_alloc();
        for (QxExpTree* t : trees_)
            for (uint32_t i = 0; i < t->count; ++i)
                if (t->nodes[i].pattern)
                    qx_core_RegExprMgr_addPattern(&b.mgr, t, &t->nodes[i]);
    }

private:
    std::vector<QxExpTree*> trees_;
};

// The process id keeps two runs at the same time out of each other's folder.
std::string CacheFolder()
{
    std::string dir = (std::filesystem::temp_directory_path() / ("qx-dfa-bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    return dir;
}

void RunBuilds(benchmark::State& state, bool cached)
{
    const std::vector<std::string>& words = Words(size_t(state.range(0)));
    Filters filters(words);
    std::string dir;
    if (cached) {
        dir = CacheFolder();
        SetOptionByName("ContentFilterDFACachePath", dir.c_str());
        // An untimed build that leaves its table files in the folder for the timed builds to find.
        // It is freed at the end of this block, before the loop starts.
        Filters::Build first;
        filters.prepare(first);
        qx_core_RegExprMgr_makeDFATables(&first.mgr, first.cis, first.cs, &first.option);
    } else {
        SetOptionByName("ContentFilterDFACachePath", "");
    }
    int32_t nodes = 0;
    for (auto _ : state) {
        // Only makeDFATables is timed. The Build lives on the heap so that its destruction can
        // fall inside a paused stretch; a local would be destroyed at the end of the body, after
        // the clock had resumed.
        state.PauseTiming();
        auto* b = new Filters::Build;
        filters.prepare(*b);
        state.ResumeTiming();
        if (!qx_core_RegExprMgr_makeDFATables(&b->mgr, b->cis, b->cs, &b->option))
            state.SkipWithError("build failed");
        state.PauseTiming();
        // Read before the delete; the counter shows the value of the last build.
        nodes = b->option.m_iDFAnodeNum;
        delete b;
        state.ResumeTiming();
    }
    state.counters["keywords"] = double(filters.size());
    state.counters["m_iDFAnodeNum"] = nodes;
    if (cached) {
        // The size must be read before the folder is removed. The library may call this function
        // several times while it settles on an iteration count, so each call makes and removes its
        // own folder.
        uintmax_t bytes = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().find("_cis.bin") != std::string::npos)
                bytes = e.file_size();
        state.counters["table_file_bytes"] = double(bytes);
        std::filesystem::remove_all(dir);
        SetOptionByName("ContentFilterDFACachePath", "");
    }
}

void BM_MakeDfaTablesCold(benchmark::State& state) { RunBuilds(state, false); }
void BM_MakeDfaTablesCached(benchmark::State& state) { RunBuilds(state, true); }

BENCHMARK(BM_MakeDfaTablesCold)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeDfaTablesCached)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A filter set of one expression whose automaton would pass a million
// states: the compile fails at the built-in ceiling.
void BM_MakeDfaTablesStopsAtTheCeiling(benchmark::State& state)
{
    SetOptionByName("ContentFilterDFACachePath", "");
    SetOptionByName("ContentFilterMaxDFANodeLimit", "0");
    // To know whether the 20th letter from the end was an "a", the automaton has to remember that
    // for each of the last 20 letters: 2^20 = 1,048,576 states.
    Filters filters({".REG. (a|b)*a(a|b){19}"});
    if (filters.size() != 1)
        state.SkipWithError("the expression was refused");
    for (auto _ : state) {
        state.PauseTiming();
        auto* b = new Filters::Build;
        filters.prepare(*b);
        state.ResumeTiming();
        // Success here is a build that fails with the node-limit status; a finished build or a
        // failure for another reason is reported as an error.
        if (qx_core_RegExprMgr_makeDFATables(&b->mgr, b->cis, b->cs, &b->option) ||
            b->option.m_DfaBuildStatus != QX_DFA_NODE_LIMIT)
            state.SkipWithError("the compile did not stop at the ceiling");
        state.PauseTiming();
        delete b;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MakeDfaTablesStopsAtTheCeiling)->Unit(benchmark::kMillisecond);

#ifdef QX_HAVE_RE2
void BM_Re2AlternationCompile(benchmark::State& state)
{
    const std::vector<std::string>& words = Words(size_t(state.range(0)));
    // Gives, for two words, "(?i)(ab|cd)". The words are a-z alone, so nothing needs escaping.
    std::string alternation = "(?i)(";
    for (size_t i = 0; i < words.size(); ++i)
        alternation += (i ? "|" : "") + words[i];
    alternation += ")";
    RE2::Options options;
    // 1 GiB in place of RE2's default of 8 MiB, because RE2 refuses a pattern whose program
    // outgrows its memory budget.
    options.set_max_mem(int64_t{1} << 30);
    for (auto _ : state) {
        // Covers parsing and compiling to RE2's program only: RE2 builds its automaton states
        // lazily while matching, so this is less work than filling complete tables.
        RE2 re(alternation, options);
        if (!re.ok())
            state.SkipWithError("RE2 refused the alternation");
        benchmark::DoNotOptimize(re.ProgramSize());
    }
    state.counters["keywords"] = double(words.size());
}
BENCHMARK(BM_Re2AlternationCompile)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
