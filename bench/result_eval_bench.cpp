// Rule evaluation per message: the whole road (compose the filters, prepare
// the scan option, open the message state, scan the body, evaluate) and the
// part a message pays on a prepared scan option (open, scan, evaluate), for
// 10, 100 and 1,000 content filters over bodies of 4 KiB and 256 KiB; and
// the worst ".NEAR.": both operands with as many hits as the hit limit
// allows (5,000), every pair compared.
//
// Bodies are words of a fixed-seed vocabulary; each filter holds two
// expressions over its own words of that vocabulary (".AND.", and ".NEAR."
// in every tenth filter), so hits are found and most filters fire.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_world.h"
#include "state/ClassifyInfo.h"
#include "expr/QxExpTree.h"
#include "expr/QxExpTreeList.h"
#include "engine/QxRegExprMgr.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "engine/QxScanSectionScan.h"
#include "rules/qx_ResultEval.h"
#include "int_common/src/BitArray.h"
#include "int_common/src/QxError.h"
#include "settings/GlobalVar.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterHolder.h"
#include "scanoption/qx_fs_ScanOption.h"

namespace {

// Times filter evaluation at three depths: with the filters composed and prepared in the timed
// loop, with a scan option prepared beforehand, and with one tree evaluation over hit lists
// scanned once. The shared World supplies the settings, the vocabulary and the separator sets;
// Filter and Prepared turn its words into a scan option, and OneMessage takes a body through it.
// World has to exist before the option table is changed or a filter composed, since its
// constructor fills in the option variables and the global settings.
constexpr size_t kVocabulary = 4000;

// Options, templates and the default separator sets a start-up would make.
struct World {
    // The settings take raw pointers into `content` and `expression`; these members are
    // initialised before this body runs and live as long as the static World.
    World()
    {
        InitOptionVariables();
        tagQxSGlobalSettingInfo settings = qxbench_Settings(5, 10);
        settings.NotifyContentFilter = content.data();
        settings.NotifyExpressionDetected = expression.data();
        CopyGlobalSettingInfo(&settings);
        std::mt19937 random(7);
        for (size_t i = 0; i < kVocabulary; ++i) {
            std::string w;
            // Word lengths run from 3 to 9 letters: a remainder of 0 gives 3, one of 6 gives 9.
            const size_t n = 3 + random() % 7;
            for (size_t j = 0; j < n; ++j)
                w += static_cast<char>('a' + random() % 26);
            words.push_back(w);
        }
    }
    ~World()
    {
        BitArray_Free(defaults);
        BitArray_Free(extended);
    }

    // Draws words from a seed of its own, so a given size yields the same body on every call.
    // About one separator in twelve is a line feed, and the final cut to `bytes` may shorten the
    // last word.
    std::string Body(size_t bytes) const
    {
        std::mt19937 random(11);
        std::string body;
        while (body.size() < bytes) {
            body += words[random() % words.size()];
            body += (random() % 12) ? ' ' : '\n';
        }
        body.resize(bytes);
        return body;
    }

    std::string content = "Content filter %filter_type%: %detected%";
    std::string expression = "%expr% in %entity%%CRLF%";
    std::vector<std::string> words;
    BitArray* defaults = qxbench_Separators(" \t\n\r,.");
    BitArray* extended = qxbench_Separators(" \t\n\r,.;<>\"");
};

World& TheWorld()
{
    static World world;
    return world;
}

// Filter i takes the words 3i, 3i+1 and 3i+2, so filter 9 uses words 27, 28 and 29, and is the
// first to get ".NEAR.". At 1,000 filters the highest index is 2,999, so the wrap at 4,000 is not
// reached and no two filters share a vocabulary slot.
tagQxSFilterOption* Filter(const World& world, size_t i, uint32_t nearness)
{
    const std::string& a = world.words[(3 * i) % kVocabulary];
    const std::string& b = world.words[(3 * i + 1) % kVocabulary];
    const std::string& c = world.words[(3 * i + 2) % kVocabulary];
    std::string first = a + (i % 10 == 9 ? " .NEAR. " : " .AND. ") + b;
    std::string second = ".OCCUR. " + c;
    // The parameters point into `first` and `second`, which end with this function.
    tagQxExpParm parms[] = {{0, 1, 0, 1, first.data()}, {0, 1, 0, 1, second.data()}};
    tagQxExpVecParm list{2, parms};
    return qx_fs_ComposeContentFilterOption("utf-8", "bench", 1, "", 0, "", &list, nearness, 2, 1, 0);
}

// Returns null when the preparation fails, which both callers check before they use the option.
std::unique_ptr<CQxSScanOption> Prepared(const World& world, size_t filters, uint32_t nearness = 5)
{
    auto option = std::make_unique<CQxSScanOption>("bench", "utf-8");
    for (size_t i = 0; i < filters; ++i) {
        auto* record = static_cast<tagQxData*>(std::malloc(sizeof(tagQxData)));
        record->mType = 2;
        record->mpData = Filter(world, i, nearness);
        option->AddFilter(record);
    }
    if (!qxbench_Prepare(*option, world.defaults, world.extended))
        return nullptr;
    return option;
}

// Opens a message on the prepared scan option, scans the body and
// evaluates; the number of filters that fired.
uint32_t OneMessage(CQxSScanOption* option, const std::string& body)
{
    const tagQxSGlobalMsgInfo message{static_cast<uint32_t>(body.size()), 0};
    auto* info = new CClassifyInfo(&message, option->m_vecFilterOption.GetCount(), option,
                                   createScanSection(option->m_pQxScanOption));
    info->m_strEntityName = "MAILBODY";
    const QxHeaderList headers;
    // One pass per separator set: the hit lists are emptied first, so the evaluation of set s sees
    // just the hits scanned with s.
    for (int32_t s = 0; s < option->m_iSortedSeparatorCount; ++s) {
        resetMatchInfoLists(info->pScanSection);
        qx_core_ScanSection_scan(info->pScanSection, body.data(), static_cast<uint32_t>(body.size()), 0,
                                 static_cast<uint32_t>(s), 0, -1, false);
        qx_core_ResultEval_evaluate(info, 1, headers, static_cast<uint32_t>(s), 0);
    }
    uint32_t fired = 0;
    for (uint32_t i = 0; i < info->pScanSection->uiResultRowCount; ++i)
        fired += info->pScanSection->pResultRows[i].uiMatched;
    // `info` was given the scan section and goes before the option it points to, which the caller
    // still holds.
    delete info;
    return fired;
}

void WholeRoad(benchmark::State& state)
{
    const World& world = TheWorld();
    const std::string body = world.Body(static_cast<size_t>(state.range(1)));
    uint32_t fired = 0;
    for (auto _ : state) {
        // The option is built and destroyed within the iteration, so both costs are in the time.
        std::unique_ptr<CQxSScanOption> option = Prepared(world, static_cast<size_t>(state.range(0)));
        if (!option) {
            state.SkipWithError("preparation failed");
            return;
        }
        fired = OneMessage(option.get(), body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
    state.counters["fired"] = fired;
}

void PreparedMessage(benchmark::State& state)
{
    const World& world = TheWorld();
    const std::string body = world.Body(static_cast<size_t>(state.range(1)));
    std::unique_ptr<CQxSScanOption> option = Prepared(world, static_cast<size_t>(state.range(0)));
    if (!option) {
        state.SkipWithError("preparation failed");
        return;
    }
    uint32_t fired = 0;
    // Each call opens a state of its own, so no hits carry over between iterations.
    for (auto _ : state)
        fired = OneMessage(option.get(), body);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
    state.counters["fired"] = fired;
}

// Both operands of one ".NEAR." at the hit limit: the walk alone, over lists
// scanned once.
void NearWorstCase(benchmark::State& state)
{
    const World& world = TheWorld();
    // The limit is raised after TheWorld() has set the option variables and before the scan that
    // fills the lists; it goes back to 32 at the end.
    SetOptionByName("MatchInfoNumLimitation", "5000");
    auto option = std::make_unique<CQxSScanOption>("near", "utf-8");
    std::string expression = "alpha .NEAR. beta";
    tagQxExpParm parm{0, 1, 0, 1, expression.data()};
    tagQxExpVecParm list{1, &parm};
    // The body is 5,000 times 11 bytes, 55,000 in all, which is below the nearness of 100,000, so
    // distance rules out no pair.
    tagQxSFilterOption* holder =
        qx_fs_ComposeContentFilterOption("utf-8", "near", 1, "", 0, "", &list, 100000, 1, 1, 0);
    auto* record = static_cast<tagQxData*>(std::malloc(sizeof(tagQxData)));
    record->mType = 2;
    record->mpData = holder;
    option->AddFilter(record);
    if (option->Prepare() != QX_RESULT_OK) {
        state.SkipWithError("preparation failed");
        return;
    }
    QxScanOption* set = option->m_pQxScanOption;
    set->pDefaultSeparators = world.defaults;
    set->pExtendedDefaultSeparators = world.extended;
    std::string body;
    for (int i = 0; i < 5000; ++i)
        body += "alpha beta ";
    const tagQxSGlobalMsgInfo message{static_cast<uint32_t>(body.size()), 0};
    auto* info = new CClassifyInfo(&message, 1, option.get(), createScanSection(set));
    info->m_strEntityName = "MAILBODY";
    qx_core_ScanSection_scan(info->pScanSection, body.data(), static_cast<uint32_t>(body.size()), 0, 0, 0, -1,
                             false);
    const auto* content = static_cast<const tagQxSContentFilter*>(holder->pFilterStruc);
    const QxExpTree* tree = content->pExpTreeSet->slots[0]->trees[0];
    const QxHeaderList headers;
    uint32_t bits = 0;
    for (auto _ : state) {
        bits = _evalExpTree(info->pScanSection, tree, 2, info, expression.c_str(), 0, 100000, 1, headers, holder, 1,
                            0, 0);
        // Events and matched text would otherwise pile up from one iteration to the next.
        info->m_pSlots[0].vecEvents.clear();
        info->m_vecMatchedText.clear();
    }
    const QxExpTreeNode& near = tree->nodes[tree->root];
    const uint32_t left = qx_core_RegExprMgr_getPatternId(&set->regExprMgr, &tree->nodes[near.left]);
    const uint32_t right = qx_core_RegExprMgr_getPatternId(&set->regExprMgr, &tree->nodes[near.right]);
    // With both lists filled to the limit this is 5,000 * 5,000 = 25,000,000 pairs; the counts are
    // read from the lists, so a shorter list shows in the figure.
    const int64_t pairs = int64_t{info->pScanSection->pContentLists[left].count} *
                          int64_t{info->pScanSection->pContentLists[right].count};
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["bits"] = bits;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * pairs);
    delete info;
    SetOptionByName("MatchInfoNumLimitation", "32");
}

// Crosses three filter counts with two body sizes, six runs per benchmark; the benchmarks read the
// filters as range(0) and the bytes as range(1).
void Sizes(benchmark::internal::Benchmark* b)
{
    for (int64_t filters : {10, 100, 1000})
        for (int64_t bytes : {4 << 10, 256 << 10})
            b->Args({filters, bytes});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(WholeRoad)->Apply(Sizes)->ArgNames({"filters", "bytes"});
BENCHMARK(PreparedMessage)->Apply(Sizes)->ArgNames({"filters", "bytes"});
BENCHMARK(NearWorstCase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
