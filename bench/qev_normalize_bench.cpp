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
        t.resize(8u << 20);
        return t;
    }();
    return text;
}

void BM_Normalize1(benchmark::State& state)
{
    startUTF8EntityMatcherWithOptions();
    setUTF8IgnoreZeroWidthNonJoiner(1);
    const std::string& text = MixedText();
    std::string work;
    for (auto _ : state) {
        state.PauseTiming();
        work = text;
        state.ResumeTiming();
        int length = static_cast<int>(work.size());
        normalizeUTF8Text4PatternMatch(reinterpret_cast<uint8_t*>(work.data()), &length);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Normalize2(benchmark::State& state)
{
    startUTF8EntityMatcherWithOptions();
    setUTF8IgnoreZeroWidthNonJoiner(1);
    const std::string& text = MixedText();
    std::string work;
    for (auto _ : state) {
        state.PauseTiming();
        work = text;
        state.ResumeTiming();
        uint32_t length = static_cast<uint32_t>(work.size());
        UTF8CharInfo* info = nullptr;
        uint32_t count = 0;
        normalizeUTF8Text4PatternMatch2(reinterpret_cast<uint8_t*>(work.data()), &length, &info, &count);
        benchmark::DoNotOptimize(info);
        std::free(info);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Normalize3(benchmark::State& state)
{
    startUTF8EntityMatcherWithOptions();
    setUTF8IgnoreZeroWidthNonJoiner(1);
    const std::string& text = MixedText();
    std::string work;
    for (auto _ : state) {
        state.PauseTiming();
        work = text;
        QJatePositionVector* vector = create_QJatePositionVector();
        state.ResumeTiming();
        uint64_t length = work.size();
        normalizeUTF8Text4PatternMatch3(reinterpret_cast<uint8_t*>(work.data()), &length, vector);
        benchmark::DoNotOptimize(length);
        state.PauseTiming();
        free_QJatePositionVector(vector);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_Normalize1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
