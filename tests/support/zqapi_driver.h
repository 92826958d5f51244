// A decomposition driver over the adapter for tests, standing in for the
// library's own callbacks: it recurses into archive members through a
// wrapper built on the callback's context, counts members against a limit
// and records the chain of stored names down to each member.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/ZqapiWrapper.h"

struct QxTestDriven {
    std::vector<std::string> chain;  // stored names from the top file down to the member
    std::string bytes;
    uint32_t kind;
    _QxZqapiCheckResult type;
};

struct QxTestDrive {
    int maxDepth = 3;        // the top file's members are at depth 1
    uint32_t limit = 2000;   // members per drive; the next one stops it
    bool limitReached = false;
    std::vector<QxTestDriven> members;
    std::vector<std::pair<int, std::string>> statuses;  // stage-1 statuses other than 0, with the name or "(null)"
    // Internal: the walk's position.
    uint32_t count = 0;
    int depth = 1;
    std::vector<std::string> chain;
};

int qxtest_DrivePostExtract(int64_t context, RESOURCE* member, void* drive);
int qxtest_DriveProcessFile(int64_t context, ZQPFCB* block, int stage, int* result);
// Decomposes the file with a wrapper holding the driver's callbacks.
void qxtest_Drive(const std::string& name, const std::string& path, QxTestDrive& drive);
