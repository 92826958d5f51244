// Whole messages through the host interface on one shared, prepared scan
// option: prepare, a 16 KiB body against 100 keywords, the events query and
// the close, per variant, from 1, 2, 4 and 8 host threads. Reports messages
// per second per thread and, at 8 threads, "scaling": the messages per
// second of all 8 threads over those of one (the aim is 7 or more on 8 free
// cores; printed, not judged).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/bench_world.h"
#include "platform/qx_pravix.h"
#include "qx_dedoz.h"
#include "tests/support/host_lock_set.h"

namespace {

enum class Variant { Plain, SaaS, V2 };

HostLockSet g_locks;

signed char HostLock(QxESync group, unsigned short index, QxELockAct action, const char*, int)
{
    g_locks.Act(group, index, action);
    return 1;
}

tagQxData* g_option = nullptr;
tagQxSStr2PairLink* g_headers = nullptr;
std::string g_body;

// 100 keywords, half of them in the body.
bool Prepare()
{
    std::vector<std::string> in, out;
    std::mt19937 rng(29);
    std::vector<std::string> words = qxbench_LowerCaseWords(6);
    if (words.size() < 1000)
        return false;
    std::shuffle(words.begin(), words.end(), rng);
    std::vector<std::string> keywords(words.begin(), words.begin() + 100);
    while (g_body.size() < 16384) {
        g_body += rng() % 40 == 0 ? keywords[rng() % 50] : words[100 + rng() % 900];
        g_body += rng() % 12 == 0 ? ".\n" : " ";
    }
    g_body.resize(16384);

    int code = 0;
    g_option = kvqx_hf_allocScanOption(&code, const_cast<char*>("UTF-8"), const_cast<char*>("bench"));
    std::vector<tagQxExpParm> expressions;
    for (std::string& k : keywords)
        expressions.push_back({0, 1, 0, 1, k.data()});
    tagQxExpVecParm list{static_cast<int32_t>(expressions.size()), expressions.data()};
    tagQxData* filter = kvqx_hf_composeContentFilter(&code, "UTF-8", "keywords", 0x3, "", 0, "", &list, 0, 0, 1, 0);
    kvqx_hf_addFiltertoScanOption(&code, g_option, filter);
    g_headers = kvqx_hf_allocExportedField(&code);
    kvqx_hf_addHeaderField(&code, g_headers, "Subject\tquarterly figures", "");
    kvqx_hf_addHeaderField(&code, g_headers, "Content-Type\ttext/plain; charset=us-ascii", "charset\tus-ascii");
    // The first section compiles the option; every measured one finds it prepared.
    tagQxSGlobalMsgInfo info{static_cast<uint32_t>(g_body.size()), 0};
    const uint32_t handle = kvqx_hf_prepareScanSection(&code, g_option, &info);
    kvqx_hf_closeScanSection(&code, handle, nullptr, 0, nullptr);
    return code == QX_OK;
}

// One message; false when a call failed.
template <Variant V>
bool OneMessage()
{
    int code = 0;
    tagQxSGlobalMsgInfo info{static_cast<uint32_t>(g_body.size() + 200), 0};
    const tagQxSActionInfo** events = nullptr;
    uint64_t count = 0;
    if constexpr (V == Variant::Plain) {
        const uint32_t handle = kvqx_hf_prepareScanSection(&code, g_option, &info);
        kvqx_hf_scanContentM(&code, handle, 1, g_headers, g_body.data(), g_body.size(), nullptr);
        kvqx_hf_queryEvents(&code, handle, &events, &count, nullptr);
        kvqx_hf_closeScanSection(&code, handle, nullptr, 0, nullptr);
    } else if constexpr (V == Variant::SaaS) {
        tagQxData* section = kvqx_hf_prepareScanSection4SaaS(&code, g_option, &info);
        kvqx_hf_scanContentM4SaaS(&code, section, 1, g_headers, g_body.data(), g_body.size(), nullptr);
        kvqx_hf_queryEvents4SaaS(&code, section, &events, &count, nullptr);
        kvqx_hf_closeScanSection4SaaS(&code, section, nullptr, 0, nullptr);
    } else {
        tagQxData* section = kvqx_hf_prepareScanSection_V2(&code, g_option, QxScanMode_1, &info);
        kvqx_hf_scanContentM_V2(&code, section, 1, g_headers, g_body.data(), g_body.size(), nullptr);
        kvqx_hf_queryEvents_V2(&code, section, &events, &count, nullptr);
        kvqx_hf_closeScanSection_V2(&code, section, nullptr, 0, nullptr);
    }
    benchmark::DoNotOptimize(count);
    return code == QX_OK && count > 0;
}

// Messages per second of all threads of the one-thread run, per variant.
std::atomic<double> g_oneThreadRate[3];

template <Variant V>
void BM_HostScan(benchmark::State& state)
{
    if (!g_option) {
        state.SkipWithError("the library did not start");
        return;
    }
    std::chrono::steady_clock::time_point begin;
    bool failed = false;
    for (auto _ : state) {
        if (begin == std::chrono::steady_clock::time_point{})
            begin = std::chrono::steady_clock::now();
        failed |= !OneMessage<V>();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (failed)
        state.SkipWithError("a call failed or found nothing");
    state.counters["messages_per_s_per_thread"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                         benchmark::Counter::kAvgThreads);
    if (state.thread_index() != 0 || seconds <= 0)
        return;
    // Every thread runs as many iterations as the first.
    const double all = static_cast<double>(state.iterations()) * state.threads() / seconds;
    const int v = static_cast<int>(V);
    if (state.threads() == 1)
        g_oneThreadRate[v] = all;
    else if (state.threads() == 8 && g_oneThreadRate[v] > 0)
        state.counters["scaling"] = all / g_oneThreadRate[v];  // thread 0 alone sets it
}

BENCHMARK_TEMPLATE(BM_HostScan, Variant::Plain)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_HostScan, Variant::SaaS)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_HostScan, Variant::V2)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::string home = qxbench_MakeFolder("/tmp/qx_host_scan_bench_XXXXXX");
    if (home.empty())
        return 1;
    const std::string temp = home + "/temp";
    std::string homePath = home + "/";
    tagQxSGlobalSettingInfo settings = qxbench_Settings(10, 20);
    settings.HomePath = homePath.data();
    // The DLP engine is installed, as on a server: the scans reset its timers,
    // and an engine that cannot be found is looked for again on every scan.
    Pravix::SetFolder(QX_PRAVIX_STANDIN_DIR);
    int code = 0;
    kvqx_hf_setOption(&code, nullptr, "TempPath", temp.c_str(), 0);
    kvqx_hf_staticInit(&code, &settings, nullptr, 0, HostLock, nullptr, QX_ZQAPI_STANDIN_DIR "/libzqapi64.so",
                       nullptr);
    if (code != QX_OK || !Prepare()) {
        std::fprintf(stderr, "host_scan_bench: start-up failed: 0x%08x\n", static_cast<unsigned>(code));
        if (g_option)
            kvqx_hf_freeScanOption(&code, g_option);
        g_option = nullptr;
    }
    benchmark::RunSpecifiedBenchmarks();
    code = 0;
    if (g_headers)
        kvqx_hf_freeExportedField(&code, g_headers);
    if (g_option)
        kvqx_hf_freeScanOption(&code, g_option);
    kvqx_hf_staticCleanup(&code);
    Pravix::Close();
    Pravix::SetFolder(nullptr);
    std::filesystem::remove_all(home);
    benchmark::Shutdown();
    return 0;
}
