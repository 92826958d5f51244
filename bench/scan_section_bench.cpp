// Scanning one field of a message: qx_core_ScanSection_scan over English
// text (the licence texts of base-files, repeated to 8 MiB) with 1,000
// whole-word case-insensitive keywords (half words of the text, half from
// the word list, fixed seed), beside an RE2 (?i)\b(?:...)\b alternation of
// the same words; and lines without a line feed of 4 KiB, 64 KiB and 1 MiB
// with those keywords and ".WILD. a * b", whose tokens run to the end of
// the line from every start after a hit (there is no step limit by
// default).
//
// The hit counts differ by design: RE2's \b is a boundary of [0-9A-Za-z_],
// ours the default separators, and ours keeps at most 5,000 records per
// keyword.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "engine/QxScanSectionScan.h"
#include "int_common/src/BitArray.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterHolder.h"
#include "bench/bench_support.h"
#include "bench/bench_world.h"

#ifdef QX_HAVE_RE2
#include <re2/re2.h>
#endif

namespace {

constexpr size_t kCorpusBytes = 8u << 20;
constexpr size_t kKeywords = 1000;

struct Data {
    std::string corpus;
    std::vector<std::string> keywords;
    std::string error;
};

const Data& GetData()
{
    static const Data d = [] {
        Data d;
        const std::string original = qxbench_LicenceTexts();
        if (original.empty()) {
            d.error = "no licence texts (Debian package base-files)";
            return d;
        }
        while (d.corpus.size() < kCorpusBytes)
            d.corpus += original;

        std::vector<std::string> a, other;
        qxbench_WordsInAndOutOf(original, 3, a, other);
        if (a.size() < kKeywords / 2 || other.size() < kKeywords / 2) {
            d.error = "too few words (Debian packages base-files and wamerican)";
            return d;
        }
        d.keywords = qxbench_DrawHalfAndHalf(std::move(a), std::move(other), kKeywords, 20240607);
        return d;
    }();
    return d;
}

// One content filter over the words (and extra expressions), compiled, with
// a scan section.
class Scanner : QxBenchCompiledFilter {
public:
    explicit Scanner(const std::vector<std::string>& expressions)
    {
        InitOptionVariables();
        SetOptionByName("MatchInfoNumLimitation", "5000");
        if (Compile(expressions, ""))
            Open();
    }

    bool ready() const { return m_section != nullptr; }

    // Records kept by one scan of the text.
    int64_t scan(const std::string& text)
    {
        resetMatchInfoLists(m_section);
        qx_core_ScanSection_scan(m_section, text.data(), static_cast<uint32_t>(text.size()), 0, 0, 0, -1, false);
        int64_t hits = 0;
        for (uint32_t i = 0; i < m_section->uiListCount; ++i)
            hits += m_section->pContentLists[i].count;
        return hits;
    }
};

Scanner& KeywordScanner()
{
    static Scanner s(GetData().keywords);
    return s;
}

Scanner& LongLineScanner()
{
    static Scanner s([] {
        std::vector<std::string> e = GetData().keywords;
        e.push_back(".WILD. a * b");
        return e;
    }());
    return s;
}

void Report(benchmark::State& state, size_t bytes, int64_t hits)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_ScanSection(benchmark::State& state)
{
    const Data& d = GetData();
    if (!d.error.empty())
        return state.SkipWithError(d.error.c_str());
    Scanner& scanner = KeywordScanner();
    if (!scanner.ready())
        return state.SkipWithError("the keywords do not compile");
    int64_t hits = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(hits = scanner.scan(d.corpus));
    Report(state, d.corpus.size(), hits);
}
BENCHMARK(BM_ScanSection)->Unit(benchmark::kMillisecond);

#ifdef QX_HAVE_RE2
void BM_Re2Alternation(benchmark::State& state)
{
    const Data& d = GetData();
    if (!d.error.empty())
        return state.SkipWithError(d.error.c_str());
    std::string pattern = "(?i)\\b(?:";
    for (size_t i = 0; i < d.keywords.size(); ++i)
        pattern += (i ? "|" : "") + RE2::QuoteMeta(d.keywords[i]);
    pattern += ")\\b";
    RE2::Options options;
    options.set_max_mem(int64_t{1} << 30);
    RE2 re(pattern, options);
    if (!re.ok())
        return state.SkipWithError(re.error().c_str());
    int64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        re2::StringPiece input(d.corpus);
        while (RE2::FindAndConsume(&input, re))
            ++hits;
        benchmark::DoNotOptimize(hits);
    }
    Report(state, d.corpus.size(), hits);
}
BENCHMARK(BM_Re2Alternation)->Unit(benchmark::kMillisecond);
#endif

void BM_ScanSectionLongLine(benchmark::State& state)
{
    const Data& d = GetData();
    if (!d.error.empty())
        return state.SkipWithError(d.error.c_str());
    Scanner& scanner = LongLineScanner();
    if (!scanner.ready())
        return state.SkipWithError("the expressions do not compile");
    std::string line = d.corpus.substr(0, static_cast<size_t>(state.range(0)));
    std::replace(line.begin(), line.end(), '\n', ' ');
    int64_t hits = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(hits = scanner.scan(line));
    Report(state, line.size(), hits);
}
BENCHMARK(BM_ScanSectionLongLine)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
