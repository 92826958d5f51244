#include "dispatch/SpamPackage.h"

#include <cstdio>
#include <cstring>

#include "int_common/src/QxError.h"

bool IsPackagedRuleFile(const char* path)
{
    if (!path)
        return false;
    FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    char head[QX_RULE_FILE_MARKER_SPAN + 1] = {0};
    (void)std::fread(head, 1, QX_RULE_FILE_MARKER_SPAN, file);
    std::fclose(file);
    return std::strstr(head, QX_RULE_FILE_MARKER) == nullptr;
}

DeSpamSentry::DeSpamSentry(const char* importPath) : m_strSource(importPath ? importPath : ""), m_pExtractor(nullptr)
{
}

DeSpamSentry::~DeSpamSentry() = default;

// Unpacking goes through the virus-scan engine, which is not wired here yet:
// every package is unusable for now.
cString DeSpamSentry::GetRuleFile()
{
    QX_THROW(0x1309);
}
