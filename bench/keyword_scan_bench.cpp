// Keyword scanning against RE2 and Hyperscan, all engines in one process.
//
// Text: every /usr/share/doc/*/changelog.Debian.gz in C-locale name order,
// decompressed, concatenated, repeated and cut to 32 MiB, scanned as fields
// of 1 MiB (the lists are reset per field, so that the per-pattern hit
// limit does not cut the counts). Keywords: the distinct a-z words of at
// least 2 letters of /usr/share/dict/american-english, shuffled with a fixed
// seed, the first 100 / 1,000 / 10,000; whole-word and case-insensitive for
// every engine: ours with every ASCII byte but [0-9A-Za-z_] as separator,
// RE2 as (?i)\b(?:w1|...)\b, Hyperscan as \bw\b caseless in block mode.
//
// Roads: the scan section as a host drives it (qx_core_ScanSection_scan,
// the fast road where the set has one), the same section held on the
// reference road, and the bare fast driver (its reports counted, no
// callbacks into the section). The summary after the run gives MB/s, the
// ratios ours/RE2 and ours/Hyperscan, and the hit counts of all engines;
// hits next to a byte 0x80-0xFF are counted apart, since there this
// system's word rule differs from \b. Preparation (cold, from the cache,
// RE2's compile, hs_compile_multi) and a long line with ".WILD. free *
// money" against the same bytes in 80-byte lines complete it (the set is
// not one for the multi-start automaton: the driver's loop with shared runs
// scans it).
//
// The figures are the best iteration of each benchmark (the machine may be
// shared).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_support.h"
#include "bench/bench_world.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "engine/QxScanSectionScan.h"
#include "int_common/src/BitArray.h"
#include "kvaslex/DFA_MultiStart.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterHolder.h"

#ifdef QX_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef QX_HAVE_RE2
#include <re2/re2.h>
#endif
#ifdef QX_HAVE_HYPERSCAN
#include <hs/hs.h>
#endif

namespace {

// 32 MiB over 1 MiB gives 32 whole fields with no remainder. BM_ScanSectionThreads passes
// kFieldBytes as the length of each field without clipping it, so the corpus and its 8 MiB share
// must stay multiples of the field size.
constexpr size_t kCorpusBytes = 32u << 20;
constexpr size_t kFieldBytes = 1u << 20;
constexpr unsigned kSeed = 20240719;
// The largest entry is also the lowest word count that GetData accepts. The preparation benchmarks
// and Summary repeat 10000 as a literal, so a change here has to be carried over to them.
const int kSizes[] = {100, 1000, 10000};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// ------------------------------------------------------------------ inputs

struct Data {
    // Exactly kCorpusBytes long once loading succeeds. The benchmarks over it test error first,
    // because a failed load may leave it empty.
    std::string corpus;
    std::vector<std::string> words;  // shuffled
    std::string error;
};

// Returns the decompressed bytes, or an empty string when the file cannot be opened or zlib is not
// built in. gzread gives 0 at the end and -1 on an error, and both end the loop, so a damaged file
// contributes what was read before the damage.
std::string Gunzip(const std::string& path)
{
    std::string out;
#ifdef QX_HAVE_ZLIB
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buffer[1 << 16];
    for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    gzclose(f);
#else
    (void)path;
#endif
    return out;
}

const Data& GetData()
{
    // Loaded once, on the first call, and read-only afterwards, so the scanning threads share it
    // without a lock. A failed step returns early with error set, and callers then skip instead of
    // measuring a partial corpus.
    static const Data d = [] {
        Data d;
#ifndef QX_HAVE_ZLIB
        d.error = "built without zlib";
        return d;
#endif
        std::vector<std::string> files;
        std::error_code ec;
        // With the error code passed in, a missing folder yields an empty loop instead of an
        // exception, and the run ends in the "no changelog" error below.
        for (const auto& e : std::filesystem::directory_iterator("/usr/share/doc", ec)) {
            const auto f = e.path() / "changelog.Debian.gz";
            if (std::filesystem::is_regular_file(f, ec))
                files.push_back(f.string());
        }
        std::sort(files.begin(), files.end());  // byte order: the C locale's
        std::string original;
        for (const std::string& f : files)
            original += Gunzip(f);
        // This test must come before the repeat loop: appending an empty string would never bring
        // the corpus to its size.
        if (original.empty()) {
            d.error = "no /usr/share/doc/*/changelog.Debian.gz";
            return d;
        }
        while (d.corpus.size() < kCorpusBytes)
            d.corpus += original;
        d.corpus.resize(kCorpusBytes);
        d.words = qxbench_LowerCaseWords(2);
        // Keywords() takes a prefix of this list without a check of its own, so the list must hold
        // at least as many words as the largest entry of kSizes.
        if (d.words.size() < 10000) {
            d.error = "too few words (Debian package wamerican)";
            return d;
        }
        // One shuffle serves all sizes, and each keyword set is a prefix of the result. The 100
        // keywords are therefore part of the 1,000, and those part of the 10,000, and every engine
        // gets the same words in the same order.
        std::mt19937 rng(kSeed);
        std::shuffle(d.words.begin(), d.words.end(), rng);
        return d;
    }();
    return d;
}

// The first n shuffled words. n must not exceed the word count, which holds for the sizes used
// here once GetData() has reported no error.
std::vector<std::string> Keywords(size_t n)
{
    const Data& d = GetData();
    return std::vector<std::string>(d.words.begin(), d.words.begin() + static_cast<std::ptrdiff_t>(n));
}

// The byte class behind \b in the other engines, written out so that it does not depend on the
// locale. Bytes from 0x80 up are not word bytes here, yet NonWordAscii() does not make them
// separators either, which is why Hits counts them apart.
bool WordByte(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Hits of one engine: those next to a byte 0x80-0xFF apart.
struct Hits {
    int64_t plain = 0;
    int64_t nearHighBytes = 0;
    // Looks at the byte just before and the byte just after the hit; the ends of the field count
    // as no neighbour. For "caf" in "caf\xC3\xA9" offset is 0 and length 3, the byte at 3 is 0xC3,
    // so the hit goes to nearHighBytes.
    void add(const char* field, size_t size, size_t offset, size_t length)
    {
        const bool high = (offset > 0 && static_cast<unsigned char>(field[offset - 1]) >= 0x80) ||
                          (offset + length < size && static_cast<unsigned char>(field[offset + length]) >= 0x80);
        ++(high ? nearHighBytes : plain);
    }
};

// Results for the summary, by (road, keyword count).
struct Result {
    double mbps = 0;
    Hits hits;
    double seconds = 0;
};
// Filled by the benchmarks while they run and read by Summary after them. The road names are plain
// strings that must match on both sides; a mismatch shows as a missing result, not as an error.
std::map<std::pair<std::string, int>, Result> g_results;

// Two rates come out of this: the library's own, averaged over all iterations, and mbps for the
// summary, from the best iteration alone. The unit is 10^6 bytes, so 33,554,432 bytes in 0.1 s are
// about 336 MB/s. The library may call a benchmark several times to settle the iteration count;
// the entry is overwritten, so the last call stands.
void Record(benchmark::State& state, const std::string& road, int n, double best, size_t bytes, const Hits& hits)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["hits"] = static_cast<double>(hits.plain);
    state.counters["hits_high"] = static_cast<double>(hits.nearHighBytes);
    Result& r = g_results[{road, n}];
    r.mbps = static_cast<double>(bytes) / best / 1e6;
    r.hits = hits;
    r.seconds = best;
}

// ------------------------------------------------------------------ ours

std::string NonWordAscii()
{
    // Starts at 1 because the result is handed on as a zero-terminated char*. Of the 127 values
    // from 1 to 0x7F, 63 are word bytes, which leaves 64 separators.
    std::string s;
    for (int c = 1; c < 0x80; ++c)
        if (!WordByte(static_cast<unsigned char>(c)))
            s += static_cast<char>(c);
    return s;
}

// One content filter of the expressions, compiled, with a scan section.
class Scanner {
public:
    // Composes the filter, compiles it to a set and opens a section over the set. If compiling
    // fails it returns early and m_section stays null, so callers must test ready() before they
    // scan or choose a road.
    Scanner(const std::vector<std::string>& expressions, const char* cacheFolder)
    {
        InitOptionVariables();
        SetOptionByName("MatchInfoNumLimitation", "5000");
        // The cache folder is a process-wide option, not an argument of the compile. It is set
        // just before the compile and emptied again right after it, so that one scanner's folder
        // does not carry over to the next.
        SetOptionByName("ContentFilterDFACachePath", cacheFolder ? cacheFolder : "");
        // The entries point into the caller's strings, which therefore have to stay unchanged
        // while the filter is composed.
        std::vector<tagQxExpParm> parms;
        for (const std::string& e : expressions)
            parms.push_back({0, 1, 0, 1, const_cast<char*>(e.c_str())});
        tagQxExpVecParm list{static_cast<int32_t>(parms.size()), parms.data()};
        // Preparation: the expressions read and checked, then the compile.
        const Clock::time_point start = Clock::now();
        m_holder = qx_fs_ComposeContentFilterOption("utf-8", "bench", 1, "", 0, "", &list, 10, 0, 1, 0);
        m_separators = NonWordAscii();
        char* separators[] = {m_separators.data()};
        _QxDFAScanOption dfa{QX_DFA_NOT_BUILT, 0};
        const bool compiled = m_holder && qx_core_ScanOption_compile(&m_holder, 1, separators, 1, &m_set, &dfa);
        // Taken before the separator arrays and the section are made, so prepareSeconds covers
        // only composing and compiling, for failed compiles too.
        prepareSeconds = Seconds(start);
        SetOptionByName("ContentFilterDFACachePath", "");
        if (!compiled)
            return;
        m_defaults = qxbench_Separators(" \t\n\r,.");
        m_extended = qxbench_Separators(" \t\n\r,.;<>\"");
        // The set needs both default separator arrays in place before a section is created over
        // it. It only holds the pointers: the arrays belong to this object, which frees them
        // itself.
        m_set->pDefaultSeparators = m_defaults;
        m_set->pExtendedDefaultSeparators = m_extended;
        m_section = createScanSection(m_set);
    }
    ~Scanner()
    {
        // Torn down against the order of construction: the section refers to the set, and the set
        // refers to the two arrays, so each goes before what it points to. For the holder, its
        // contents are released first and the struct itself is then given to std::free.
        freeScanSection(m_section);
        qx_core_ScanOption_free(m_set);
        BitArray_Free(m_defaults);
        BitArray_Free(m_extended);
        if (m_holder) {
            qx_fs_ReleaseFilterOption(m_holder);
            std::free(m_holder);
        }
    }
    // The class owns raw pointers; a copy would free the same section, set and arrays a second
    // time.
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    bool ready() const { return m_section != nullptr; }
    // True when the compile derived a multi-start automaton for the set. Sets without one still
    // scan, but the fast-road benchmarks skip them.
    bool hasRoad() const { return m_set && m_set->pKeywordRoad; }
    QxScanOption* sharedSet() const { return m_set; }
    const QxScanOption* set() const { return m_set; }
    // Needs ready(). The choice stays with the section, so whoever changes it on a shared scanner
    // has to put QX_SCAN_ROAD_AUTO back.
    void setRoad(uint8_t road) { m_section->uiRoad = road; }

    // One field; its records are counted when hits is given.
    void scan(const char* field, size_t size, Hits* hits)
    {
        // The lists are emptied first, so the records walked below belong to this field alone and
        // their offsets can be used as indexes into it. Without the reset, earlier fields would be
        // counted again and would use up the per-pattern limit of 5000.
        resetMatchInfoLists(m_section);
        qx_core_ScanSection_scan(m_section, field, static_cast<uint32_t>(size), 0, 0, 0, -1, false);
        if (!hits)
            return;
        for (uint32_t i = 0; i < m_section->uiListCount; ++i)
            for (const MatchInfo* r = m_section->pContentLists[i].first; r; r = r->next)
                hits->add(field, size, r->nOffset, r->nLength);
    }

    double prepareSeconds = 0;

private:
    tagQxSFilterOption* m_holder = nullptr;
    std::string m_separators;
    QxScanOption* m_set = nullptr;
    BitArray* m_defaults = nullptr;
    BitArray* m_extended = nullptr;
    QxScanSection* m_section = nullptr;
};

// Compiles a set on the first request for its size and keeps it for the rest of the run, so
// several benchmarks share one section. A scanner that failed to compile is kept as well, hence
// the ready() tests at the callers. The map has no lock of its own.
Scanner& KeywordScanner(int n)
{
    static std::map<int, std::unique_ptr<Scanner>> scanners;
    auto& s = scanners[n];
    if (!s)
        s = std::make_unique<Scanner>(Keywords(static_cast<size_t>(n)), nullptr);
    return *s;
}

// Runs perField over the whole corpus once per iteration and returns the shortest time. Only the
// first iteration passes hits, so the counts are those of one pass, and the cost of counting drops
// out of the minimum when a later iteration is faster. With a single iteration, as on the
// reference road, the figure includes the counting.
template <typename Field>
double BestOf(benchmark::State& state, Field&& perField, Hits& hits)
{
    const std::string& corpus = GetData().corpus;
    double best = 1e30;
    bool first = true;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (size_t at = 0; at < corpus.size(); at += kFieldBytes)
            perField(corpus.data() + at, std::min(kFieldBytes, corpus.size() - at), first ? &hits : nullptr);
        best = std::min(best, Seconds(start));
        first = false;
    }
    return best;
}

void SectionRoad(benchmark::State& state, uint8_t road, const char* name)
{
    const Data& d = GetData();
    if (!d.error.empty())
        return state.SkipWithError(d.error.c_str());
    const int n = static_cast<int>(state.range(0));
    Scanner& scanner = KeywordScanner(n);
    if (!scanner.ready())
        return state.SkipWithError("the keywords do not compile");
    // Without this test a set lacking the automaton would be scanned some other way and still be
    // reported as the fast road.
    if (road == QX_SCAN_ROAD_AUTO && !scanner.hasRoad())
        return state.SkipWithError("the set has no fast road");
    scanner.setRoad(road);
    Hits hits;
    const double best =
        BestOf(state, [&](const char* f, size_t size, Hits* h) { scanner.scan(f, size, h); }, hits);
    // The scanner is shared through KeywordScanner(), so a section left on the reference road
    // would change what later benchmarks of the same size measure.
    scanner.setRoad(QX_SCAN_ROAD_AUTO);
    Record(state, name, n, best, d.corpus.size(), hits);
}

void BM_ScanSection(benchmark::State& state) { SectionRoad(state, QX_SCAN_ROAD_AUTO, "section"); }
void BM_ScanSectionReferenceRoad(benchmark::State& state)
{
    SectionRoad(state, QX_SCAN_ROAD_REFERENCE, "reference");
}

int CountReport(uint32_t, uint32_t, uint32_t, uint32_t, void* context, uint32_t)
{
    ++*static_cast<int64_t*>(context);
    return 0;
}

// Times the automaton without the section around it. Hits is left at zero because the callback
// only counts reports; the summary therefore takes just the MB/s of this road, not its hits.
void BM_FastDriver(benchmark::State& state)
{
    const Data& d = GetData();
    if (!d.error.empty())
        return state.SkipWithError(d.error.c_str());
    const int n = static_cast<int>(state.range(0));
    Scanner& scanner = KeywordScanner(n);
    if (!scanner.ready() || !scanner.hasRoad())
        return state.SkipWithError("the set has no fast road");
    DfaMultiStartScratch scratch;
    int64_t reports = 0;
    Hits hits;
    const double best = BestOf(
        state,
        [&](const char* f, size_t size, Hits*) {
            DFA_ScanMultiStart(*scanner.set()->pKeywordRoad, f, static_cast<uint32_t>(size), scratch, CountReport,
                               &reports, 0);
        },
        hits);
    // CountReport adds up over all iterations, unlike the hits of the other roads, so the sum is
    // divided back to reports per pass.
    state.counters["reports"] = static_cast<double>(reports) / static_cast<double>(state.iterations());
    const DfaMultiStart& road = *scanner.set()->pKeywordRoad;
    state.counters["states"] = road.stateCount;
    state.counters["classes"] = road.classes;
    state.counters["depth"] = road.maxDepth;
    Record(state, "driver", n, best, d.corpus.size(), hits);
}

// Threads scanning one scan option, each with its own section: the first
// 8 MiB per thread and iteration.
double g_threadSeconds[2][64];  // one thread, eight threads

// Each thread runs this function with a section of its own over the one compiled set. Creating and
// freeing the section lies outside the timed part.
void BM_ScanSectionThreads(benchmark::State& state)
{
    const Data& d = GetData();
    if (!d.error.empty())
        return state.SkipWithError(d.error.c_str());
    Scanner& scanner = KeywordScanner(1000);  // made in main, before any thread starts
    QxScanSection* section = createScanSection(scanner.sharedSet());
    if (!section)
        return state.SkipWithError("no section");
    // ThreadThroughput() has these 8 MiB written into its formula, so the two must change
    // together.
    const size_t bytes = std::min<size_t>(8u << 20, d.corpus.size());
    double best = 1e30;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (size_t at = 0; at < bytes; at += kFieldBytes) {
            resetMatchInfoLists(section);
            qx_core_ScanSection_scan(section, d.corpus.data() + at, static_cast<uint32_t>(kFieldBytes), 0, 0, 0,
                                     -1, false);
        }
        best = std::min(best, Seconds(start));
    }
    freeScanSection(section);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    // The first row is for the one-thread run, the second for any other thread count. Each thread
    // writes only its own element, so no lock is needed up to 64 threads.
    g_threadSeconds[state.threads() == 1 ? 0 : 1][state.thread_index() % 64] = best;
}

// The bytes of all threads over the best time of the slowest one. With 8 threads and a slowest
// time of 0.05 s that is 64 MiB / 0.05 s, about 1342 MB/s. A run that did not take place leaves
// zeros, and the result is then 0.
double ThreadThroughput(int threads)
{
    double slowest = 0;
    for (int i = 0; i < threads && i < 64; ++i)
        slowest = std::max(slowest, g_threadSeconds[threads == 1 ? 0 : 1][i]);
    return slowest > 0 ? threads * 8.0 * (1 << 20) / slowest / 1e6 : 0;
}

// ------------------------------------------------------------------ RE2

#ifdef QX_HAVE_RE2
struct Re2Set {
    std::unique_ptr<RE2> re;
    double compileSeconds = 0;
};

// Compiled once per size and kept, with the compile time stored beside it, so the scan and the
// compile benchmark can run in either order. For the words cat and dog the pattern is
// (?i)\b(?:cat|dog)\b.
Re2Set& Re2For(int n)
{
    static std::map<int, Re2Set> sets;
    Re2Set& s = sets[n];
    if (!s.re) {
        std::string pattern = "(?i)\\b(?:";
        const std::vector<std::string> words = Keywords(static_cast<size_t>(n));
        for (size_t i = 0; i < words.size(); ++i)
            pattern += (i ? "|" : "") + RE2::QuoteMeta(words[i]);
        pattern += ")\\b";
        RE2::Options options;
        // 2 GiB. RE2 takes both the compiled program and its DFA cache from this budget, and an
        // alternation of 10,000 words may not fit in the default one.
        options.set_max_mem(int64_t{1} << 31);
        const Clock::time_point start = Clock::now();
        s.re = std::make_unique<RE2>(pattern, options);
        s.compileSeconds = Seconds(start);
    }
    return s;
}

void BM_Re2(benchmark::State& state)
{
    const Data& d = GetData();
    if (!d.error.empty())
        return state.SkipWithError(d.error.c_str());
    const int n = static_cast<int>(state.range(0));
    RE2& re = *Re2For(n).re;
    if (!re.ok())
        return state.SkipWithError(re.error().c_str());
    Hits hits;
    const double best = BestOf(
        state,
        [&](const char* f, size_t size, Hits* h) {
            re2::StringPiece input(f, size), match;
            size_t at = 0;
            // The whole field is passed with a start position instead of a shortened field, so \b
            // at the start still sees the byte before it. After a match at 10 of length 3 the
            // search goes on at 13. The step of at least 1 keeps the loop moving even for an empty
            // match.
            while (at <= size && re.Match(input, at, size, RE2::UNANCHORED, &match, 1)) {
                const size_t offset = static_cast<size_t>(match.data() - f);
                if (h)
                    h->add(f, size, offset, match.size());
                at = offset + std::max<size_t>(match.size(), 1);
            }
        },
        hits);
    Record(state, "re2", n, best, d.corpus.size(), hits);
}
#endif

// ------------------------------------------------------------------ Hyperscan

#ifdef QX_HAVE_HYPERSCAN
struct HsSet {
    hs_database_t* db = nullptr;
    hs_scratch_t* scratch = nullptr;
    // Indexed by pattern id. OnHsMatch needs it to get from the end of a match back to its start.
    std::vector<size_t> lengths;
    double compileSeconds = 0;
    std::string error;
};

// Builds the database and its scratch once per size. Failure is remembered in error, which also
// stops a second attempt; since db may be set when only the scratch failed, callers must test
// error and not db.
HsSet& HsFor(int n)
{
    static std::map<int, HsSet> sets;
    HsSet& s = sets[n];
    if (!s.db && s.error.empty()) {
        const std::vector<std::string> words = Keywords(static_cast<size_t>(n));
        std::vector<std::string> patterns;
        std::vector<const char*> texts;
        std::vector<unsigned> flags, ids;
        for (size_t i = 0; i < words.size(); ++i) {
            patterns.push_back("\\b" + words[i] + "\\b");
            s.lengths.push_back(words[i].size());
        }
        // A second loop on purpose: the c_str() pointers are taken only when patterns has stopped
        // growing, because a reallocation would move the strings and leave the earlier pointers
        // dangling.
        for (size_t i = 0; i < words.size(); ++i) {
            texts.push_back(patterns[i].c_str());
            flags.push_back(HS_FLAG_CASELESS);
            ids.push_back(static_cast<unsigned>(i));
        }
        hs_compile_error_t* error = nullptr;
        const Clock::time_point start = Clock::now();
        if (hs_compile_multi(texts.data(), flags.data(), ids.data(), static_cast<unsigned>(texts.size()),
                             HS_MODE_BLOCK, nullptr, &s.db, &error) != HS_SUCCESS) {
            // The message belongs to the error object, so it is copied into the string before that
            // object is freed.
            s.error = error ? error->message : "hs_compile_multi failed";
            hs_free_compile_error(error);
            return s;
        }
        s.compileSeconds = Seconds(start);
        if (hs_alloc_scratch(s.db, &s.scratch) != HS_SUCCESS)
            s.error = "hs_alloc_scratch failed";
    }
    return s;
}

struct HsContext {
    const char* field;
    size_t size;
    const std::vector<size_t>* lengths;
    Hits* hits;
    int64_t count;
};

int OnHsMatch(unsigned id, unsigned long long, unsigned long long to, unsigned, void* context)
{
    auto* c = static_cast<HsContext*>(context);
    ++c->count;
    if (c->hits) {
        // Hyperscan reports a start offset only for patterns compiled with its start-of-match
        // flag, which is not set here. The keywords are plain letters of fixed length, so the
        // start is the end minus the length: an end of 13 and a length of 3 give offset 10.
        const size_t length = (*c->lengths)[id];
        c->hits->add(c->field, c->size, static_cast<size_t>(to) - length, length);
    }
    // A value other than 0 would tell Hyperscan to stop scanning the field.
    return 0;
}

void BM_Hyperscan(benchmark::State& state)
{
    const Data& d = GetData();
    if (!d.error.empty())
        return state.SkipWithError(d.error.c_str());
    const int n = static_cast<int>(state.range(0));
    HsSet& s = HsFor(n);
    if (!s.error.empty())
        return state.SkipWithError(s.error.c_str());
    Hits hits;
    const double best = BestOf(
        state,
        [&](const char* f, size_t size, Hits* h) {
            HsContext context{f, size, &s.lengths, h, 0};
            hs_scan(s.db, f, static_cast<unsigned>(size), 0, s.scratch, OnHsMatch, &context);
        },
        hits);
    Record(state, "hyperscan", n, best, d.corpus.size(), hits);
}
#endif

// ------------------------------------------------------------------ preparation

void BM_PrepareCold(benchmark::State& state)
{
    if (!GetData().error.empty())
        return state.SkipWithError(GetData().error.c_str());
    const std::vector<std::string> words = Keywords(static_cast<size_t>(state.range(0)));
    double best = 1e30;
    for (auto _ : state) {
        // A complete scanner is built and destroyed in every iteration, so the library's own time
        // also includes the section and the teardown. The figure kept for the summary is
        // prepareSeconds alone.
        Scanner s(words, nullptr);
        if (!s.ready())
            return state.SkipWithError("the keywords do not compile");
        best = std::min(best, s.prepareSeconds);
    }
    g_results[{"prepare-cold", static_cast<int>(state.range(0))}].seconds = best;
}

void BM_PrepareFromCache(benchmark::State& state)
{
    if (!GetData().error.empty())
        return state.SkipWithError(GetData().error.c_str());
    const std::vector<std::string> words = Keywords(static_cast<size_t>(state.range(0)));
    // The process id in the name keeps runs at the same time out of each other's cache folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("keyword_scan_bench_cache." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = folder.string() + "/";
    { Scanner warm(words, path.c_str()); }
    double best = 1e30;
    for (auto _ : state) {
        Scanner s(words, path.c_str());
        if (!s.ready())
            return state.SkipWithError("the keywords do not compile");
        best = std::min(best, s.prepareSeconds);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    g_results[{"prepare-cache", static_cast<int>(state.range(0))}].seconds = best;
}

// The derived automaton alone, from the set's tables (part of both
// preparations above).
void BM_DeriveRoad(benchmark::State& state)
{
    if (!GetData().error.empty())
        return state.SkipWithError(GetData().error.c_str());
    const int n = static_cast<int>(state.range(0));
    Scanner& scanner = KeywordScanner(n);
    if (!scanner.ready())
        return state.SkipWithError("the keywords do not compile");
    double best = 1e30;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const char* reason = nullptr;
        // Builds a separate automaton from the compiled tables; the one the scanner uses is not
        // touched. A null result means that none can be derived, with the cause in reason where
        // one is given. Freeing comes after the time is taken.
        DfaMultiStart* road = DFA_BuildMultiStart(scanner.set()->pCaseInsensitiveLexer->tables, &reason);
        best = std::min(best, Seconds(start));
        if (!road)
            return state.SkipWithError(reason ? reason : "no road");
        DFA_FreeMultiStart(road);
    }
    g_results[{"derive", n}].seconds = best;
}

void BM_Re2Compile(benchmark::State& state)
{
#ifdef QX_HAVE_RE2
    // The loop mostly times a lookup, since the scan benchmark of the same size may have compiled
    // the pattern already. The summary therefore uses the time stored at the one real compile.
    // BM_HsCompile works the same way.
    for (auto _ : state)
        benchmark::DoNotOptimize(Re2For(static_cast<int>(state.range(0))).re.get());
    g_results[{"re2-compile", static_cast<int>(state.range(0))}].seconds =
        Re2For(static_cast<int>(state.range(0))).compileSeconds;
#else
    state.SkipWithError("built without RE2");
#endif
}

void BM_HsCompile(benchmark::State& state)
{
#ifdef QX_HAVE_HYPERSCAN
    for (auto _ : state)
        benchmark::DoNotOptimize(HsFor(static_cast<int>(state.range(0))).db);
    g_results[{"hs-compile", static_cast<int>(state.range(0))}].seconds =
        HsFor(static_cast<int>(state.range(0))).compileSeconds;
#else
    state.SkipWithError("built without Hyperscan");
#endif
}

// ------------------------------------------------------------------ long line

// "free xx " repeated to the size: one line, or lines of 80 bytes.
std::string LongLineText(size_t size, bool shortLines)
{
    std::string t;
    while (t.size() < size)
        t += "free xx ";
    t.resize(size);
    // Newlines overwrite bytes at 80, 161, 242 and so on, leaving lines of 80 bytes and a text of
    // unchanged size. 64 KiB gets 809 of them. "money" does not occur in either form, so each
    // "free" can start a match that is never completed.
    if (shortLines)
        for (size_t i = 80; i < t.size(); i += 81)
            t[i] = '\n';
    return t;
}

void LongLine(benchmark::State& state, bool shortLines)
{
    // One scanner for both layouts and all sizes, made on the first call. The text goes in as one
    // field, not in pieces of kFieldBytes, because the length of the line is what is being tested.
    static Scanner scanner({".WILD. free * money"}, nullptr);
    if (!scanner.ready())
        return state.SkipWithError("the expression does not compile");
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string text = LongLineText(size, shortLines);
    double best = 1e30;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        scanner.scan(text.data(), text.size(), nullptr);
        best = std::min(best, Seconds(start));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    g_results[{shortLines ? "lines80" : "oneline", static_cast<int>(size)}].seconds = best;
}

void BM_OneLongLine(benchmark::State& state) { LongLine(state, false); }
void BM_EightyByteLines(benchmark::State& state) { LongLine(state, true); }

// Registered by hand so that the sizes come from kSizes and engines that are not built in leave no
// entry. The thread counts 1 and 8 and the two long-line sizes are looked up again in Summary, so
// both places must agree.
void Register()
{
    for (int n : kSizes) {
        benchmark::RegisterBenchmark("BM_ScanSection", BM_ScanSection)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_FastDriver", BM_FastDriver)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ScanSectionReferenceRoad", BM_ScanSectionReferenceRoad)
            ->Arg(n)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
#ifdef QX_HAVE_RE2
        benchmark::RegisterBenchmark("BM_Re2", BM_Re2)->Arg(n)->Unit(benchmark::kMillisecond);
#endif
#ifdef QX_HAVE_HYPERSCAN
        benchmark::RegisterBenchmark("BM_Hyperscan", BM_Hyperscan)->Arg(n)->Unit(benchmark::kMillisecond);
#endif
    }
    benchmark::RegisterBenchmark("BM_ScanSectionThreads", BM_ScanSectionThreads)
        ->Threads(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ScanSectionThreads", BM_ScanSectionThreads)
        ->Threads(8)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PrepareCold", BM_PrepareCold)->Arg(10000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PrepareFromCache", BM_PrepareFromCache)->Arg(10000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DeriveRoad", BM_DeriveRoad)->Arg(10000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Re2Compile", BM_Re2Compile)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_HsCompile", BM_HsCompile)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
    for (int size : {64 << 10, 1 << 20}) {
        benchmark::RegisterBenchmark("BM_OneLongLine", BM_OneLongLine)->Arg(size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_EightyByteLines", BM_EightyByteLines)->Arg(size)->Unit(benchmark::kMillisecond);
    }
}

// Prints what the benchmarks left in g_results. Benchmarks that were filtered out or skipped have
// no entry; their rates and times show as 0 and their hits as "-".
void Summary()
{
    if (!GetData().error.empty()) {
        std::printf("keyword_scan_bench: skipped: %s\n", GetData().error.c_str());
        return;
    }
    // Uses find, not operator[], so that asking for a road that did not run does not create an
    // empty result that looks like a measurement.
    auto get = [](const char* road, int n) -> const Result* {
        auto it = g_results.find({road, n});
        return it == g_results.end() ? nullptr : &it->second;
    };
    auto mbps = [&](const char* road, int n) { const Result* r = get(road, n); return r ? r->mbps : 0.0; };
    std::printf("\nMB/s (best iteration; the machine may be shared), %zu MiB in %zu MiB fields\n",
                kCorpusBytes >> 20, kFieldBytes >> 20);
    std::printf("%-10s %10s %10s %10s %10s %10s %10s %10s\n", "keywords", "section", "driver", "reference", "re2",
                "hyperscan", "sec/re2", "sec/hs");
    for (int n : kSizes) {
        const double s = mbps("section", n), r = mbps("re2", n), h = mbps("hyperscan", n);
        std::printf("%-10d %10.0f %10.0f %10.0f %10.0f %10.0f %10.2f %10.2f\n", n, s, mbps("driver", n),
                    mbps("reference", n), r, h, r > 0 ? s / r : 0.0, h > 0 ? s / h : 0.0);
    }
    std::printf("\nhits (next to bytes 0x80-0xFF apart)\n");
    std::printf("%-10s %18s %18s %18s %18s %6s\n", "keywords", "section", "reference", "re2", "hyperscan", "equal");
    for (int n : kSizes) {
        auto show = [&](const char* road) {
            // Four results of show() are in use within one printf, so each call needs a buffer of
            // its own. Eight buffers in rotation cover that; with fewer than four, columns would
            // overwrite each other.
            static char buf[8][40];
            static int k = 0;
            char* b = buf[k++ % 8];
            const Result* r = get(road, n);
            if (r)
                std::snprintf(b, 40, "%lld+%lld", static_cast<long long>(r->hits.plain),
                              static_cast<long long>(r->hits.nearHighBytes));
            else
                std::snprintf(b, 40, "-");
            return b;
        };
        bool equal = true;
        const Result* base = get("section", n);
        // Compares the plain hits only, since those next to high bytes may differ by rule. A road
        // without a result is passed over, so "yes" means that no engine that ran disagreed with
        // the section.
        for (const char* road : {"reference", "re2", "hyperscan"})
            if (const Result* r = get(road, n); r && base && r->hits.plain != base->hits.plain)
                equal = false;
        std::printf("%-10d %18s %18s %18s %18s %6s\n", n, show("section"), show("reference"), show("re2"),
                    show("hyperscan"), equal ? "yes" : "NO");
    }
    auto sec = [&](const char* what, int n) { const Result* r = get(what, n); return r ? r->seconds : 0.0; };
    const double cold = sec("prepare-cold", 10000), cached = sec("prepare-cache", 10000);
    const double hs = sec("hs-compile", 10000), re2 = sec("re2-compile", 10000);
    std::printf("\npreparation at 10,000 keywords: cold %.3f s, from the cache %.3f s (the derived automaton "
                "%.3f s of each); RE2 %.3f s, Hyperscan %.3f s; cold/hs %.4f, cache/hs %.4f\n",
                cold, cached, sec("derive", 10000), re2, hs, hs > 0 ? cold / hs : 0.0, hs > 0 ? cached / hs : 0.0);
    const double one = ThreadThroughput(1), eight = ThreadThroughput(8);
    if (one > 0 && eight > 0)
        std::printf("threads on one scan option, 1,000 keywords: 1 thread %.0f MB/s, 8 threads %.0f MB/s, %.1fx\n",
                    one, eight, eight / one);
    // The last figure is the time for one line over the time for the same bytes in short lines.
    // Near 1 means the line length costs nothing; a ratio that grows from 64 KiB to 1 MiB means
    // the time rises faster than the size.
    for (int size : {64 << 10, 1 << 20}) {
        const double one = sec("oneline", size), lines = sec("lines80", size);
        if (one > 0 && lines > 0)
            std::printf("long line %d KiB with .WILD. free * money: one line %.4f s, 80-byte lines %.4f s, ratio "
                        "%.1f\n",
                        size >> 10, one, lines, one / lines);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Register();
    // Compiles the set for the thread benchmark while there is only one thread. Otherwise the
    // threads would enter KeywordScanner() together and change its map at the same time. It also
    // loads the corpus before any timing.
    if (GetData().error.empty())
        KeywordScanner(1000);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must follow the run, which fills g_results. If the data could not be loaded, the benchmarks
    // that need it skip themselves, and Summary prints the reason in place of the tables.
    Summary();
    return 0;
}
