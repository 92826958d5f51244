// Attachments: the time of one attachment through attachment processing
// (1 MiB of text, a document, a zip of 500 members; from memory and from a
// file) over the virus-scan and text-extraction stand-ins, loaded as the
// product loads them; and the base64 section reader over a 20 MB body
// holding 10 sections, with LF and with CRLF line ends.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <random>
#include <string>

#include "dispatch/DynamicZqapi.h"
#include "dispatch/ExtractText.h"
#include "dispatch/FilterDispatcher.h"
#include "dispatch/TextExtractCache.h"
#include "dispatch/TextExtractLib.h"
#include "dispatch/ZqapiWrapper.h"
#include "bench/bench_support.h"
#include "bench/bench_world.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "filetype/FileTypeTable.h"
#include "int_common/src/BitArray.h"
#include "int_common/src/JapaneseCodec.h"
#include "int_common/src/Media.h"
#include "int_common/src/QxError.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/conv_icu.h"
#include "options/OptionTable.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/GlobalVar.h"
#include "settings/qx_fs_FilterHolder.h"
#include "state/ClassifyInfo.h"

#if !defined(QX_ZQAPI_STANDIN_DIR) || !defined(QX_TEXTEXTRACT_STANDIN_DIR)
#  error "the stand-ins' folders are not known"
#endif

namespace {

// python3: text.txt (1 MiB of words), doc.docx (the same words as a
// document) and zip500.zip (500 deflated members of 2 KiB) into the folder.
constexpr const char* kAttachmentWriter = R"py(
import os, random, sys, zipfile
folder = sys.argv[1]
words = [w.strip() for w in open('/usr/share/dict/american-english', encoding='latin-1') if w.strip().isalpha()]
rng = random.Random(33)
def text(n):
    out, length = [], 0
    while length < n:
        w = rng.choice(words)
        out.append(w)
        length += len(w) + 1
    return (' '.join(out) + '\n').encode('latin-1')[:n]
open(os.path.join(folder, 'text.txt'), 'wb').write(text(1 << 20))
body = text(256 << 10).decode('latin-1').replace('&', ' ').replace('<', ' ')
with zipfile.ZipFile(os.path.join(folder, 'doc.docx'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<Types/>')
    z.writestr('word/document.xml', '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/'
               '2006/main"><w:body><w:p><w:r><w:t>' + body + '</w:t></w:r></w:p></w:body></w:document>')
with zipfile.ZipFile(os.path.join(folder, 'zip500.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(500):
        z.writestr('m%03d.txt' % i, text(2048))
)py";

// Set up once: options, settings, ICU, both stand-ins, the attachments and
// a scan option of one keyword filter on attachment content.
struct Attachments {
    // Holds the inputs, the temp path and the engine log. Empty when it could not be made, which
    // the destructor checks before removing anything.
    std::string folder;
    CQxSScanOption* option = nullptr;
    // Filled by qxbench_KeywordOption and owned here, apart from the option. They are freed only
    // after the option has been deleted.
    BitArray* separators[2] = {nullptr, nullptr};
    // A member and not a local, so the pointer put into the settings outlives the constructor.
    // ProcessOnce also passes it with each attachment.
    std::string charset = "utf-8";
    // True only when the constructor got to its end. Each early return leaves it false, and the
    // benchmarks then report a failed set-up instead of running.
    bool ready = false;

    Attachments()
    {
        folder = qxbench_MakeFolder("/tmp/attachments_bench.XXXXXX");
        // The order matters through the short circuit: without a folder the script does not run,
        // and without the inputs no options are set up.
        if (folder.empty() || !qxbench_RunPython(kAttachmentWriter, folder) || !InitOptionVariables())
            return;
        tagQxSGlobalSettingInfo settings = qxbench_Settings(5, 20);
        settings.DefaultCharset = charset.data();
        if (!CopyGlobalSettingInfo(&settings) || !qxbench_LoadIcu())
            return;
        // The path has to be set before ApplyTempPath, which takes no argument.
        SetOptionByName("TempPath", (folder + "/temp").c_str());
        ApplyTempPath();
        SetOptionByName("HomePath", (folder + "/").c_str());
        SetOptionByName("DtSearchLogPath", (folder + "/engine.log").c_str());
        SetTextExtractor(extractText);
        if (!InitGlobalZqapi((std::string(QX_ZQAPI_STANDIN_DIR) + "/libzqapi64.so").c_str()))
            return;
        option = qxbench_KeywordOption("zyzzyva", separators);
        ready = option != nullptr;
    }
    ~Attachments()
    {
        // An early return still completes the constructor, so this runs after a partial set-up
        // too, and the calls below must accept parts that were never started.
        delete option;
        for (BitArray* set : separators)
            BitArray_Free(set);
        clearTextExtractCacheFiles();
        CleanupTextExtractEngine();
        ReleaseGlobalZqapi();
        FreeGlobalSettingInfo();
        FreeOptionVariables();
        // With an error code, a failed removal does not throw out of the destructor. The folder
        // goes last because the temp path and the engine log lie inside it.
        std::error_code ec;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ec);
    }
};

Attachments& TheAttachments()
{
    // Built on the first call, so a run that selects only the section benchmarks does not pay for
    // this set-up. It is destroyed at program exit.
    static Attachments world;
    return world;
}

// One attachment through attachment processing on a fresh message state.
int ProcessOnce(Attachments& w, const CMediaBase& medium, const char* name)
{
    tagQxSGlobalMsgInfo message{0, 1};
    QxScanSection* section = createScanSection(w.option->m_pQxScanOption);
    if (!section)
        return -1;
    // Built anew for each attachment, so no results of one iteration are carried into the next.
    // The filter count must come from the same option that is passed beside it.
    CClassifyInfo info(&message, w.option->m_vecFilterOption.GetCount(), w.option, section);
    info.AssignScanSummary(*w.option);
    // The cast comes before the shift: 1 << 31 does not fit a 32-bit signed int, while in 64 bits
    // it is 2147483648.
    info.m_llFaSizeLimit = int64_t(1) << 31;
    const QxHeaderList headers;
    const CFilterDispatcher dispatcher;
    const int result =
        dispatcher.ProcessAttachmentMedia(&info, 0, 3, &headers, medium, cString(name), cString(w.charset.c_str()));
    info.m_vecMultipartResult.clear();
    return result;
}

void Attachment(benchmark::State& state, const char* name, bool fromFile)
{
    // Fetched before the timing loop, so the set-up does not count towards the first benchmark.
    Attachments& w = TheAttachments();
    if (!w.ready) {
        state.SkipWithError("set-up failed (python3, ICU or a stand-in)");
        return;
    }
    const std::string path = w.folder + "/" + name;
    // Read for the file variant too, since its length is needed for the byte rate below.
    const std::string bytes = qxbench_ReadAll(path);
    const CMemoryMedia memory(bytes.data(), bytes.size());
    const CFileMedia file(path.c_str());
    for (auto _ : state) {
        // The two media are sibling classes, so one operand is cast to the common base to give the
        // conditional a single type. Both are lvalues and nothing is copied.
        const int result = ProcessOnce(w, fromFile ? static_cast<const CMediaBase&>(file) : memory, name);
        if (result < 0) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError(("attachment processing failed: " + std::to_string(result)).c_str());
            break;
        }
    }
    // Counts the bytes of the input as stored. For the document and the zip that is the compressed
    // size and not the text inside, so their rates do not compare directly with the plain text.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    // The library multiplies the 1 by the iterations and divides by the time: 100 iterations in 2
    // seconds show as 50 attachments per second.
    state.counters["attachments/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// The string must match a file name used in the script above. Each input is registered twice, so
// the memory and file figures can be compared.
BENCHMARK_CAPTURE(Attachment, text_1MiB_memory, "text.txt", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Attachment, text_1MiB_file, "text.txt", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Attachment, docx_memory, "doc.docx", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Attachment, docx_file, "doc.docx", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Attachment, zip_500_members_memory, "zip500.zip", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Attachment, zip_500_members_file, "zip500.zip", true)->Unit(benchmark::kMillisecond);

constexpr size_t kBodySize = 20u << 20;
constexpr int kSections = 10;

// Base64 lines of 76 characters, as mail writers fold them.
std::string Folded(const std::string& bytes, const char* eol)
{
    uint32_t n = 0;
    // The encoder's own line ends, if it writes any, are removed below, so that the folding and
    // the chosen line end depend on this function alone.
    char* encoded = Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), &n);
    std::string flat;
    // A null result from the encoder skips the loop and gives an empty string.
    for (uint32_t i = 0; encoded && i < n; ++i)
        if (encoded[i] != '\r' && encoded[i] != '\n')
            flat += encoded[i];
    std::free(encoded);
    std::string out;
    // The last line may be shorter: 100 characters give lines of 76 and 24, each followed by the
    // line end.
    for (size_t at = 0; at < flat.size(); at += 76)
        out += flat.substr(at, 76) + eol;
    return out;
}

std::string Body(const char* eol)
{
    const std::string nl = eol;
    // The fixed seed gives the same bytes on every run and for both line ends, so the two variants
    // differ in their line ends alone.
    std::mt19937 random(5);
    // Each section's text takes a tenth of the body, at 4 text bytes per 3.
    std::string bytes(kBodySize / kSections * 3 / 4 - 1024, '\0');
    std::string body = "A body with its attachments written in." + nl + nl;
    // Each section holds 2097152 * 3 / 4 - 1024 = 1571840 bytes, which encode to 2095788
    // characters. Line ends come on top, so the CRLF body is somewhat larger than the LF one.
    for (int i = 0; i < kSections; ++i) {
        for (char& c : bytes)
            c = static_cast<char>(random() & 0xFF);
        // The doubled line end closes the part's headers. The folded text ends with a line end of
        // its own, so the next boundary starts on a new line.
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
        // A new list for each iteration keeps the count at one pass over the body; its destruction
        // is part of the measured time.
        std::list<CFilterEmbeddedAttachment> parts;
        dispatcher.ExtractEmbeddedEncryptedContents(body, true, parts);
        found = parts.size();
        benchmark::DoNotOptimize(parts);
    }
    // Looks at the last iteration. A reader that misses sections would do less work and look
    // faster, so its figure is marked as an error.
    if (found != kSections)
        state.SkipWithError("the sections were not all found");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
    state.counters["sections"] = double(found);
}

BENCHMARK_CAPTURE(ExtractSections, lf_20MB_10_sections, "\n")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExtractSections, crlf_20MB_10_sections, "\r\n")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!qxbench_OnLibraryPath(QX_TEXTEXTRACT_STANDIN_DIR, argv, "attachments_bench"))
        return 1;
    return qxbench_RunBenchmarks(argc, argv);
}
