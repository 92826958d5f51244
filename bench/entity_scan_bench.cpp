// A message body through the dispatcher's memory entry: a 1 MB UTF-8 body
// (the licence texts of base-files, repeated) declared "utf-8", scanned for
// 100 whole-word keywords (half words of the text, half from the word list,
// fixed seed), as one content filter over the default separators or as two
// filters of 50, the second with separators of its own (two keyword passes
// over the body), with normalisation off and on. Each iteration opens a new
// message state over the prepared scan option, as a host does per message.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/bench_world.h"
#include "dispatch/FilterDispatcher.h"
#include "dispatch/SaaSOptor.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "int_common/src/BitArray.h"
#include "int_common/src/QxError.h"
#include "options/OptionTable.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/GlobalVar.h"
#include "settings/qx_Str2Pair.h"
#include "settings/qx_fs_FilterHolder.h"
#include "state/ClassifyInfo.h"

namespace {

constexpr size_t kBodyBytes = 1u << 20;
constexpr size_t kKeywords = 100;

struct Data {
    Data()
    {
        if (!qxbench_LoadIcu()) {
            error = "ICU cannot be loaded";
            return;
        }
        InitOptionVariables();
        tagQxSGlobalSettingInfo settings = qxbench_Settings(5, 10);
        settings.NotifyContentFilter = content.data();
        settings.NotifyExpressionDetected = expression.data();
        CopyGlobalSettingInfo(&settings);

        const std::string original = qxbench_LicenceTexts();
        if (original.empty()) {
            error = "no licence texts (Debian package base-files)";
            return;
        }
        while (body.size() < kBodyBytes)
            body += original;
        body.resize(kBodyBytes);
        // A cut inside a UTF-8 sequence would leave the body invalid.
        while (!body.empty() && (static_cast<unsigned char>(body.back()) & 0x80))
            body.pop_back();

        std::vector<std::string> a, other;
        qxbench_WordsInAndOutOf(original, 3, a, other);
        if (a.size() < kKeywords / 2 || other.size() < kKeywords / 2) {
            error = "too few words (Debian packages base-files and wamerican)";
            return;
        }
        keywords = qxbench_DrawHalfAndHalf(std::move(a), std::move(other), kKeywords, 20240607);

        headers = allocStr2PairLink();
        if (!headers || !addStr2Pair(headers, "content-type\ttext/plain", "charset\tutf-8"))
            error = "no memory for the header fields";
    }
    ~Data()
    {
        freeStr2PairLink(headers);
        BitArray_Free(defaults);
        BitArray_Free(extended);
    }

    std::string content = "Content filter %filter_type%: %detected%";
    std::string expression = "%expr% in %entity%%CRLF%";
    std::string body;
    std::vector<std::string> keywords;
    std::string error;
    tagQxSStr2PairLink* headers = nullptr;
    BitArray* defaults = qxbench_Separators(" \t\n\r,.");
    BitArray* extended = qxbench_Separators(" \t\n\r,.;<>\"");
};

const Data& GetData()
{
    static const Data d;
    return d;
}

tagQxData* Filter(const std::vector<std::string>& words, const char* separator)
{
    std::vector<tagQxExpParm> parms;
    for (const std::string& w : words)
        parms.push_back({0, 1, 0, 1, const_cast<char*>(w.c_str())});
    tagQxExpVecParm list{static_cast<int32_t>(parms.size()), parms.data()};
    auto* record = static_cast<tagQxData*>(std::malloc(sizeof(tagQxData)));
    record->mType = 2;
    record->mpData = qx_fs_ComposeContentFilterOption("utf-8", "bench", 1, "", 0, separator, &list, 5, 1, 1, 0);
    return record;
}

// The 100 keywords as one filter, or as two of 50 whose second brings a
// separator set of its own.
std::unique_ptr<CQxSScanOption> Prepared(const Data& d, int separatorSets)
{
    auto option = std::make_unique<CQxSScanOption>("bench", "utf-8");
    if (separatorSets == 1) {
        option->AddFilter(Filter(d.keywords, ""));
    } else {
        const std::vector<std::string> first(d.keywords.begin(), d.keywords.begin() + kKeywords / 2);
        const std::vector<std::string> second(d.keywords.begin() + kKeywords / 2, d.keywords.end());
        option->AddFilter(Filter(first, ""));
        option->AddFilter(Filter(second, " \t\n\r,.;:!?()"));
    }
    if (!qxbench_Prepare(*option, d.defaults, d.extended))
        return nullptr;
    return option;
}

// range(0): separator sets (1, 2); range(1): normalisation (0 off, 1 on).
void ScanContentFromMemory(benchmark::State& state)
{
    const Data& d = GetData();
    if (!d.error.empty()) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    SetOptionByName("EnableContentFilterNormalize", state.range(1) ? "yes" : "no");
    std::unique_ptr<CQxSScanOption> option = Prepared(d, static_cast<int>(state.range(0)));
    if (!option) {
        state.SkipWithError("preparation failed");
        return;
    }
    const CFilterDispatcher dispatcher;
    const tagQxSGlobalMsgInfo message{static_cast<uint32_t>(d.body.size()), 0};
    size_t events = 0;
    int rc = 0;
    for (auto _ : state) {
        CClassifyInfo info(&message, option->m_vecFilterOption.GetCount(), option.get(),
                           createScanSection(option->m_pQxScanOption));
        tagQxData record{4, &info};
        void* cell = &record;
        const tagSaaSOptor optor{&cell, 1};
        signed char flag = 0;
        rc = dispatcher.ScanContentFromMemory(&optor, 1, d.headers, d.body.data(), d.body.size(), nullptr, nullptr,
                                              flag);
        events = info.m_iSlotCount > 0 ? info.m_pSlots[0].vecEvents.size() : 0;
    }
    SetOptionByName("EnableContentFilterNormalize", "no");
    if (rc != QX_RESULT_OK) {
        state.SkipWithError("the scan failed");
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.body.size()));
    state.counters["separator_sets"] = option->m_iSortedSeparatorCount;
    state.counters["events"] = static_cast<double>(events);
}

BENCHMARK(ScanContentFromMemory)
    ->ArgNames({"separator_sets", "normalise"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
