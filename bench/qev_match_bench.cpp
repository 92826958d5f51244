// Throughput of the entity matchers over 8 MB of words with a card number
// every few kilobytes: the plain window search against each anchor search,
// both families.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qev/src/qevEntityMatch.h"

namespace {

// The lookarounds demand a run of exactly 16 digits: in a run of 17, every 16-digit window touches
// another digit.
const char* const kCard = "(?<![0-9])([0-9]{16})(?![0-9])";

const std::string& Text()
{
    static const std::string text = [] {
        static const char* const words[] = {"invoice", "total", "2024", "caf\xC3\xA9", "order", "12", "ref", "\xE4\xB8\xAD"};
        // A fixed seed gives every run the same text, so timings and found counts can be compared.
        std::mt19937 rng(110);
        std::string t;
        t.reserve(8u << 20);
        while (t.size() < (8u << 20)) {
            // About one token in 300 is the card number; the others come evenly from the word
            // list, whose digits and multi-byte characters are no matches.
            t += rng() % 300 == 0 ? "4111111111111111" : words[rng() % std::size(words)];
            t += ' ';
        }
        t.resize(8u << 20);
        return t;
    }();
    return text;
}

QevEntityDefinition Entity(uint32_t type)
{
    QevEntityDefinition d;
    // Fields not set below stay zero.
    std::memset(&d, 0, sizeof d);
    std::strcpy(d.szExpression, kCard);
    std::strcpy(d.szCharSet, "0123456789");
    d.uiValidatorId = 4;
    d.uiSearchType = type;
    d.usMinLength = 16, d.usMaxLength = 19, d.usRunLength = 4;
    d.usReachBefore = 20, d.usReachAfter = 24, d.usStep = 4;
    // Comes last, once the character set and lengths are filled in.
    buildEntityCharTables(&d, 1);
    return d;
}

void BM_Match(benchmark::State& state)
{
    startUTF8EntityMatcherWithOptions();
    const bool utf8 = state.range(0) != 0;
    const QevEntityDefinition d = Entity(static_cast<uint32_t>(state.range(1)));
    QevPattern* pattern = qevCompilePattern(kCard, utf8);
    // A private copy, because normalisation gets writable access to the bytes and the length; the
    // shared text must stay the same for the next run.
    std::string text = Text();
    uint32_t length = static_cast<uint32_t>(text.size());
    UTF8CharInfo* info = nullptr;
    uint32_t infoCount = 0;
    if (utf8)
        normalizeUTF8Text4PatternMatch2(reinterpret_cast<uint8_t*>(text.data()), &length, &info, &infoCount);
    uint32_t capacity = 1000;
    // Allocated with malloc and passed by address along with its capacity, so the matcher can
    // replace it; free whatever the pointer holds at the end.
    auto* records = static_cast<EntityRecord*>(std::malloc(capacity * sizeof(EntityRecord)));
    for (auto _ : state) {
        int count = 0;
        uint32_t hits[1] = {0};
        const int rc = utf8 ? matchOneUTF8PatternByStream(reinterpret_cast<const uint8_t*>(text.data()),
                                                          static_cast<int>(length), info, infoCount, pattern, &d, hits,
                                                          &records, &count, &capacity, 0)
                            : matchOnePatternByStream(text.data(), length, pattern, &d, hits, &records, &count,
                                                      &capacity, 0);
        benchmark::DoNotOptimize(rc);
        state.counters["found"] = count;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    std::free(records);
    // Still null in the non-UTF-8 runs, where free does nothing.
    std::free(info);
    qevFreePattern(pattern);
}

BENCHMARK(BM_Match)->ArgNames({"utf8", "type"})->ArgsProduct({{1, 0}, {0, 2, 3, 4}})->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
