// Spam rule packages: a rule file packed into an archive and enciphered with
// the DES file cipher. The sentry turns a package into a plain rule file for
// the time the rules are read and removes every file it made afterwards.
#pragma once

#include "int_common/src/qxString.h"

// Text that the library's settings writer puts into the first line of every
// plain rule file.
constexpr char QX_RULE_FILE_MARKER[] = "Quendrix Configuration Rivazidi v5.0";
// Bytes of a file looked at for the marker: the length of that first line.
constexpr int QX_RULE_FILE_MARKER_SPAN = 69;

// True when the first 69 bytes of the file (up to a NUL) lack the marker;
// false for a plain rule file, a null path or a file that cannot be opened.
bool IsPackagedRuleFile(const char* path);

class SpamPackageExtractor;

class DeSpamSentry {
public:
    explicit DeSpamSentry(const char* importPath);
    ~DeSpamSentry();
    DeSpamSentry(const DeSpamSentry&) = delete;
    DeSpamSentry& operator=(const DeSpamSentry&) = delete;

    // The first file unpacked from the deciphered package; empty when there
    // is no source or no temporary file. Throws CQxError 0x1309 when the
    // package yields nothing.
    cString GetRuleFile();

    cString m_strSource;
    cString m_strDecrypted;
    SpamPackageExtractor* m_pExtractor;
};
