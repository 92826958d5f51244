// Base64 attachments written into a body: the section reader over a 20 MB
// body holding 10 sections, with LF and with CRLF line ends.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <list>
#include <random>
#include <string>

#include "dispatch/FilterDispatcher.h"
#include "int_common/src/JapaneseCodec.h"

namespace {

constexpr size_t kBodySize = 20u << 20;
constexpr int kSections = 10;

// Base64 lines of 76 characters, as mail writers fold them.
std::string Folded(const std::string& bytes, const char* eol)
{
    uint32_t n = 0;
    char* encoded = Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), &n);
    std::string flat;
    for (uint32_t i = 0; encoded && i < n; ++i)
        if (encoded[i] != '\r' && encoded[i] != '\n')
            flat += encoded[i];
    std::free(encoded);
    std::string out;
    for (size_t at = 0; at < flat.size(); at += 76)
        out += flat.substr(at, 76) + eol;
    return out;
}

std::string Body(const char* eol)
{
    const std::string nl = eol;
    std::mt19937 random(5);
    // Each section's text takes a tenth of the body, at 4 text bytes per 3.
    std::string bytes(kBodySize / kSections * 3 / 4 - 1024, '\0');
    std::string body = "A body with its attachments written in." + nl + nl;
    for (int i = 0; i < kSections; ++i) {
        for (char& c : bytes)
            c = static_cast<char>(random() & 0xFF);
        body += "--boundary" + nl + "Content-Type: application/octet-stream; name=\"part" + std::to_string(i) +
                ".bin\"" + nl + "Content-Transfer-Encoding: base64" + nl + nl + Folded(bytes, eol);
    }
    return body + "--boundary--" + nl;
}

void ExtractSections(benchmark::State& state, const char* eol)
{
    const std::string body = Body(eol);
    const CFilterDispatcher dispatcher;
    size_t found = 0;
    for (auto _ : state) {
        std::list<CFilterEmbeddedAttachment> parts;
        dispatcher.ExtractEmbeddedEncryptedContents(body, true, parts);
        found = parts.size();
        benchmark::DoNotOptimize(parts);
    }
    if (found != kSections)
        state.SkipWithError("the sections were not all found");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
    state.counters["sections"] = double(found);
}

BENCHMARK_CAPTURE(ExtractSections, lf_20MB_10_sections, "\n")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExtractSections, crlf_20MB_10_sections, "\r\n")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
