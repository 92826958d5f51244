// RTF to UTF-8 text: a writer-made document grown to 5 MB, and 5 MB of
// Unicode escapes.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <string>

#include <unicode/uvernum.h>

#include "bench/bench_support.h"
#include "int_common/src/RtfTextConverter.h"

namespace {

// Measures the converter on two documents of about 5 MB, one made of ordinary writer output and
// one dense with escapes. Each document is built on first use and kept, since the benchmark
// functions may be called more than once. Convert first makes sure ICU is loaded and the document
// is not empty, then runs a new converter per iteration, so no parser state carries over.
#define QX_BENCH_STR2(x) #x
// The extra level expands the argument before it is turned into a string: a major number of 74
// gives "74", not the macro's name.
#define QX_BENCH_STR(x) QX_BENCH_STR2(x)

constexpr size_t kSize = 5u << 20;

bool LoadIcu()
{
    static const bool loaded = [] {
        const char* icu = "libicuuc.so." QX_BENCH_STR(U_ICU_VERSION_MAJOR_NUM);
        dlopen(icu, RTLD_NOW | RTLD_LOCAL);
        const int r = CUtf8Converter::LoadIcu(icu);
        return r == 0 || r == QX_ICU_ALREADY_LOADED;
    }();
    return loaded;
}

// The writer's document with its body repeated up to 5 MB.
std::string WriterDocument()
{
    const std::string doc = qxbench_ReadAll(QX_RTF_FIXTURE_DIR "/writer_latin.rtf");
    const size_t body = doc.find("\\pard\\plain");
    const size_t end = doc.rfind('}');
    if (body == std::string::npos || end == std::string::npos || end <= body)
        return {};
    const std::string head = doc.substr(0, body);
    const std::string part = doc.substr(body, end - body);
    std::string out = head;
    // The outer closing brace is left out of `part` and added once at the end, so the copies stay
    // inside the document's group.
    while (out.size() + part.size() < kSize)
        out += part;
    return out + "}";
}

std::string UnicodeEscapes()
{
    std::string out = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 A;}}\\f0 ";
    // The codes cycle through 1040 to 1103, and the "?" is the fallback character that a
    // Unicode-aware reader skips.
    for (int i = 0; out.size() < kSize; ++i)
        out += "\\u" + std::to_string(1040 + i % 64) + "?";
    return out + "}";
}

void Convert(benchmark::State& state, const std::string& doc)
{
    if (!LoadIcu() || doc.empty()) {
        state.SkipWithError("ICU or the fixture is missing");
        return;
    }
    for (auto _ : state) {
        CRtfTextConverter converter;
        cString text;
        cString charset;
        benchmark::DoNotOptimize(converter.ConvertBuffer(doc.data(), doc.size(), text, charset));
        benchmark::DoNotOptimize(text.length);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_RtfWriterDocument(benchmark::State& state)
{
    static const std::string doc = WriterDocument();
    Convert(state, doc);
}
BENCHMARK(BM_RtfWriterDocument)->Unit(benchmark::kMillisecond);

void BM_RtfUnicodeEscapes(benchmark::State& state)
{
    static const std::string doc = UnicodeEscapes();
    Convert(state, doc);
}
BENCHMARK(BM_RtfUnicodeEscapes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
