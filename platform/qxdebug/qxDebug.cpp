/*
 * Formats log lines and passes them to one shared sink, which puts each in the capture list while
 * capture is on, else in the open file, else on stderr. The level test reads two atomics and takes
 * no lock, so a disabled level costs little. The plain write and the hex dump do not test the
 * level themselves, so their callers ask first; the two DLP log functions do test it.
 */
#include "platform/qxdebug/qxDebug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {

std::atomic<bool> g_enabled{false};
std::atomic<int> g_level{0};

// mu guards all the other fields. The file belongs to the sink, which closes it when it is
// replaced or cleaned up.
struct Sink {
    std::mutex mu;
    FILE* file = nullptr;  // null: stderr
    bool capture = false;
    std::vector<QxDebugLine> lines;
    QxDebugIdFn pid = nullptr;
    QxDebugIdFn tid = nullptr;
};

Sink& sink()
{
    static Sink* s = new Sink;  // never destroyed: writes may come during exit
    return *s;
}

void emit(const char* file, int line, int level, std::string text)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.capture) {
        s.lines.push_back({level, file ? file : "", line, std::move(text)});
        return;
    }
    FILE* out = s.file ? s.file : stderr;
    // The id functions run with the lock held, so they must not log: that would lock mu twice.
    unsigned pid = s.pid ? s.pid() : 0, tid = s.tid ? s.tid() : 0;
    std::fprintf(out, "[%d] %u:%u %s:%d %s\n", level, pid, tid, file ? file : "", line, text.c_str());
    std::fflush(out);
}

}  // namespace

void qxDebugInitialize(const void*, QxDebugIdFn processId, QxDebugIdFn threadId, int, int)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mu);
    s.pid = processId;
    s.tid = threadId;
}

void qxDebugSet(bool enabled, uint16_t level)
{
    g_level.store(level, std::memory_order_relaxed);
    g_enabled.store(enabled, std::memory_order_relaxed);
}

unsigned char qxDebugTestLevel(int level)
{
    // The set level is included: at 40, a line of level 40 passes and one of 41 does not.
    return g_enabled.load(std::memory_order_relaxed) && level <= g_level.load(std::memory_order_relaxed);
}

void qxDebugWrite(const char* file, int line, int level, const char* format, ...)
{
    if (!format)
        return;
    char small[512];
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The first vsnprintf uses up ap, so a second pass needs its own copy.
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    std::string text;
    // vsnprintf returns the full length without the terminator: 511 characters fit in small, 512
    // need the second pass. A negative result leaves the text empty, and the line is still
    // written.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        text.assign(small, n);
    } else if (n >= 0) {
        text.resize(static_cast<size_t>(n));
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    emit(file, line, level, std::move(text));
}

void qxDebugHexDump(const char* file, int line, int level, int count, const void* data)
{
    if (count <= 0 || !data)
        return;
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string text;
    // Two digits and one separator for each byte.
    text.reserve(static_cast<size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        // Sixteen bytes to a row: a newline goes before byte 16, a space before byte 17.
        if (i)
            text += (i % 16) ? ' ' : '\n';
        text += digits[p[i] >> 4];
        text += digits[p[i] & 15];
    }
    emit(file, line, level, std::move(text));
}

void qxDebugDlpLog(int level, const char* text)
{
    if (text && qxDebugTestLevel(level))
        emit("dlp", 0, level, text);
}

void qxDebugDlpLogEx(const char* file, int line, int level, const char* text)
{
    if (text && qxDebugTestLevel(level))
        emit(file, line, level, text);
}

namespace {
std::atomic<int> g_cleanups{0};
}

int qxDebugCleanupCount()
{
    return g_cleanups.load();
}

void qxDebugCleanup()
{
    ++g_cleanups;
    // A write already past the level test finds no file after this and goes to stderr.
    g_enabled.store(false, std::memory_order_relaxed);
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
}

void qxDebugToStderr()
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.file)
        std::fclose(s.file);
    s.file = nullptr;
}

bool qxDebugToFile(const char* path)
{
    // Opened before the old file is closed, so a failed open leaves the present sink as it was.
    FILE* f = path ? std::fopen(path, "a") : nullptr;
    if (!f)
        return false;
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.file)
        std::fclose(s.file);
    s.file = f;
    return true;
}

void qxDebugCaptureStart()
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mu);
    s.capture = true;
    s.lines.clear();
}

std::vector<QxDebugLine> qxDebugCaptureTake()
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mu);
    // Hands over the lines so far and leaves an empty list; capture goes on.
    return std::exchange(s.lines, {});
}

void qxDebugCaptureStop()
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mu);
    s.capture = false;
    s.lines.clear();
}
