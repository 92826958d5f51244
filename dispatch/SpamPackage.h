// Spam rule packages: a rule file packed into an archive and enciphered with
// the DES file cipher. The sentry turns a package into a plain rule file for
// the time the rules are read and removes every file it made afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "int_common/src/qxString.h"
#include "platform/zqapi/zqapi.h"
#include "settings/qx_fs_SpamImport.h"

// The members the virus-scan engine unpacks from one deciphered package,
// kept as files in the temporary folder until the extractor goes.
class SpamPackageExtractor {
public:
    // Unpacks at once; without a loaded engine nothing is unpacked.
    explicit SpamPackageExtractor(const char* packagePath);
    // Deletes the member files.
    ~SpamPackageExtractor();
    SpamPackageExtractor(const SpamPackageExtractor&) = delete;
    SpamPackageExtractor& operator=(const SpamPackageExtractor&) = delete;

    // Lists a member file: not null or empty, not the package itself, and
    // only when it resolves inside the temporary folder.
    void AddFile(const char* path);
    const std::vector<cString>& GetFiles() const { return m_vecFiles; }

    cString m_strPackage;
    std::vector<cString> m_vecFiles;  // in the order the engine reported them
};

class DeSpamSentry {
public:
    explicit DeSpamSentry(const char* importPath);
    // Deletes the deciphered file and every member file.
    ~DeSpamSentry();
    DeSpamSentry(const DeSpamSentry&) = delete;
    DeSpamSentry& operator=(const DeSpamSentry&) = delete;

    // The first file unpacked from the deciphered package; empty when there
    // is no source or no temporary file. Throws CQxError 0x1309 when the
    // package does not decipher or yields nothing. The file lives as long
    // as the sentry (or until the next call).
    cString GetRuleFile();

    cString m_strSource;
    cString m_strDecrypted;
    SpamPackageExtractor* m_pExtractor;
};

// The engine's callbacks while a package is unpacked; the parameter is the
// extractor.
int _processSpamFileCallback(int64_t context, ZQPFCB* pfcb, int stage, int* result);
int _postExtractSpamFileCallback(int64_t context, RESOURCE* member, void* parameter);

// The unpacker the imports of spam rule files use (qx_fs_SetRulePackageReader):
// a sentry over the package, read's answer while the rule file exists.
bool ReadRulePackage(const char* packagePath, const std::function<bool(const char* ruleFile)>& read);
