// Throughput of the three in-place UTF-8 normalisers over 8 MB of mixed
// text (ASCII words, blank runs, controls, 2-, 3- and 4-byte characters,
// zero-width non-joiners). Each iteration normalises a fresh copy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "qev/src/qevUTF8EntityMatch.h"

namespace {

// Measures three normalisers against the same input, so that their byte rates can be compared.
// MixedText builds the text once from a fixed seed; Run sets the matcher up, copies the text
// outside the timed span and calls the lambda its caller passed in. The copy is needed because the
// normalisers write into their buffer, and a second pass would otherwise meet text already
// normalised. Rates count the input bytes, not the length handed back.
const std::string& MixedText()
{
    static const std::string text = [] {
        static const char* const pieces[] = {"word", "Mail", "2024", " ", "  \t", "\r\n", "caf\xC3\xA9",
                                             "\xD0\x9C\xD0\xB8\xD1\x80", "\xE4\xB8\xAD\xE6\x96\x87",
                                             "\xE2\x80\x8C", "\xF0\x9F\x98\x80", ",", "\x01"};
        std::mt19937 rng(26);
        std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
        std::string t;
        t.reserve(8u << 20);
        while (t.size() < (8u << 20))
            t += pieces[pick(rng)];
        // The last piece may overshoot by a few bytes; cutting to exactly 8,388,608 can split a
        // multi-byte character at the end.
        t.resize(8u << 20);
        return t;
    }();
    return text;
}

// Times `normalize` on a fresh copy of the text per iteration.
template <class Normalize>
void Run(benchmark::State& state, Normalize normalize)
{
    startUTF8EntityMatcherWithOptions();
    setUTF8IgnoreZeroWidthNonJoiner(1);
    const std::string& text = MixedText();
    std::string work;
    for (auto _ : state) {
        state.PauseTiming();
        work = text;
        state.ResumeTiming();
        normalize(state, reinterpret_cast<uint8_t*>(work.data()), work.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Normalize1(benchmark::State& state)
{
    Run(state, [](benchmark::State&, uint8_t* text, size_t size) {
        // The length goes in by pointer and may come back changed, so it is set anew for each
        // call; 8,388,608 fits an int.
        int length = static_cast<int>(size);
        normalizeUTF8Text4PatternMatch(text, &length);
        benchmark::DoNotOptimize(length);
    });
}

void BM_Normalize2(benchmark::State& state)
{
    Run(state, [](benchmark::State&, uint8_t* text, size_t size) {
        uint32_t length = static_cast<uint32_t>(size);
        UTF8CharInfo* info = nullptr;
        uint32_t count = 0;
        normalizeUTF8Text4PatternMatch2(text, &length, &info, &count);
        benchmark::DoNotOptimize(info);
        // The character array comes back through `info` and is freed here inside the timed span,
        // so this figure includes the release.
        std::free(info);
    });
}

void BM_Normalize3(benchmark::State& state)
{
    Run(state, [](benchmark::State& s, uint8_t* text, size_t size) {
        s.PauseTiming();
        QJatePositionVector* vector = create_QJatePositionVector();
        s.ResumeTiming();
        uint64_t length = size;
        normalizeUTF8Text4PatternMatch3(text, &length, vector);
        benchmark::DoNotOptimize(length);
        s.PauseTiming();
        free_QJatePositionVector(vector);
        s.ResumeTiming();
    });
}

}  // namespace

BENCHMARK(BM_Normalize1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
