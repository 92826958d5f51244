// Throughput of decomposition through the library's callbacks over the
// virus-scan stand-in (loaded as the product loads it): a zip of 2,000
// members of 4 KiB of text, the members extracted to files or held by the
// engine, and a zip nested ten deep. Every member is typed, named and
// keyword-scanned (one filter on attachment content); without a charset of
// the attachment each member's is detected by ICU, which costs most of the
// time (the "KnownCharset" run shows the rest). Members/s and MB/s of member
// text; the archives are written by python3 once.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/bench_world.h"
#include "dispatch/DecomposeCallbacks.h"
#include "dispatch/DecomposeMarks.h"
#include "dispatch/DynamicZqapi.h"
#include "dispatch/EntityRecord.h"
#include "dispatch/EntityScan.h"
#include "dispatch/ZqapiWrapper.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "filetype/FileTypeTable.h"
#include "int_common/src/BitArray.h"
#include "int_common/src/QxError.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/conv_icu.h"
#include "options/OptionTable.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/GlobalVar.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_FilterStruc.h"
#include "state/ClassifyInfo.h"

#ifndef QX_ZQAPI_STANDIN_DIR
#  error "the virus-scan stand-in folder is not known"
#endif

namespace {

constexpr int kMembers = 2000;
constexpr int kMemberBytes = 4096;
constexpr int kNesting = 10;

// python3: many.zip (2,000 deflated members of 4 KiB of words) and
// deep.zip (a text ten zips deep) into the folder given.
constexpr const char* kWriter = R"py(
import io, os, random, sys, zipfile
folder, count, size, depth = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
words = [w.strip() for w in open('/usr/share/dict/american-english', encoding='latin-1') if w.strip().isalpha()]
rng = random.Random(32)
def text(n):
    out, length = [], 0
    while length < n:
        w = rng.choice(words)
        out.append(w)
        length += len(w) + 1
    return (' '.join(out) + '\n').encode('latin-1')[:n]
with zipfile.ZipFile(os.path.join(folder, 'many.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(count):
        z.writestr('m%04d.txt' % i, text(size))
data, name = text(size), 'bottom.txt'
for level in range(depth):
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr(name, data)
    data, name = b.getvalue(), 'level%02d.zip' % level
open(os.path.join(folder, 'deep.zip'), 'wb').write(data)
)py";

// The process-wide set-up, once: options, settings, ICU, the stand-in, the
// archives and a scan option of one keyword filter on attachment content.
struct World {
    std::string folder, temp, many, deep;
    CQxSScanOption* option = nullptr;
    BitArray* separators[2] = {nullptr, nullptr};
    std::string charset = "utf-8";
    bool ready = false;

    World()
    {
        folder = qxbench_MakeFolder("/tmp/decompose_bench.XXXXXX");
        if (folder.empty())
            return;
        temp = folder + "/temp";
        if (!qxbench_RunPython(kWriter, folder,
                               std::to_string(kMembers) + " " + std::to_string(kMemberBytes) + " " +
                                   std::to_string(kNesting)))
            return;
        many = folder + "/many.zip";
        deep = folder + "/deep.zip";
        if (!InitOptionVariables())
            return;
        tagQxSGlobalSettingInfo settings = qxbench_Settings(20, 10);
        settings.DefaultCharset = charset.data();
        if (!CopyGlobalSettingInfo(&settings) || !qxbench_LoadIcu())
            return;
        SetOptionByName("TempPath", temp.c_str());
        ApplyTempPath();
        if (!InitGlobalZqapi((std::string(QX_ZQAPI_STANDIN_DIR) + "/libzqapi64.so").c_str()))
            return;
        option = qxbench_KeywordOption("zyzzyva", separators);
        ready = option != nullptr;
    }
    ~World()
    {
        delete option;
        for (BitArray* set : separators)
            BitArray_Free(set);
        ReleaseGlobalZqapi();
        FreeGlobalSettingInfo();
        FreeOptionVariables();
        std::error_code ec;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ec);
    }
};

World& TheWorld()
{
    static World world;
    return world;
}

// The container road over one archive: a fresh message state, the
// wrapper with the four callbacks, the record, the walk. The result code.
int DecomposeOnce(World& w, const std::string& path, const char* name, const char* charset)
{
    tagQxSGlobalMsgInfo message{0, 1};
    QxScanSection* section = createScanSection(w.option->m_pQxScanOption);
    CClassifyInfo* info = section ? new CClassifyInfo(&message, w.option->m_vecFilterOption.GetCount(), w.option,
                                                      section)
                                  : nullptr;
    if (!info)
        return -1;
    info->AssignScanSummary(*w.option);
    CZqapiWrapper wrapper(_processFileCallback, _preExtractCallback, _postExtractCallback, _oleEmbedCallback, 0,
                          info);
    QxHeaderList headers;
    tagSFileEntityInfo e;
    InitFileEntityInfo(&e);
    e.m_nResult = QX_DECOMPOSE_OK;
    e.m_pClassifyInfo = info;
    e.m_uScanParts = 3;
    e.m_pHeaders = &headers;
    e.m_pszFileName = name;
    e.m_pszCharset = charset;
    info->m_strEntityName = name;
    const _QxZqapiCheckResult check = wrapper.checkType(name, path.c_str());
    if (IsArchiveType(static_cast<uint32_t>(check.nFileTypeIndex))) {
        ++e.m_uLayer;
        e.zqd_Type = check.usType;
        wrapper.processFile(name, path.c_str(), &e);
        --e.m_uLayer;
        info->m_strEntityName = name;
        if (const int32_t marks = JudgeDecomposeMarks(e))
            e.m_nResult = marks;
    }
    const int result = ResultAfterWalk(e);
    delete info;
    return result;
}

// charset: the attachment's, "" to have each member's detected (by ICU).
void Run(benchmark::State& state, const char* which, bool engineHeld, const char* charset = "")
{
    World& w = TheWorld();
    if (!w.ready) {
        state.SkipWithError("set-up failed (python3, ICU or the stand-in)");
        return;
    }
    SetOptionByName("Zqapi_SmartExtract", engineHeld ? "yes" : "no");
    const bool many = std::string(which) == "many";
    const std::string& path = many ? w.many : w.deep;
    const int members = many ? kMembers : kNesting;
    for (auto _ : state) {
        const int result = DecomposeOnce(w, path, many ? "many.zip" : "deep.zip", charset);
        if (result != QX_DECOMPOSE_OK) {
            state.SkipWithError(("decomposition failed: " + std::to_string(result)).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * members);
    const int64_t bytes = many ? int64_t(kMembers) * kMemberBytes : kMemberBytes;
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["members/s"] =
        benchmark::Counter(double(members), benchmark::Counter::kIsIterationInvariantRate);
    SetOptionByName("Zqapi_SmartExtract", "no");
}

void BM_Decompose2000MembersToFiles(benchmark::State& state)
{
    Run(state, "many", false);
}
void BM_Decompose2000MembersHeldByTheEngine(benchmark::State& state)
{
    Run(state, "many", true);
}
void BM_Decompose2000MembersOfAKnownCharset(benchmark::State& state)
{
    Run(state, "many", false, "utf-8");
}
void BM_DecomposeTenDeep(benchmark::State& state)
{
    Run(state, "deep", false);
}
void BM_DecomposeTenDeepHeldByTheEngine(benchmark::State& state)
{
    Run(state, "deep", true);
}

BENCHMARK(BM_Decompose2000MembersToFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompose2000MembersHeldByTheEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompose2000MembersOfAKnownCharset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecomposeTenDeep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecomposeTenDeepHeldByTheEngine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
