// Keyword scanning: our automaton against RE2 and Hyperscan over English text
// (the fortune files, repeated to 32 MiB), with 100, 1,000 and 10,000
// keywords drawn from the word list, half of them words of the text. Each
// engine counts one hit per (offset, keyword) with no word byte on either
// side; unequal counts are an error. Also: ".*" patterns over one long line.
//
//   kvaslex_bench [benchmark flags]
//   kvaslex_bench --callgrind   one instrumented scan, for bench/ipb.sh
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "kvaslex/DFA_Machine.h"
#include "kvaslex/DFA_Scan.h"
#include "kvaslex/NFA_Machine.h"
#include "bench/bench_support.h"

#ifdef QX_HAVE_RE2
#include <re2/re2.h>
#endif
#ifdef QX_HAVE_HYPERSCAN
#include <hs.h>
#endif
#include <valgrind/callgrind.h>

namespace {

constexpr const char* kFortunes = "/usr/share/games/fortunes";
// This is a floor, not an exact size: data() appends whole copies of the text until it is reached.
// 32u << 20 is 33,554,432 bytes, which fits the 32-bit offsets and lengths used in the scans.
constexpr size_t kCorpusBytes = 32u << 20;

// The unsigned parameter turns a char above 0x7F into 128 to 255; a negative value other than EOF
// is undefined for std::isalnum. The set has to agree with what \b means in the RE2 and Hyperscan
// patterns, or the hit counts drift apart.
bool wordByte(unsigned char c) { return std::isalnum(c) || c == '_'; }

// The fortune text files once, in name order (not the index files, not the
// ".u8" links).
std::string fortunes()
{
    std::vector<std::string> names;
    if (DIR* d = opendir(kFortunes)) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n[0] != '.' && n.find('.') == std::string::npos)
                names.push_back(n);
        }
        closedir(d);
    }
    // readdir gives no defined order, so sorting keeps the corpus the same from one directory
    // listing to the next.
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string& n : names)
        all += qxbench_ReadAll(std::string(kFortunes) + "/" + n);
    return all;
}

// Built once by data() and read-only afterwards. A non-empty error means the other members may be
// empty or too small, so each benchmark checks it before touching them.
struct Data {
    std::string original;
    std::string corpus;
    std::vector<std::string> inText, notInText;  // [a-z] words of the list
    std::string error;
};

const Data& data()
{
    // The static initialiser runs on the first call only, which the benchmarks make ahead of their
    // timed loops, so reading and repeating the files is not measured.
    static const Data d = [] {
        Data d;
        d.original = fortunes();
        if (d.original.empty()) {
            d.error = "no fortune files (Debian package fortunes)";
            return d;
        }
        while (d.corpus.size() < kCorpusBytes)
            d.corpus += d.original;
        std::unordered_set<std::string> vocabulary;
        std::string w;
        // Collects the lower-cased runs of word bytes. The added space ends the last run; without
        // it a text ending in a word would lose that word. "Don't" gives "don" and "t".
        for (unsigned char c : d.original + " ") {
            if (wordByte(c)) {
                w += static_cast<char>(std::tolower(c));
            } else if (!w.empty()) {
                vocabulary.insert(w);
                w.clear();
            }
        }
        for (const std::string& word : qxbench_LowerCaseWords(1))
            (vocabulary.count(word) ? d.inText : d.notInText).push_back(word);
        // The largest set has 10,000 keywords, half from each list, so each list needs at least
        // 5,000 words.
        if (d.inText.size() < 5000 || d.notInText.size() < 5000)
            d.error = "word list too small (Debian package wamerican)";
        return d;
    }();
    return d;
}

std::vector<std::string> keywords(size_t count)
{
    const Data& d = data();
    return qxbench_DrawHalfAndHalf(d.inText, d.notInText, count, 20240601);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// --- ours ---

struct OurMachine {
    // Owns the compressed tables and frees them here, so keep it behind a unique_ptr: a copied
    // struct would run this destructor a second time for the same build.
    ~OurMachine() { DFA_FreeTables(&tables); }
    // Value-initialised because a build that fails before compress() still reaches the destructor,
    // which must not pass on indeterminate fields.
    DfaTables tables{};
    double buildSeconds = 0;
    int32_t states = 0;
    bool ok = false;
};

// Adds all patterns to one NFA, turns it into a DFA and compresses that into the tables. The
// result is never null; a failure shows only in ok, which callers must test before scanning.
std::unique_ptr<OurMachine> buildOurs(const std::vector<std::string>& patterns)
{
    auto m = std::make_unique<OurMachine>();
    const auto start = std::chrono::steady_clock::now();
    NFA_Machine nfa(1, 0);
    bool ok = true;
    // The call stands before "&& ok" so that each pattern is still added after one has failed. The
    // DFA steps below use the opposite order and are skipped once ok is false.
    for (const std::string& p : patterns)
        ok = nfa.addPattern(p.c_str(), 1) != 0 && ok;
    ok = nfa.finish() == 1 && ok;
    DFA_Machine dfa(&nfa, nullptr, nullptr);
    ok = ok && dfa.build() == 1 && dfa.compress(&m->tables) == 1;
    m->buildSeconds = secondsSince(start);
    m->states = dfa.getBuildResult().nodeCount;
    m->ok = ok;
    return m;
}

// Scan state handed to countHit through the context pointer. The scanners fill the first two
// members by position, so their order matters.
struct HitCounter {
    const std::string* text;
    uint32_t lastReportedKeyword;  // rules 4 .. lastReportedKeyword
    uint64_t hits = 0;
    // No offset in these texts reaches UINT32_MAX, so the first report always counts as a new
    // offset.
    uint32_t offset = UINT32_MAX;
    std::vector<uint32_t> rulesAtOffset;
};

// Counts a report only if its rule is a keyword, is new at this offset and has no word byte on
// either side. For "cat", the text "cat's" counts (end is 3, an apostrophe), while "concat" does
// not, because the byte before offset 3 is "n".
int countHit(uint32_t, uint32_t rule, uint32_t offset, uint32_t length, void* context, uint32_t)
{
    auto& c = *static_cast<HitCounter*>(context);
    if (rule < 4 || rule > c.lastReportedKeyword)
        return 0;
    // Only the rules of the current offset are remembered, which keeps the list short but relies
    // on the reports for one offset arriving together.
    if (offset != c.offset) {
        c.offset = offset;
        c.rulesAtOffset.clear();
    }
    if (std::find(c.rulesAtOffset.begin(), c.rulesAtOffset.end(), rule) != c.rulesAtOffset.end())
        return 0;
    // The rule is recorded before the boundary test, so its first report at an offset decides,
    // whatever length a later one has.
    c.rulesAtOffset.push_back(rule);
    const std::string& t = *c.text;
    const size_t end = size_t(offset) + length;
    if ((offset == 0 || !wordByte(t[offset - 1])) && (end >= t.size() || !wordByte(t[end])))
        ++c.hits;
    return 0;
}

// The scan section's loop.
uint64_t scanOurs(const DfaTables& t, const std::string& text, bool* stopped = nullptr)
{
    HitCounter counter{&text, t.ruleCount - 2};
    // The bound is inclusive, so a scan can also start at the very end of the text, and an empty
    // text still gets one call.
    for (uint64_t p = 0; p <= text.size();) {
        const int32_t r = DFA_Scan(0, 0, &t, text.data(), p, text.size(), countHit, &counter, 0);
        if (r < 0) {
            if (stopped)
                *stopped = r == -2;
            break;
        }
        p = static_cast<uint64_t>(r) + 1;
    }
    return counter.hits;
}

struct KeywordSet {
    std::vector<std::string> words;
    std::unique_ptr<OurMachine> ours;
    uint64_t referenceHits = 0;
};

// Builds the set for a count on first use and caches it, failed builds included. References stay
// valid as other counts are added, since std::map does not move its elements.
KeywordSet& keywordSet(size_t count)
{
    static std::map<size_t, KeywordSet> sets;
    KeywordSet& k = sets[count];
    if (!k.ours) {
        k.words = keywords(count);
        std::vector<std::string> quoted;
        for (const std::string& w : k.words)
            quoted.push_back("\"" + w + "\"");
        k.ours = buildOurs(quoted);
        // This untimed scan gives the count that each engine's result is compared with in
        // report().
        if (k.ours->ok)
            k.referenceHits = scanOurs(k.ours->tables, data().corpus);
    }
    return k;
}

// Call after the timed loop, when state.iterations() is final. hits must be the count of a single
// pass, because reference is one too.
void report(benchmark::State& state, double buildSeconds, int64_t dfaStates, uint64_t hits,
            uint64_t reference)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data().corpus.size()));
    state.counters["build_s"] = buildSeconds;
    state.counters["dfa_states"] = static_cast<double>(dfaStates);
    state.counters["hits"] = static_cast<double>(hits);
    if (hits != reference)
        state.SkipWithError(("hit count differs from ours: " + std::to_string(hits) + " vs " +
                             std::to_string(reference)).c_str());
}

void BM_Ours(benchmark::State& state)
{
    if (!data().error.empty())
        return state.SkipWithError(data().error.c_str());
    KeywordSet& k = keywordSet(static_cast<size_t>(state.range(0)));
    if (!k.ours->ok)
        return state.SkipWithError("our build failed");
    uint64_t hits = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(hits = scanOurs(k.ours->tables, data().corpus));
    report(state, k.ours->buildSeconds, k.ours->states, hits, k.referenceHits);
}

#ifdef QX_HAVE_RE2
void BM_Re2(benchmark::State& state)
{
    if (!data().error.empty())
        return state.SkipWithError(data().error.c_str());
    KeywordSet& k = keywordSet(static_cast<size_t>(state.range(0)));
    // The words "cat" and "dog" give (?i)\b(?:cat|dog)\b. Words are [a-z] only, so nothing needs
    // escaping. With a boundary on both sides only one keyword can match at an offset, so one
    // match here equals one (offset, keyword) pair.
    std::string pattern = "(?i)\\b(?:";
    for (size_t i = 0; i < k.words.size(); ++i)
        pattern += (i ? "|" : "") + k.words[i];
    pattern += ")\\b";
    const auto start = std::chrono::steady_clock::now();
    RE2::Options options;
    // RE2's default memory budget is far smaller; a large alternation could fail to compile or
    // push the search off the DFA onto slower engines.
    options.set_max_mem(int64_t(1) << 30);
    RE2 re(pattern, options);
    const double buildSeconds = secondsSince(start);
    if (!re.ok())
        return state.SkipWithError(re.error().c_str());
    uint64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        // FindAndConsume moves this view past each match, so every pass needs a fresh one.
        re2::StringPiece in(data().corpus);
        while (RE2::FindAndConsume(&in, re))
            ++hits;
        benchmark::DoNotOptimize(hits);
    }
    report(state, buildSeconds, 0, hits, k.referenceHits);
}
BENCHMARK(BM_Re2)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);
#endif

#ifdef QX_HAVE_HYPERSCAN
// Called once per match; returning 0 tells Hyperscan to go on. A keyword has a fixed length, so
// each match end stands for exactly one start.
int countHyperscan(unsigned, unsigned long long, unsigned long long, unsigned, void* context)
{
    ++*static_cast<uint64_t*>(context);
    return 0;
}

void BM_Hyperscan(benchmark::State& state)
{
    if (!data().error.empty())
        return state.SkipWithError(data().error.c_str());
    KeywordSet& k = keywordSet(static_cast<size_t>(state.range(0)));
    std::vector<std::string> patterns;
    std::vector<const char*> expressions;
    std::vector<unsigned> flags, ids;
    for (size_t i = 0; i < k.words.size(); ++i) {
        patterns.push_back("\\b" + k.words[i] + "\\b");
        flags.push_back(HS_FLAG_CASELESS);
        ids.push_back(static_cast<unsigned>(i));
    }
    // The pointers are taken only once patterns is complete: a later push_back could reallocate it
    // and leave them dangling.
    for (const std::string& p : patterns)
        expressions.push_back(p.c_str());
    const auto start = std::chrono::steady_clock::now();
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(expressions.data(), flags.data(), ids.data(),
                         static_cast<unsigned>(expressions.size()), HS_MODE_BLOCK, nullptr, &db,
                         &error) != HS_SUCCESS) {
        state.SkipWithError(error ? error->message : "hs_compile_multi failed");
        hs_free_compile_error(error);
        return;
    }
    const double buildSeconds = secondsSince(start);
    hs_scratch_t* scratch = nullptr;
    hs_alloc_scratch(db, &scratch);
    uint64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        hs_scan(db, data().corpus.data(), static_cast<unsigned>(data().corpus.size()), 0, scratch,
                countHyperscan, &hits);
        benchmark::DoNotOptimize(hits);
    }
    hs_free_scratch(scratch);
    hs_free_database(db);
    report(state, buildSeconds, 0, hits, k.referenceHits);
}
BENCHMARK(BM_Hyperscan)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

BENCHMARK(BM_Ours)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Twenty "w1.*w2" patterns over one line without a line feed: a token that
// has read w1 runs to the end of the line, from every start before the last
// w1, so the cost grows with n times the line length (the 1 MiB line takes
// minutes).
void BM_LongLine(benchmark::State& state)
{
    if (!data().error.empty())
        return state.SkipWithError(data().error.c_str());
    const size_t length = static_cast<size_t>(state.range(0));
    std::string line = data().original.substr(0, length);
    // A line feed would end the ".*" part of a token; replacing it by a space keeps the length
    // unchanged.
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::vector<std::string> patterns;
    const std::vector<std::string>& words = data().inText;
    // The multipliers spread the picks over the list: i = 0 takes words 0 and 13, i = 1 takes 7919
    // and 104742, each modulo the list size. The quotes enclose only the words, leaving ".*" as an
    // operator.
    for (size_t i = 0; i < 20; ++i)
        patterns.push_back("\"" + words[(i * 7919) % words.size()] + "\".*\"" +
                           words[(i * 104729 + 13) % words.size()] + "\"");
    std::unique_ptr<OurMachine> m = buildOurs(patterns);
    if (!m->ok)
        return state.SkipWithError("our build failed");
    uint64_t calls = 0;
    for (auto _ : state) {
        calls = 0;
        HitCounter counter{&line, m->tables.ruleCount - 2};
        // Same loop as scanOurs, repeated here to count the scan calls.
        for (uint64_t p = 0; p <= line.size();) {
            ++calls;
            const int32_t r = DFA_Scan(0, 0, &m->tables, line.data(), p, line.size(), countHit,
                                       &counter, 0);
            if (r < 0)
                break;
            p = static_cast<uint64_t>(r) + 1;
        }
        benchmark::DoNotOptimize(counter.hits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
    state.counters["dfa_states"] = m->states;
    state.counters["scan_calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_LongLine)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);

// One scan of 4 MiB with the 1,000-keyword machine, instrumented alone.
int callgrindScan()
{
    if (!data().error.empty()) {
        std::fprintf(stderr, "%s\n", data().error.c_str());
        return 1;
    }
    const std::string text = data().corpus.substr(0, 4u << 20);
    // Builds its own set instead of using keywordSet(), which would also scan the whole corpus for
    // a reference count.
    KeywordSet k;
    k.words = keywords(1000);
    std::vector<std::string> quoted;
    for (const std::string& w : k.words)
        quoted.push_back("\"" + w + "\"");
    std::unique_ptr<OurMachine> m = buildOurs(quoted);
    if (!m->ok)
        return 1;
    // Collection is off at start (--collect-atstart=no): on only for the scan.
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_TOGGLE_COLLECT;
    const uint64_t hits = scanOurs(m->tables, text);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("scanned_bytes %zu hits %llu\n", text.size(), static_cast<unsigned long long>(hits));
    return 0;
}

}  // namespace

// --callgrind wins wherever it stands among the arguments, and the benchmark flags are then not
// read.
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--callgrind") == 0)
            return callgrindScan();
    return qxbench_RunBenchmarks(argc, argv);
}
