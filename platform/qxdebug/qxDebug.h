// Stand-in for the product's log library: level test, printf-style write,
// hex dump, the two log functions handed to the DLP engine, initialise and
// clean-up. Lines go to stderr, to a file, or to an in-memory capture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using QxDebugIdFn = uint32_t (*)();

void qxDebugInitialize(const void* hostConfig, QxDebugIdFn processId, QxDebugIdFn threadId, int, int);
void qxDebugSet(bool enabled, uint16_t level);
unsigned char qxDebugTestLevel(int level);
void qxDebugWrite(const char* file, int line, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void qxDebugHexDump(const char* file, int line, int level, int count, const void* data);
// The two functions handed to the DLP engine's log-function setter.
void qxDebugDlpLog(int level, const char* text);
void qxDebugDlpLogEx(const char* file, int line, int level, const char* text);
void qxDebugCleanup();
// How often the log was cleaned up in this process, for tests.
int qxDebugCleanupCount();

// Sinks. Default is stderr.
void qxDebugToStderr();
bool qxDebugToFile(const char* path);

// In-memory capture, for tests.
struct QxDebugLine {
    int level;
    std::string file;
    int line;
    std::string text;
};
void qxDebugCaptureStart();
std::vector<QxDebugLine> qxDebugCaptureTake();
void qxDebugCaptureStop();
