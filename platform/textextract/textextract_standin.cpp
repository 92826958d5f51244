// Stand-in of the text-extraction engine for tests: typing and conversion of
// the documents the tests write, and an inspection and fault-injection API
// (txstub_*) that the library never calls.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/textextract/textextract.h"
#include "platform/textextract/textextract_documents.h"

// C linkage keeps the names unmangled, and the visibility attribute exports them even when the
// build hides symbols by default.
#define TX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Everything the exported functions share. The fields are read and written under lock, and changed
// signals the two sides of the hold latch.
struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::string log;
    int jobs = 0;
    // 0 lets DetectType decide.
    int32_t forcedType = 0;
    int32_t forcedFailure = 0;
    int outputChunk = 0;      // 0: the text in one piece
    uint32_t costMs = 0;      // simulated cost of a full conversion
    // The latch: holdNext asks for one conversion to stop, held counts those waiting, and released
    // lets a waiting one go on.
    bool holdNext = false;
    int held = 0;
    bool released = false;
    uint32_t debugFlags = 0;
    TextExtractOptions options{};
    TextExtractOptions2 options2{};
};

// Built on the first call, so it does not depend on the order in which static objects are set up.
State& S()
{
    static State state;
    return state;
}

constexpr int32_t kOptions2Needed = 48;

// Takes the lock itself. The mutex is not recursive, so a caller that already holds it would block
// for ever.
void Log(const std::string& line)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().log += line;
    S().log += '\n';
}

// Appends the whole input to data. A stream takes precedence over a file name, and a job with
// neither fails.
bool ReadInput(const TextExtractJob* job, std::string& data)
{
    if (TextExtractInputStream* in = job->inputStream) {
        if (in->structSize != sizeof(TextExtractInputStream) || !in->read || !in->seek)
            return false;
        // The library's read does not advance: seek before every read.
        char buffer[8192];
        for (uint32_t pos = 0; pos < in->size;) {
            in->seek(in->source, static_cast<int32_t>(pos));
            const uint32_t n = in->read(in->source, buffer, sizeof buffer);
            // A stream that ends before its stated size is accepted with the bytes it gave.
            if (n == 0)
                break;
            data.append(buffer, n);
            pos += n;
        }
        return true;
    }
    if (!job->inputFile)
        return false;
    FILE* file = std::fopen(job->inputFile, "rb");
    if (!file)
        return false;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data.append(buffer, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// Sets the result to -1 and, where the caller supplied room, one message code with its text. The
// text is cut to the buffer and terminated. A job without error info learns of the failure from
// the result alone.
void Fail(TextExtractJob* job, int16_t* result, int32_t code)
{
    *result = -1;
    TextExtractErrorInfo* info = job->errorInfo;
    if (info && info->messageCodes && info->messageCapacity > 0) {
        info->messageCodes[0] = code;
        info->messageCount = 1;
        if (info->messageText && info->textBufferSize > 0)
            std::snprintf(info->messageText, info->textBufferSize, "stand-in message %d", code);
    }
}

// Works character by character, so an ampersand it has written is not escaped again. Quotes stay
// as they are, which is enough because the result is used as element content and not in an
// attribute.
std::string XmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += c;
        }
    }
    return out;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Our own names for the container's members: never names from inside it.
bool ExtractContainer(const TextExtractContainer* container, const std::string& data)
{
    if (!container || container->structSize != sizeof(TextExtractContainer) || !container->outputFolder)
        return false;
    std::vector<std::pair<std::string, std::string>> members;
    // The whole archive is read into memory before a file is created, so a damaged one leaves
    // nothing in the folder.
    if (!txstub::ZipMembers(data, members))
        return false;
    int index = 0;
    for (const auto& member : members) {
        const std::string path = std::string(container->outputFolder) + "/item" + std::to_string(++index) + ".bin";
        // O_EXCL refuses a name that already exists, so extracting twice into the same folder
        // fails at item1.bin. Files written before a later failure stay there.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        const bool ok = WriteAll(fd, member.second);
        ::close(fd);
        if (!ok)
            return false;
    }
    return true;
}

// Stops the calling conversion if a test asked for it. The request is cleared under the lock, so
// exactly one conversion takes it and others run past.
void HoldIfAsked()
{
    std::unique_lock<std::mutex> guard(S().lock);
    if (!S().holdNext)
        return;
    S().holdNext = false;
    ++S().held;
    // Wakes txstub_WaitUntilHeld. Both sides wait on the same condition variable with different
    // predicates, hence notify_all.
    S().changed.notify_all();
    // Waiting gives up the lock, so other calls keep working meanwhile. The predicate also covers
    // wake-ups without a release.
    S().changed.wait(guard, [] { return S().released; });
    --S().held;
    S().released = false;
}

// A job that carries its own option word wins; otherwise the word is built from the global
// options. Binary flags of 0x6 give both bits: 0x4 asks for links and 0x2 skips the properties.
// Takes the lock, so it must be called without it.
uint32_t JobOptions(const TextExtractJob* job)
{
    if (job->jobOptions & kTxJobOptionsGiven)
        return job->jobOptions;
    std::lock_guard<std::mutex> guard(S().lock);
    uint32_t word = 0;
    if (S().options.binaryFlags & 0x4000004)
        word |= kTxJobExtractLinks;
    if (S().options.binaryFlags & 0x2)
        word |= kTxJobSkipProperties;
    return word;
}

}  // namespace

// Runs one job: log it, wait if held, read the input, settle the type, convert, then deliver to
// one target. Success sets the result to 0; failures past the size check go through Fail.
TX_EXPORT void dtssConvertFile2(TextExtractJob* job, int16_t* result)
{
    if (!result)
        return;
    // With a different struct size the other fields cannot be relied on, so not even the error
    // info is filled in.
    if (!job || job->structSize != sizeof(TextExtractJob)) {
        *result = -1;
        return;
    }
    const TextExtractOutput* out = job->output;
    // Same precedence as the delivery below: file, then callback, then buffer.
    const char* target = !out ? "none"
                         : out->outputFile && *out->outputFile ? "file"
                         : out->callback ? "callback"
                         : out->buffer ? "buffer"
                                       : "none";
    const uint32_t options = JobOptions(job);
    {
        char line[128];
        std::snprintf(line, sizeof line, "convert flags=%x options=%x limit=%u target=%s path=", job->flags, options,
                      job->timeLimitMs, target);
        std::lock_guard<std::mutex> guard(S().lock);
        ++S().jobs;
        S().log += line;
        // The path is added apart from the fixed-size line, so a long one is not cut.
        S().log += job->inputFile ? job->inputFile : (job->inputStream ? "(stream)" : "(none)");
        S().log += '\n';
    }
    // Comes after logging and before the settings are read, so a test can see the held job in the
    // log and still change how it ends.
    HoldIfAsked();
    int32_t forcedType, forcedFailure;
    uint32_t cost;
    int chunk;
    {
        // Copies the settings in one go, so the rest of the job runs without the lock and is not
        // affected by later changes.
        std::lock_guard<std::mutex> guard(S().lock);
        forcedType = S().forcedType;
        forcedFailure = S().forcedFailure;
        cost = S().costMs;
        chunk = S().outputChunk;
    }
    std::string data;
    // A forced type needs no bytes to detect: huge sparse inputs stay unread.
    const bool justForcedType = forcedType && !forcedFailure && (job->flags & kTxJustDetectType);
    if (!justForcedType && !ReadInput(job, data))
        return Fail(job, result, kTxMessageDamaged);
    // Set before the forced failure, so the caller gets a type id even when the job fails.
    job->typeId = forcedType ? forcedType : txstub::DetectType(data);
    if (forcedFailure)
        return Fail(job, result, forcedFailure);
    if (job->flags & kTxJustDetectType) {
        if (out && out->buffer && out->bufferSize > 0) {
            const std::string note = "type " + std::to_string(job->typeId);
            // The note takes at most 15 characters and a terminator, fewer in a small buffer: a
            // size of 4 leaves room for typ.
            const size_t n = std::min<size_t>(note.size(), std::min<uint32_t>(out->bufferSize, 16) - 1);
            std::memcpy(out->buffer, note.data(), n);
            out->buffer[n] = '\0';
        }
        *result = 0;
        return;
    }
    // No time is spent; the two numbers are merely compared. A cost of 500 with a limit of 200
    // times out at once, and a limit of 0 means none. Type detection has already returned by now.
    if (cost && job->timeLimitMs && cost > job->timeLimitMs)
        return Fail(job, result, kTxMessageTimedOut);
    if (job->flags & kTxExtractContainerItems) {
        if (!ExtractContainer(job->container, data))
            return Fail(job, result, kTxMessageDamaged);
        *result = 0;
        return;
    }
    txstub::Conversion conversion = txstub::ConvertToText(data, job->typeId, options);
    if (conversion.messageCode)
        return Fail(job, result, conversion.messageCode);
    std::string text = std::move(conversion.text);
    if (out && out->outputFormat == kTxFormatXml)
        text = "<Content>" + XmlEscaped(text) + "</Content>";
    if (out && out->outputFile && *out->outputFile) {
        // The library made the file; a link planted at the name is refused.
        const int fd = ::open(out->outputFile, O_WRONLY | O_TRUNC | O_NOFOLLOW);
        if (fd < 0)
            return Fail(job, result, kTxMessageDamaged);
        const bool ok = WriteAll(fd, text);
        ::close(fd);
        if (!ok)
            return Fail(job, result, kTxMessageDamaged);
    } else if (out && out->callback) {
        // A chunk of 4 delivers 10 bytes as 4, 4 and 2. Chunks count bytes, so they can split a
        // UTF-8 character. Empty text makes no callback at all.
        const size_t step = chunk > 0 ? static_cast<size_t>(chunk) : (text.empty() ? 1 : text.size());
        for (size_t at = 0; at < text.size(); at += step) {
            const size_t n = std::min(step, text.size() - at);
            // A nonzero answer stops the delivery and fails the job; pieces already handed over
            // are not taken back.
            if (out->callback(out->callbackContext, text.data() + at, static_cast<int>(n)) != 0)
                return Fail(job, result, kTxMessageDamaged);
        }
    } else if (out && out->buffer && out->bufferSize > 0) {
        // Longer text is cut without an error: a buffer of 8 gets 7 bytes and the terminator.
        const size_t n = std::min<size_t>(text.size(), out->bufferSize - 1);
        std::memcpy(out->buffer, text.data(), n);
        out->buffer[n] = '\0';
    }
    *result = 0;
}

TX_EXPORT void dtssGetOptions(TextExtractOptions* options, int16_t* result)
{
    // The caller states the size of its struct beforehand, and a mismatch leaves the struct
    // untouched.
    if (!options || options->structSize != sizeof(TextExtractOptions)) {
        if (result)
            *result = -1;
        return;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    *options = S().options;
    // The copy overwrote the size, and the stored record has 0 there until options are first set.
    options->structSize = sizeof(TextExtractOptions);
    if (result)
        *result = 0;
}

// Replaces the whole record, so a caller that wants to change one field should fetch the options
// first. Later jobs without their own option word use these.
TX_EXPORT void dtssSetOptions(TextExtractOptions* options, int16_t* result)
{
    if (!options || options->structSize != sizeof(TextExtractOptions)) {
        if (result)
            *result = -1;
        return;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    S().options = *options;
    if (result)
        *result = 0;
}

// The needed size is reported even when nothing else is filled in, so a caller can ask for it
// first with a null buffer. There is no result code.
TX_EXPORT void dtssGetOptions2(TextExtractOptions2* options, char* buffer, int32_t size, int32_t* needed)
{
    if (needed)
        *needed = kOptions2Needed;
    if (!options || options->structSize != sizeof(TextExtractOptions2) || !buffer || size < kOptions2Needed)
        return;
    std::lock_guard<std::mutex> guard(S().lock);
    *options = S().options2;
    options->structSize = sizeof(TextExtractOptions2);
    std::snprintf(buffer, static_cast<size_t>(size), "stand-in options");
}

TX_EXPORT void dtssSetOptions2(TextExtractOptions2* options, int16_t* result)
{
    if (!options || options->structSize != sizeof(TextExtractOptions2)) {
        if (result)
            *result = -1;
        return;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    S().options2 = *options;
    if (result)
        *result = 0;
}

#ifndef TXSTUB_NO_VIEWER
TX_EXPORT void dtsRegisterViewer()
{
    Log("registerViewer");
}
#endif

#ifndef TXSTUB_NO_DEBUG_LOG
TX_EXPORT void dtssDebugLogEx(const char* path, uint32_t flags)
{
    {
        std::lock_guard<std::mutex> guard(S().lock);
        S().debugFlags = flags;
    }
    // Called after the block above has given up the lock, because Log takes it again.
    Log("debugLog flags=" + std::to_string(flags));
    if (!path || !*path)
        return;
    // Appends to an existing log and creates a missing one for the owner alone. A symbolic link at
    // the name is not followed.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    WriteAll(fd, "debug log started, flags " + std::to_string(flags) + "\n");
    ::close(fd);
}
#endif

// Hands out a copy, so the caller can examine it while jobs go on logging.
TX_EXPORT void txstub_GetLog(std::string* out)
{
    std::lock_guard<std::mutex> guard(S().lock);
    *out = S().log;
}

// Counts jobs when they are logged, so those that fail later are included, but not those turned
// away for their struct size.
TX_EXPORT int txstub_JobCount()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().jobs;
}

// Clears the log, the job count and the injected settings. The stored options and debug flags
// stay, and a conversion already held keeps waiting for its release.
TX_EXPORT void txstub_Reset()
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().log.clear();
    S().jobs = 0;
    S().forcedType = S().forcedFailure = 0;
    S().outputChunk = 0;
    S().costMs = 0;
    S().holdNext = false;
}

TX_EXPORT void txstub_SetForcedType(int32_t id)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().forcedType = id;
}

TX_EXPORT void txstub_SetForcedFailure(int32_t code)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().forcedFailure = code;
}

// 0 or less delivers the text in one piece.
TX_EXPORT void txstub_SetOutputChunk(int bytes)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().outputChunk = bytes;
}

TX_EXPORT void txstub_SetCost(uint32_t ms)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().costMs = ms;
}

// The next conversion waits in the latch until txstub_ReleaseConversion.
TX_EXPORT void txstub_HoldNextConversion()
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().holdNext = true;
    // Clears a release left over from before, which would otherwise let the next conversion
    // straight through.
    S().released = false;
}

// Returns at once if a conversion is already waiting. Otherwise it blocks until one arrives, so it
// needs a hold request and a job on another thread.
TX_EXPORT void txstub_WaitUntilHeld()
{
    std::unique_lock<std::mutex> guard(S().lock);
    S().changed.wait(guard, [] { return S().held > 0; });
}

// A release given before the conversion reaches the latch is remembered and lets it pass without a
// stop.
TX_EXPORT void txstub_ReleaseConversion()
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().released = true;
    S().changed.notify_all();
}

// 0 the word at 6468, 1 the text flags at 5928, 2 the debug-log flags.
TX_EXPORT uint32_t txstub_OptionWord(int which)
{
    std::lock_guard<std::mutex> guard(S().lock);
    return which == 0 ? S().options.binaryFlags : which == 1 ? S().options.textFlags : S().debugFlags;
}

// 0 the home folder, 1 the temporary folder, 2 the 8 bytes at 740 of the
// second record.
TX_EXPORT void txstub_OptionText(int which, std::string* out)
{
    // The folder arrays have a fixed size and may be full without a terminator, so strnlen sets
    // the bound. The tag is copied at full length, zero bytes included.
    std::lock_guard<std::mutex> guard(S().lock);
    if (which == 0)
        out->assign(S().options.homeDir, strnlen(S().options.homeDir, sizeof S().options.homeDir));
    else if (which == 1)
        out->assign(S().options.tempFileDir, strnlen(S().options.tempFileDir, sizeof S().options.tempFileDir));
    else
        out->assign(S().options2.tag, sizeof S().options2.tag);
}
