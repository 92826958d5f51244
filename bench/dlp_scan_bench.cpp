// Throughput of the DLP engine's full-detail scan (the stand-in, loaded as
// the product loads it) over 8 MB of words with sensitive values every few
// kilobytes: five entities, all with the plain window search or all with one
// anchor search, both families.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/qx_pravix.h"

namespace {

// Policy() pastes these strings into XML attributes as they stand, so a "<" in an expression must
// already read "&lt;". The sample must match its own expression and have a length from minLength
// to maxLength.
struct BenchEntity {
    const char* name;
    unsigned validator;
    const char* expression;  // XML-escaped
    const char* charset;
    unsigned minLength, maxLength;
    const char* sample;  // a value the text holds
};

// A row's position gives its entity id, Card being 1 and Code 5, and also decides which sample a
// random draw picks. The look-arounds keep the digit entities apart: the 16 digits of a card do
// not also count as a 15-digit account or a 9-digit routing number.
const BenchEntity kEntities[] = {
    {"Card", 4, "(?&lt;![0-9])([0-9]{16})(?![0-9])", "0123456789", 16, 19, "4111111111111111"},
    {"Ssn", 3, "(?&lt;![0-9])([0-9]{3}-[0-9]{2}-[0-9]{4})(?![0-9])", "0123456789-", 11, 12, "536-22-8765"},
    {"Routing", 13, "(?&lt;![0-9])([0-9]{9})(?![0-9])", "0123456789", 9, 10, "011000015"},
    {"Account", 2, "(?&lt;![0-9])([0-9]{15})(?![0-9])", "0123456789", 15, 16, "378282246310005"},
    {"Code", 1, "(?&lt;![A-Z0-9])([A-Z]{2}[0-9]{2}[A-Z0-9]{12})(?![A-Z0-9])", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
     16, 17, "GB29NWBK60161331"},
};

// All entities get the same family and search type, so one run measures one kind of search. The
// single template refers to each entity by id with a minimum of one match, and its name must stay
// the one BM_ScanMemory3 asks for.
std::string Policy(bool utf8, unsigned type)
{
    std::string xml = "<Policy>";
    std::string uses;
    for (size_t i = 0; i < std::size(kEntities); ++i) {
        const BenchEntity& e = kEntities[i];
        // Only numbers go through the fixed buffer; the strings are appended to xml directly and
        // may be of any length.
        char attributes[256];
        std::snprintf(attributes, sizeof attributes,
                      " validator=\"%u\" search=\"%u\" L=\"%u\" M=\"%u\" K=\"4\" B=\"20\" A=\"24\" S=\"4\"", e.validator,
                      type, e.minLength, e.maxLength);
        const std::string id = std::to_string(i + 1);
        xml += "<Entity id=\"" + id + "\" name=\"" + e.name + "\"" + attributes + " family=\"" +
               (utf8 ? "utf8" : "ascii") + "\" charset=\"" + e.charset + "\" expression=\"" + e.expression + "\"/>";
        uses += "<Use entity=\"" + id + "\" min=\"1\"/>";
    }
    xml += "<Template id=\"1\" name=\"ANY\" any=\"1\" matchedElements=\"1\">" + uses + "</Template></Policy>";
    return xml;
}

const std::string& Text()
{
    static const std::string text = [] {
        static const char* const words[] = {"invoice", "total", "2024", "caf\xC3\xA9", "order", "12", "ref", "\xE4\xB8\xAD"};
        std::mt19937 rng(106);
        std::string t;
        t.reserve(8u << 20);
        while (t.size() < (8u << 20)) {
            // One draw in 300 is a sample. The words average about 5 bytes with their space, so a
            // value turns up roughly every 1.6 KB. Taking the generator's output modulo the count,
            // without a library distribution, gives the same text with every standard library.
            t += rng() % 300 == 0 ? kEntities[rng() % std::size(kEntities)].sample : words[rng() % std::size(words)];
            t += ' ';
        }
        // The loop overshoots by part of a word at most; the cut makes the size exactly 8,388,608
        // bytes.
        t.resize(8u << 20);
        return t;
    }();
    return text;
}

void BM_ScanMemory3(benchmark::State& state)
{
    Pravix::SetFolder(QX_PRAVIX_STANDIN_DIR);
    void* engine = Pravix::InitPolicyEngine(Policy(state.range(0) != 0, static_cast<unsigned>(state.range(1))), 0);
    if (!engine) {
        state.SkipWithError("the stand-in did not load the policy");
        Pravix::Close();
        return;
    }
    // The first call builds the text, so it is fetched before the timed loop.
    const std::string& text = Text();
    const PravixNameSet names{"ANY"};
    char forensic[100];
    size_t found = 0;
    for (auto _ : state) {
        // The result objects and the two in-out numbers start afresh for each scan, so nothing
        // adds up across iterations.
        PravixNameSet matched;
        DlpMatchDetail detail;
        DlpPartResultList parts;
        DlpPartLocation location{"MAILBODY", "", kDlpPartBody};
        uint32_t length = sizeof forensic, position = 0;
        const int rc = Pravix::ScanMemory3(engine, text.data(), static_cast<uint32_t>(text.size()), names, matched,
                                           detail, &length, forensic, &position, sizeof forensic, parts, location,
                                           false, 1, 1, static_cast<int64_t>(text.size()), "", 64);
        benchmark::DoNotOptimize(rc);
        // Reset each time, so the counter shows the matches of one scan, whatever the iteration
        // count. A change in it between runs means the searches did not find the same values.
        found = 0;
        for (const DlpTemplateMatch& t : detail.vecTemplates)
            for (const DlpPartMatch& p : t.vecParts)
                for (const DlpEntityMatch& e : p.vecEntities)
                    found += static_cast<size_t>(e.llMatchCount);
    }
    state.counters["found"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    Pravix::UninitPolicyEngine(engine);
    Pravix::Close();
}

// Eight runs: each of the four search types with the UTF-8 family (1) and the ASCII family (0).
BENCHMARK(BM_ScanMemory3)
    ->ArgNames({"utf8", "type"})
    ->ArgsProduct({{1, 0}, {0, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
