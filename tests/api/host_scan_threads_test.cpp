// Host threads on shared scan options: the first prepares race on the
// one-time compile, then every sample message is scanned in all three
// variants from eight threads, and each rendering of what a section found
// equals the one a single thread makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/qxdebug/qxDebug.h"
#include "support/hf_section_support.h"
#include "support/host_locks.h"

namespace {

// More threads than variants, so taking the thread number modulo 3 runs each variant on at least
// two threads at once.
constexpr int kThreads = 8;
constexpr int kRounds = 3;

struct Part {
    bool isBody = false;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> fields;  // field, parameters
};

struct Sample {
    std::string name;
    uint32_t size = 0;
    uint32_t attachments = 0;
    std::vector<Part> parts;  // the body first
};

// Turns pairs of hex digits into bytes, so "4869" becomes "Hi". A single "-" stands for an empty
// value, which would otherwise vanish when the line is split at white space. An odd last digit is
// dropped.
std::string Unhex(const std::string& text)
{
    std::string out;
    if (text == "-")
        return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The samples as Python's email package splits them.
std::vector<Sample> LoadSamples()
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(QX_TEST_SOURCE_DIR "/../demo/samples"))
        if (entry.path().extension() == ".eml")
            files.push_back(entry.path().string());
    // A directory is listed in no fixed order. Sorting gives the samples the same order in each
    // run, including the first one, which the test uses on its own.
    std::sort(files.begin(), files.end());
    std::string command = "python3 " QX_TEST_SOURCE_DIR "/support/split_mail.py";
    // The quotes keep a path with spaces together as one argument of the shell command.
    for (const std::string& f : files)
        command += " '" + f + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    // A failed script counts as no samples at all, which makes the test skip instead of working on
    // half a list.
    if (pclose(pipe) != 0)
        return {};
    std::vector<Sample> samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string kind, a, b;
        in >> kind >> a >> b;
        // The lines are nested by order alone: a part belongs to the last message read and a field
        // to the last part. A part without a message, or a field without a part, is passed over.
        if (kind == "message") {
            Sample s;
            s.name = a;
            s.size = static_cast<uint32_t>(std::stoul(b));
            in >> s.attachments;
            samples.push_back(std::move(s));
        } else if (kind == "part" && !samples.empty()) {
            samples.back().parts.push_back({a == "body", Unhex(b), {}});
        } else if (kind == "field" && !samples.empty() && !samples.back().parts.empty()) {
            samples.back().parts.back().fields.emplace_back(Unhex(a), Unhex(b));
        }
    }
    return samples;
}

// Codes, events, outcomes and result pairs of one message, as text.
std::string Render(Variant variant, tagQxData* option, const Sample& sample)
{
    // Runs one message through a whole section and writes down each answer, so two runs can be
    // compared as strings. The code is zeroed before most calls, so a printed code belongs to its
    // own step. std::hex stays on until it is reset, hence the std::dec after each code.
    std::ostringstream out;
    int code = 0;
    const uint32_t filters = kvqx_hf_getFilterNo(&code, option);
    Section s{variant};
    code = 0;
    const bool open = s.Open(&code, option, sample.size);
    // The code is written even when the open fails, so a refused section differs from an opened
    // one in the text.
    out << "open " << std::hex << code << std::dec << "\n";
    if (!open)
        return out.str();
    code = 0;
    uint64_t needed = 0;
    const int wanted = s.AttachmentsWanted(&code, &needed);
    out << "attachments " << wanted << " " << needed << " " << std::hex << code << std::dec << "\n";
    for (const Part& part : sample.parts) {
        int e = 0;
        // Each part gets its own header list, freed after its scan. Its errors go to a separate
        // variable, printed next to the scan's code, so neither hides the other.
        tagQxSStr2PairLink* headers = kvqx_hf_allocExportedField(&e);
        for (const auto& [field, params] : part.fields)
            kvqx_hf_addHeaderField(&e, headers, field.c_str(), params.c_str());
        code = 0;
        s.Scan(&code, part.isBody ? 1 : 0, headers, part.bytes);
        out << "part " << part.bytes.size() << " " << std::hex << code << " " << e << std::dec << "\n";
        kvqx_hf_freeExportedField(&e, headers);
    }
    if (variant == Variant::V2) {
        code = 0;
        kvqx_hf_noMoreItems_V2(&code, s.record);
        out << "no more items " << std::hex << code << std::dec << "\n";
    }
    const tagQxSActionInfo** events = nullptr;
    code = 0;
    const uint64_t count = s.Events(&code, &events);
    out << "events " << count << " " << std::hex << code << std::dec << "\n";
    // The pointer is checked as well as the count, because the query leaves it unwritten when
    // there are no events.
    for (uint64_t i = 0; events && i < count; ++i) {
        // What a host sees of the record.
        const auto* e = reinterpret_cast<const tagQxSActionInfoHead*>(events[i]);
        out << "event " << e->uiSectionIndex << " " << e->uiAction << " " << e->pszEventName << " ["
            << e->pszEventText << "] " << e->uiMatchOffset << " " << e->uiMatchLength << " [" << e->pszMatchedContent
            << "]\n";
    }
    // The filler is -1, so an outcome that the query did not write is visible in the text.
    std::vector<int> outcomes(filters, -1);
    code = 0;
    s.Outcomes(&code, outcomes.data(), filters);
    out << "outcome";
    for (int o : outcomes)
        out << " " << o;
    out << " " << std::hex << code << std::dec << "\n";
    const tagQxSPairLink* chain = nullptr;
    code = 0;
    s.Result(&code, &chain);
    // Each link holds up to ten pairs, and a null key ends them early.
    for (; chain; chain = chain->next)
        for (int i = 0; i < 10 && chain->key[i]; ++i)
            out << "result " << chain->key[i] << " [" << chain->value[i] << "]\n";
    out << "result code " << std::hex << code << std::dec << "\n";
    code = 0;
    s.Close(&code);
    out << "close " << std::hex << code << std::dec << "\n";
    return out.str();
}

tagQxData* NewOption(const char* name)
{
    int code = 0;
    return kvqx_hf_allocScanOption(&code, const_cast<char*>("UTF-8"), const_cast<char*>(name));
}

// The words are taken by value because the expressions point into them. Both vectors must stay
// alive until the filter is composed.
void AddContentFilter(tagQxData* option, const char* name, std::vector<std::string> words)
{
    std::vector<tagQxExpParm> expressions;
    // The loop goes by reference on purpose: a pointer into a copy would dangle after each turn.
    for (std::string& w : words)
        expressions.push_back({0, 1, 0, 1, w.data()});
    tagQxExpVecParm list{static_cast<int32_t>(expressions.size()), expressions.data()};
    int code = 0;
    tagQxData* filter = kvqx_hf_composeContentFilter(&code, "UTF-8", name, 0x3, "", 0x1, "", &list, 0, 0, 1, 0);
    // The filter is handed over to the option and is not freed here.
    kvqx_hf_addFiltertoScanOption(&code, option, filter);
    EXPECT_EQ(code, 0) << name;
}

// Content and message-size filters, composed.
tagQxData* ComposedOption()
{
    tagQxData* option = NewOption("composed");
    AddContentFilter(option, "secret", {"confidential", "機密"});
    int code = 0;
    tagQxData* size = kvqx_hf_composeSizeFilter(&code, "UTF-8", "large", 2, "ALLON", 0, 400, 0);
    kvqx_hf_addFiltertoScanOption(&code, option, size);
    EXPECT_EQ(code, 0);
    return option;
}

// Content filters read back from the text form.
tagQxData* ImportedOption()
{
    tagQxData* source = NewOption("imported");
    AddContentFilter(source, "figures", {"figures", "Zahlen"});
    AddContentFilter(source, "plan", {"plan", "資料"});
    int code = 0;
    char* text = nullptr;
    kvqx_hf_saveScanOptionToString(&code, source, &text);
    EXPECT_EQ(code, 0);
    // The text and the source option are both freed before the result is returned, so the imported
    // option must stand on its own.
    tagQxData* option = kvqx_hf_importScanOptionFromString(&code, text);
    EXPECT_EQ(code, 0);
    kvqx_hf_freePrimitiveTypeData(&code, text);
    kvqx_hf_freeScanOption(&code, source);
    return option;
}

// Lines of one option's compile.
size_t CompileLines(const std::vector<QxDebugLine>& lines)
{
    // The search is allowed to match at position 0 only, so this counts lines that begin with the
    // phrase, not lines that contain it.
    return std::count_if(lines.begin(), lines.end(),
                         [](const QxDebugLine& l) { return l.text.rfind("keyword scan road", 0) == 0; });
}

// The index into this array is also the variant number in the keys of the expected renderings.
const Variant kVariants[] = {Variant::Plain, Variant::SaaS, Variant::V2};

class HostScan : public QxApiHost {};

TEST_F(HostScan, ThreadsRenderEveryMessageAsOneThreadDoes)
{
    const std::vector<Sample> samples = LoadSamples();
    if (samples.empty())
        GTEST_SKIP() << "python3 could not split the samples";
    int code = 0;

    // Twins compiled by one thread: what one compile logs, and ICU (not
    // built with the sanitizer) has its lazy data before threads start.
    tagQxData* twins[] = {ComposedOption(), ImportedOption()};
    qxDebugSet(true, 60);
    qxDebugCaptureStart();
    for (tagQxData* twin : twins)
        Render(Variant::Plain, twin, samples.front());
    // The number of log lines for one compile of each option is measured, not assumed, and it is
    // the yardstick for the race below.
    const size_t oneCompileEach = CompileLines(qxDebugCaptureTake());
    // Without at least one line, the later comparison would be zero against zero and prove
    // nothing.
    ASSERT_GT(oneCompileEach, 0u);
    for (const Sample& sample : samples)
        Render(Variant::Plain, twins[0], sample);
    // Drops what the warm-up logged, so the next take holds the lines of the race alone.
    qxDebugCaptureTake();
    for (tagQxData* twin : twins)
        kvqx_hf_freeScanOption(&code, twin);

    // The first prepares of two fresh options race.
    tagQxData* options[] = {ComposedOption(), ImportedOption()};
    // Empties the lock records made so far; what is read later then comes from the race.
    qxtest_TakeHostLockRecords();
    std::atomic<int> failedOpens{0};
    {
        // Holds the threads until all eight have arrived. The latch is declared before the
        // threads, so at the end of the block the threads are joined first and it outlives them.
        std::latch start(kThreads);
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < 2; ++i) {
                    Section s{kVariants[t % 3]};
                    int c = 0;
                    // Even threads open the composed option first and odd threads the imported
                    // one, so four threads meet on each option's first compile. In the second turn
                    // they swap.
                    if (!s.Open(&c, options[(t + i) % 2]) || c != QX_OK)
                        ++failedOpens;
                    s.Close(&c);
                }
            });
    }
    EXPECT_EQ(failedOpens.load(), 0);
    // A second compile of either option would log more lines than the single-threaded one did.
    EXPECT_EQ(CompileLines(qxDebugCaptureTake()), oneCompileEach);
    qxDebugCaptureStop();
    qxDebugSet(false, 0);

    // Per thread: the compile mutex is never held into the handle table's
    // exclusive lock, and every hold is released by the thread that took it.
    std::map<std::thread::id, int> compileHeld;
    int heldIntoOpen = 0;
    for (const HostLockRecord& r : qxtest_TakeHostLockRecords()) {
        // The entry starts at 0 for a thread not seen before, then goes up and down with that
        // thread's holds of the compile mutex.
        int& held = compileHeld[r.thread];
        if (r.call == HostLockCall{0, 0, QxELockAct_Acquire})
            ++held;
        else if (r.call == HostLockCall{0, 0, QxELockAct_Release})
            --held;
        else if (r.call == HostLockCall{1, 0, QxELockAct_AcquireExclusive} && held)
            ++heldIntoOpen;
    }
    EXPECT_EQ(heldIntoOpen, 0);
    for (const auto& [thread, held] : compileHeld)
        EXPECT_EQ(held, 0);

    // One thread's renderings, then eight threads' of the same messages.
    qxtest_RecordHostLocks(false);
    // Keyed by variant, option and message, in that order.
    std::map<std::tuple<int, int, size_t>, std::string> expected;
    for (int v = 0; v < 3; ++v)
        for (int o = 0; o < 2; ++o)
            for (size_t m = 0; m < samples.size(); ++m)
                expected[{v, o, m}] = Render(kVariants[v], options[o], samples[m]);
    // Makes sure that the comparison has content. The search text ends in a space, so it finds the
    // line of a single event but not the "events 0" line of an empty result.
    EXPECT_NE(expected[std::make_tuple(0, 0, size_t{0})].find("event "), std::string::npos);


    // The threads read the map through a const reference, which rules out operator[] and with it
    // an insertion during the parallel reads.
    const auto& want = expected;
    std::mutex differentLock;
    std::vector<std::string> different;
    {
        std::latch start(kThreads);
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int round = 0; round < kRounds; ++round)
                    for (int v = 0; v < 3; ++v)
                        for (int o = 0; o < 2; ++o)
                            for (size_t k = 0; k < samples.size(); ++k) {
                                // Threads walk the messages from different starts.
                                const size_t m = (k + static_cast<size_t>(t)) % samples.size();
                                // Thread 1 begins with SaaS on the second message while thread 0
                                // begins with the plain variant on the first, so different calls
                                // overlap on one option. Over three rounds the eight threads make
                                // 144 renderings of each message.
                                std::string got = Render(kVariants[(v + t) % 3], options[o], samples[m]);
                                if (got != want.at({(v + t) % 3, o, m})) {
                                    // The lock is taken only for a difference, so matching threads
                                    // do not hold each other up.
                                    std::lock_guard<std::mutex> guard(differentLock);
                                    different.push_back(samples[m].name + " " + VariantName(kVariants[(v + t) % 3]) +
                                                        ":\n" + got);
                                }
                            }
            });
    }
    qxtest_RecordHostLocks(true);
    // gtest evaluates the streamed message only when the check fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(different.empty()) << different.size() << " renderings differ, the first:\n" << different.front();
    // The options are freed after the block above has joined its threads, so no section is still
    // using them.
    for (tagQxData* option : options)
        kvqx_hf_freeScanOption(&code, option);
}

}  // namespace
