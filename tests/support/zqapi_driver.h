// A decomposition driver over the adapter for tests, standing in for the
// library's own callbacks: it recurses into archive members through a
// wrapper built on the callback's context, counts members against a limit
// and records the chain of stored names down to each member. Below it, the
// same road with the library's own callbacks (qxtest_DecomposeAttachment).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/EntityRecord.h"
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

// ---- The library's own callbacks ----
//
// Until attachment processing lands: its set-up, the type check and
// embedded-object or MIME scan, the depth and file-attribute attributes and
// the container road, over a
// file and a prepared message state, with the library's four callbacks.

class CClassifyInfo;

// A member as the library's post-extract callback was handed it, at the top
// level: its stored name (before the callback cuts it), size and kind.
struct QxTestSeenMember {
    std::string name;
    int64_t size = -1;
    uint32_t kind = 0;
    bool operator==(const QxTestSeenMember&) const = default;
};

struct QxTestDecompose {
    uint32_t scanParts = 3;
    QxHeaderList headers;
    std::string charset;
    // Runs before the library's post-extract callback of each top-level
    // member, with the member record.
    std::function<void(RESOURCE*)> beforeMember;
    // Runs after it, with the record as the callback left it and its answer.
    std::function<void(RESOURCE*, int)> afterMember;

    tagSFileEntityInfo record{};
    std::vector<QxTestSeenMember> seen;
    std::vector<std::string> encrypted;  // names of the -92 statuses, "(null)" without one
    int faClass = -1, faType = -1;       // the attachment's file-attribute class and type
    _QxZqapiCheckResult check{};
};

// The attachment's result (the first member-scan failure when the walk
// itself did not fail); the record stays in d.record.
int qxtest_DecomposeAttachment(CClassifyInfo* info, const std::string& name, const std::string& path,
                               QxTestDecompose& d);
