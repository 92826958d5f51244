// Text extraction through the host interface: the pieces of a zip of 500
// small texts per second (each member typed, converted and copied into its
// piece), and MB/s of a 10 MB plain text ("EnableExtractPlainText") with and
// without the XML wrapper ("ExtractAsXml"). The zip is written by python3
// once; the text-extraction stand-in is found through the library path,
// which the program sets for itself and runs again.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "bench/bench_world.h"
#include "qx_dedoz.h"

#ifndef QX_ZQAPI_STANDIN_DIR
#  error "the virus-scan stand-in folder is not known"
#endif
#ifndef QX_TEXTEXTRACT_STANDIN_DIR
#  error "the text-extraction stand-in folder is not known"
#endif

namespace {

constexpr int kMembers = 500;
constexpr size_t kTextBytes = 10u << 20;

std::string g_zip, g_text;

void SetOption(const char* key, const char* value)
{
    int code = 0;
    kvqx_hf_setOption(&code, nullptr, key, value, 0);
}

// One extraction from memory; the pieces made, 0 on failure.
uint32_t Extract(benchmark::State& state, const char* name, const std::string& bytes)
{
    int code = 0;
    tagVecTextData out{};
    kvqx_hf_extractTextM(&code, name, bytes.data(), bytes.size(), &out, 0, nullptr);
    const uint32_t pieces = out.uiCount;
    kvqx_hf_freeTextData(&out);
    if (code < 0) {
        state.SkipWithError("extraction failed");
        return 0;
    }
    return pieces;
}

void BM_ExtractZipMembers(benchmark::State& state)
{
    if (g_zip.empty()) {
        state.SkipWithError("no zip (python3 missing?)");
        return;
    }
    SetOption("ExtractAsXml", "no");
    int64_t pieces = 0;
    for (auto _ : state)
        pieces += Extract(state, "many.zip", g_zip);
    state.SetItemsProcessed(pieces);
    state.counters["pieces/s"] = benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExtractZipMembers)->Unit(benchmark::kMillisecond);

void BM_ExtractPlainText(benchmark::State& state)
{
    SetOption("EnableExtractPlainText", "yes");
    SetOption("ExtractAsXml", state.range(0) ? "yes" : "no");
    for (auto _ : state)
        benchmark::DoNotOptimize(Extract(state, "big.txt", g_text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_text.size()));
    state.SetLabel(state.range(0) ? "ExtractAsXml" : "plain");
}
BENCHMARK(BM_ExtractPlainText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// python3: many.zip, kMembers deflated texts of about 200 bytes.
constexpr const char* kWriter = R"py(
import os, random, sys, zipfile
folder, count = sys.argv[1], int(sys.argv[2])
words = [w.strip() for w in open('/usr/share/dict/american-english', encoding='latin-1') if w.strip().isalpha()]
rng = random.Random(34)
with zipfile.ZipFile(os.path.join(folder, 'many.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(count):
        z.writestr('t%03d.txt' % i, ' '.join(rng.choice(words) for _ in range(30)) + '\n')
)py";

// 10 MB of words in lines, some XML-special characters among them.
std::string MakeText()
{
    const std::vector<std::string> words = qxbench_LowerCaseWords(3);
    std::string text;
    text.reserve(kTextBytes + 64);
    for (size_t i = 0; text.size() < kTextBytes; ++i) {
        text += words.empty() ? "word" : words[(i * 7919) % words.size()];
        text += i % 13 == 0 ? " & <b>\n" : " ";
    }
    text.resize(kTextBytes);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    qxbench_OnLibraryPath(QX_TEXTEXTRACT_STANDIN_DIR, argv, "extract_bench");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::string home = qxbench_MakeFolder("/tmp/qx_extract_bench_XXXXXX");
    if (home.empty())
        return 1;
    const std::string temp = home + "/temp";
    if (qxbench_RunPython(kWriter, home, std::to_string(kMembers)))
        g_zip = qxbench_ReadAll(home + "/many.zip");
    g_text = MakeText();

    std::string homePath = home + "/";
    tagQxSGlobalSettingInfo settings = qxbench_Settings(10, 20);
    settings.DefaultCharset = const_cast<char*>("UTF-8");
    settings.HomePath = homePath.data();
    int code = 0;
    kvqx_hf_setOption(&code, nullptr, "TempPath", temp.c_str(), 0);
    kvqx_hf_staticInit(&code, &settings, nullptr, 0, nullptr, nullptr, QX_ZQAPI_STANDIN_DIR "/libzqapi64.so", nullptr);
    if (code != QX_OK)
        std::fprintf(stderr, "extract_bench: start-up failed: 0x%08x\n", static_cast<unsigned>(code));
    else
        benchmark::RunSpecifiedBenchmarks();
    code = 0;
    kvqx_hf_staticCleanup(&code);
    std::filesystem::remove_all(home);
    benchmark::Shutdown();
    return 0;
}
