// The file-type sniffer: SniffMedia over blocks without a known signature,
// SniffPath over a file's head, and ScanCadSignatures over 64 MiB beside
// glibc memmem looking for the same three signatures.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "filetype/FileTypeSniffer.h"

namespace {

// Measures the sniffer on text that holds none of its signatures, so no match cuts the work short.
// Block supplies the text and Sniffer the one initialised instance, both shared by the benchmarks.
// The last benchmark searches the same block with memmem as a yardstick for the CAD scan.
constexpr size_t kCadSize = 64u << 20;

// Lower-case letters and spaces: no signature of the chain or the CAD scan.
const std::string& Block(size_t size)
{
    // The text grows on demand and is reused. A larger request starts again from the same seed, so
    // the shorter text remains its beginning, but pointers from an earlier call may no longer
    // hold. It can also be longer than asked for, so a caller that needs an exact length has to
    // pass its own.
    static std::string text;
    if (text.size() < size) {
        std::mt19937 random(31);
        text.resize(size);
        for (char& c : text) {
            const unsigned v = random() % 27;
            c = v == 26 ? ' ' : static_cast<char>('a' + v);
        }
    }
    return text;
}

const FileTypeSniffer& Sniffer()
{
    static FileTypeSniffer sniffer;
    // The static initialiser runs Init once, on the first call, and before the sniffer is handed
    // out.
    static const bool ready = sniffer.Init() == 0;
    (void)ready;
    return sniffer;
}

void BM_SniffMedia(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const auto* data = reinterpret_cast<const uint8_t*>(Block(size).data());
    for (auto _ : state) {
        SniffResult result{0, 1};
        benchmark::DoNotOptimize(Sniffer().SniffMedia(&result, data, 1, static_cast<uint32_t>(size)));
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_SniffMedia)->Arg(kSniffHeadSize)->Arg(64 << 10)->Arg(1 << 20);

// A file's head: the bytes counted are those read, the 298-byte head.
void BM_SniffPath(benchmark::State& state)
{
    // A writable array, because mkstemp puts the real name in place of the X's.
    char path[] = "/tmp/qx_sniffer_bench_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    const std::string& data = Block(1 << 20);
    // A short write counts as a failure too; the file is removed on that way out as well.
    const bool written = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::close(fd);
    if (!written) {
        ::unlink(path);
        state.SkipWithError("temporary file not written");
        return;
    }
    for (auto _ : state) {
        SniffResult result{0, 1};
        benchmark::DoNotOptimize(Sniffer().SniffPath(&result, path, 2));
        benchmark::DoNotOptimize(result);
    }
    ::unlink(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSniffHeadSize);
}
BENCHMARK(BM_SniffPath);

void BM_ScanCadSignatures(benchmark::State& state)
{
    const auto* data = reinterpret_cast<const uint8_t*>(Block(kCadSize).data());
    for (auto _ : state) {
        SniffResult result{0, 0};
        benchmark::DoNotOptimize(Sniffer().ScanCadSignatures(&result, data, 1, static_cast<uint32_t>(kCadSize)));
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kCadSize));
}
BENCHMARK(BM_ScanCadSignatures)->Unit(benchmark::kMillisecond);

// The same three searches over the whole block with glibc memmem.
void BM_CadSignaturesByMemmem(benchmark::State& state)
{
    const std::string& data = Block(kCadSize);
    // Two of the signatures are sought with a zero byte after each character, as in UTF-16LE:
    // "UG_PART" becomes 14 bytes. "IGES" is sought as four plain bytes.
    std::string solid, part;
    for (char c : std::string("SolidWorksInformation"))
        solid += c, solid += '\0';
    for (char c : std::string("UG_PART"))
        part += c, part += '\0';
    for (auto _ : state) {
        for (const std::string* needle : {&solid, &part}) {
            benchmark::DoNotOptimize(::memmem(data.data(), data.size(), needle->data(), needle->size()));
        }
        benchmark::DoNotOptimize(::memmem(data.data(), data.size(), "IGES", 4));
    }
    // Three passes over the block count as one, which keeps the rate comparable with
    // BM_ScanCadSignatures.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kCadSize));
}
BENCHMARK(BM_CadSignaturesByMemmem)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
